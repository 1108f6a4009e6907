/*
 * Validates attention operands, describes them to the kernel as raw pointers and strides in an
 * AttentionJob, and runs the kernel version picked for the CPU at run time. Both entry points go
 * through prepareAttention: scaledDotProductAttention runs the job at once on a stream's pool,
 * while RegionAttention stores it so that every thread of a region can run it. The job owns
 * nothing; its operand pointers lead into arrays held by the same Prepared, which must therefore
 * outlive the run.
 */
#include "Libraries/Tensor/fast/Attention.hpp"

#undef HWY_TARGET_INCLUDE
// foreach_target.h compiles the named header again for each further target, and the direct include
// below adds the static one. Naming the header instead of this source keeps the code below out of
// those repeats.
#define HWY_TARGET_INCLUDE "Libraries/Tensor/fast/AttentionKernels-inl.h"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include "Libraries/Tensor/fast/AttentionKernels-inl.h"

#if HWY_ONCE

#include "Libraries/Tensor/fast/KernelArguments.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tensor::fast {

HWY_EXPORT(attend);

namespace {

// Instantiated per mask element type behind one function pointer, so the type is resolved once per
// job rather than per entry. A stride of 0, from a broadcast key axis, applies the same entry to
// every key.
template <class M>
void applyMaskRow(const void* mask, std::int64_t offset, std::int64_t stride, std::int64_t count, float* scores) {
    const M* entries = static_cast<const M*>(mask) + offset;
    for (std::int64_t j = 0; j < count; ++j) {
        if constexpr (std::is_same_v<M, bool>) {
            if (!entries[j * stride]) {
                scores[j] = -std::numeric_limits<float>::infinity();
            }
        } else {
            // For a finite score, an additive −∞ hides the key just as a Boolean false does.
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

// The kernel's operands after the builder's checks, with the arrays its pointers read.
struct RegionAttention::Prepared {
    Array queries, keys, values, out;
    std::optional<Array> mask;
    // Value-initialised, so pool, region and mask stay null until set; the kernel tests region and
    // mask to choose its path.
    AttentionJob job{};
};

namespace {

// Checks the operands and describes the job; `out`, when given, is where the result goes.
RegionAttention::Prepared prepareAttention(const Array& queries, const Array& keys, const Array& values, float scale,
                                           const AttentionMask& mask, const std::optional<Array>& out,
                                           const StreamOrDevice& stream) {
    const char* operation = "scaled_dot_product_attention";
    requireKernelFloat(queries, operation, "The queries");
    requireKernelFloat(keys, operation, "The keys");
    requireKernelFloat(values, operation, "The values");
    // Ranks come before any dim() or stride lookup below, which assume four axes.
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
    // The zero case is split off to avoid a modulo by zero, and passes only with zero query heads,
    // where the empty result keeps the kernel from dividing by kvHeads. Otherwise 32 heads over 8
    // give groups of 4, while 32 over 6 leave 2 and are rejected.
    if (kvHeads == 0 ? heads != 0 : heads % kvHeads != 0) {
        throw InvalidArgument("[scaled_dot_product_attention] The " + std::to_string(heads) +
                              " query heads are not a multiple of the " + std::to_string(kvHeads) + " key/value heads.");
    }
    const Shape scoreShape{batch, heads, queryCount, keyCount};
    RegionAttention::Prepared prepared;
    if (const auto& maskArray = mask.array()) {
        if (maskArray->dtype() != Dtype::bool_ && !isFloating(maskArray->dtype())) {
            throw InvalidArgument("[scaled_dot_product_attention] The mask must be Boolean or floating, not " +
                                  std::string(dtypeName(maskArray->dtype())) + ".");
        }
        // Comparing with scoreShape also rejects a mask that would enlarge the scores: [2, 1, L,
        // N] against a batch of 1 broadcasts to a batch of 2.
        if (maskArray->ndim() > 4 || broadcastShapes(maskArray->shape(), scoreShape, operation) != scoreShape) {
            throw InvalidArgument("[scaled_dot_product_attention] The mask of shape " + shapeText(maskArray->shape()) +
                                  " does not broadcast to the scores " + shapeText(scoreShape) + ".");
        }
        prepared.mask = broadcastTo(*maskArray, scoreShape, stream);
    }

    const Dtype dtype = promoteTypes(promoteTypes(queries.dtype(), keys.dtype()), values.dtype());
    const std::int64_t valueWidth = values.dim(3);
    const Shape outShape{batch, heads, queryCount, valueWidth};
    // The kernel computes output positions from the shape alone, without strides, so any other
    // layout would be written in the wrong places.
    if (out && (out->shape() != outShape || out->dtype() != dtype || !out->isRowContiguous())) {
        throw InvalidArgument("[scaled_dot_product_attention] The output must be a row-major " +
                              std::string(dtypeName(dtype)) + " array of shape " + shapeText(outShape) + ", not " +
                              std::string(dtypeName(out->dtype())) + " " + shapeText(out->shape()) + ".");
    }
    prepared.out = out ? *out : Array::empty(outShape, dtype);
    // Keys and values are usually a view of a cache's larger buffer: the kernel reads them through their strides,
    // so only another element type is copied, not every cached key on every step.
    const auto kernelOperand = [&](const Array& a) {
        // The job carries no channel stride: the kernel's vector loads take neighbouring elements,
        // so each row must be contiguous.
        return withDenseRows(a.dtype() == dtype ? a : astype(a, dtype, stream), stream);
    };
    prepared.queries = kernelOperand(queries);
    prepared.keys = kernelOperand(keys);
    prepared.values = kernelOperand(values);
    AttentionJob& job = prepared.job;
    job.dtype = dtype;
    // Taken from prepared, not from the arguments, because a converted operand exists only there.
    job.queries = prepared.queries.rawData();
    job.keys = prepared.keys.rawData();
    job.values = prepared.values.rawData();
    job.output = prepared.out.mutableRawData();
    job.batch = batch;
    job.heads = heads;
    job.kvHeads = kvHeads;
    job.queryCount = queryCount;
    job.keyCount = keyCount;
    job.width = queries.dim(3);
    job.valueWidth = valueWidth;
    for (int axis = 0; axis < 3; ++axis) {
        job.queryStrides[axis] = prepared.queries.strides()[axis];
        job.keyStrides[axis] = prepared.keys.strides()[axis];
        job.valueStrides[axis] = prepared.values.strides()[axis];
    }
    job.scale = scale;
    job.causal = mask.isCausal();
    if (prepared.mask) {
        job.mask = prepared.mask->rawData();
        for (int axis = 0; axis < 4; ++axis) {
            job.maskStrides[axis] = prepared.mask->strides()[axis];
        }
        // Chosen by the mask's own dtype, which is independent of job.dtype: a Boolean mask may
        // accompany bfloat16 operands.
        job.applyMask = dispatchDtype(prepared.mask->dtype(), [](auto tag) -> MaskRowFunction {
            return &applyMaskRow<typename decltype(tag)::type>;
        });
    }
    return prepared;
}

} // namespace

Array scaledDotProductAttention(const Array& queries, const Array& keys, const Array& values, float scale,
                                const AttentionMask& mask, StreamOrDevice stream) {
    RegionAttention::Prepared prepared = prepareAttention(queries, keys, values, scale, mask, std::nullopt, stream);
    // An empty result has nothing to write. Zero keys with a non-empty result still run, and the
    // kernel fills the output with zeros.
    if (prepared.out.size() != 0) {
        prepared.job.pool = &resolveStream(stream).threadPool();
        HWY_DYNAMIC_DISPATCH(attend)(prepared.job);
    }
    return prepared.out;
}

RegionAttention::RegionAttention() = default;
// Defined here, where Prepared is complete, as unique_ptr needs to delete it.
RegionAttention::~RegionAttention() = default;

void RegionAttention::prepare(const Array& queries, const Array& keys, const Array& values, float scale,
                              const AttentionMask& mask, const Array& out) {
    // Dropped first, so that if the checks throw, a later call reports missing operands instead of
    // running on the previous ones.
    prepared_.reset();
    auto prepared = std::make_unique<Prepared>(prepareAttention(queries, keys, values, scale, mask, out, {}));
    // The partials belong to this object, not to Prepared, so their buffers survive from one
    // prepare to the next.
    prepared->job.regionPartials = &partials_;
    prepared_ = std::move(prepared);
}

void RegionAttention::operator()(ThreadPool::Region& region) {
    if (!prepared_) {
        throw std::logic_error("RegionAttention ran without operands.");
    }
    // All threads read the same prepared size, so either all of them enter the kernel's phases or
    // none does.
    if (prepared_->out.size() == 0) {
        return;
    }
    // Each thread its own copy: the job names the region of the thread that reads it.
    AttentionJob job = prepared_->job;
    // With region set the kernel never reads pool, which is still null here.
    job.region = &region;
    HWY_DYNAMIC_DISPATCH(attend)(job);
}

} // namespace tensor::fast

#endif
