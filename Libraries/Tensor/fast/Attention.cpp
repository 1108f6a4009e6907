#include "Libraries/Tensor/fast/Attention.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Libraries/Tensor/fast/AttentionKernels-inl.h"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include "Libraries/Tensor/fast/AttentionKernels-inl.h"

#if HWY_ONCE

#include "Libraries/Tensor/fast/KernelArguments.hpp"

#include <limits>
#include <string>

namespace tensor::fast {

HWY_EXPORT(attend);

namespace {

template <class M>
void applyMaskRow(const void* mask, std::int64_t offset, std::int64_t stride, std::int64_t count, float* scores) {
    const M* entries = static_cast<const M*>(mask) + offset;
    for (std::int64_t j = 0; j < count; ++j) {
        if constexpr (std::is_same_v<M, bool>) {
            if (!entries[j * stride]) {
                scores[j] = -std::numeric_limits<float>::infinity();
            }
        } else {
            scores[j] += convertElement<float>(entries[j * stride]);
        }
    }
}

void requireRank4(const Array& a, const char* name, const char* layout) {
    if (a.ndim() != 4) {
        throw InvalidArgument(std::string("[scaled_dot_product_attention] ") + name + " must be " + layout +
                              ", not shape " + shapeText(a.shape()) + ".");
    }
}

} // namespace

Array scaledDotProductAttention(const Array& queries, const Array& keys, const Array& values, float scale,
                                const AttentionMask& mask, StreamOrDevice stream) {
    const char* operation = "scaled_dot_product_attention";
    requireKernelFloat(queries, operation, "The queries");
    requireKernelFloat(keys, operation, "The keys");
    requireKernelFloat(values, operation, "The values");
    requireRank4(queries, "The queries", "[B, H, L, D]");
    requireRank4(keys, "The keys", "[B, KV, N, D]");
    requireRank4(values, "The values", "[B, KV, N, Dv]");
    const std::int64_t batch = queries.dim(0), heads = queries.dim(1), queryCount = queries.dim(2);
    const std::int64_t kvHeads = keys.dim(1), keyCount = keys.dim(2);
    if (keys.dim(0) != batch || values.dim(0) != batch || values.dim(1) != kvHeads || values.dim(2) != keyCount ||
        keys.dim(3) != queries.dim(3)) {
        throw InvalidArgument("[scaled_dot_product_attention] Shapes do not match: queries " +
                              shapeText(queries.shape()) + ", keys " + shapeText(keys.shape()) + ", values " +
                              shapeText(values.shape()) + ".");
    }
    if (kvHeads == 0 ? heads != 0 : heads % kvHeads != 0) {
        throw InvalidArgument("[scaled_dot_product_attention] The " + std::to_string(heads) +
                              " query heads are not a multiple of the " + std::to_string(kvHeads) + " key/value heads.");
    }
    const Shape scoreShape{batch, heads, queryCount, keyCount};
    std::optional<Array> maskView;
    if (const auto& maskArray = mask.array()) {
        if (maskArray->dtype() != Dtype::bool_ && !isFloating(maskArray->dtype())) {
            throw InvalidArgument("[scaled_dot_product_attention] The mask must be Boolean or floating, not " +
                                  std::string(dtypeName(maskArray->dtype())) + ".");
        }
        if (maskArray->ndim() > 4 || broadcastShapes(maskArray->shape(), scoreShape, operation) != scoreShape) {
            throw InvalidArgument("[scaled_dot_product_attention] The mask of shape " + shapeText(maskArray->shape()) +
                                  " does not broadcast to the scores " + shapeText(scoreShape) + ".");
        }
        maskView = broadcastTo(*maskArray, scoreShape, stream);
    }

    const Dtype dtype = promoteTypes(promoteTypes(queries.dtype(), keys.dtype()), values.dtype());
    const std::int64_t valueWidth = values.dim(3);
    Array out = Array::empty({batch, heads, queryCount, valueWidth}, dtype);
    if (out.size() == 0) {
        return out;
    }
    // Keys and values are usually a view of a cache's larger buffer: the kernel reads them through their strides,
    // so only another element type is copied, not every cached key on every step.
    const auto kernelOperand = [&](const Array& a) {
        return withDenseRows(a.dtype() == dtype ? a : astype(a, dtype, stream), stream);
    };
    const Array q = kernelOperand(queries);
    const Array k = kernelOperand(keys);
    const Array v = kernelOperand(values);
    AttentionJob job{};
    job.pool = &resolveStream(stream).threadPool();
    job.dtype = dtype;
    job.queries = q.rawData();
    job.keys = k.rawData();
    job.values = v.rawData();
    job.output = out.mutableRawData();
    job.batch = batch;
    job.heads = heads;
    job.kvHeads = kvHeads;
    job.queryCount = queryCount;
    job.keyCount = keyCount;
    job.width = queries.dim(3);
    job.valueWidth = valueWidth;
    for (int axis = 0; axis < 3; ++axis) {
        job.queryStrides[axis] = q.strides()[axis];
        job.keyStrides[axis] = k.strides()[axis];
        job.valueStrides[axis] = v.strides()[axis];
    }
    job.scale = scale;
    job.causal = mask.isCausal();
    if (maskView) {
        job.mask = maskView->rawData();
        for (int axis = 0; axis < 4; ++axis) {
            job.maskStrides[axis] = maskView->strides()[axis];
        }
        job.applyMask = dispatchDtype(maskView->dtype(), [](auto tag) -> MaskRowFunction {
            return &applyMaskRow<typename decltype(tag)::type>;
        });
    }
    HWY_DYNAMIC_DISPATCH(attend)(job);
    return out;
}

} // namespace tensor::fast

#endif
