/*
 * Checks rotary embedding arguments, tabulates the cosine and sine of each position and channel
 * pair, and leaves the row rotation to the kernel Highway selects for the running CPU. Both rope
 * overloads reduce their offset to a vector and meet in rotate, which gets the angular rates from
 * ropeInverseFrequencies, fills the two tables in parallel and passes everything to the kernel in
 * one RopeJob. The tables must be filled before the dispatch, and the job holds raw pointers into
 * locals of rotate, so it must not outlive that call.
 */
#include "Libraries/Tensor/fast/Rope.hpp"

#undef HWY_TARGET_INCLUDE
// Names the header that foreach_target includes again for each SIMD target, so it must be defined
// before that include. The kernel header stands here instead of this .cpp, which keeps the code
// below out of the repeated passes.
#define HWY_TARGET_INCLUDE "Libraries/Tensor/fast/RopeKernels-inl.h"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include "Libraries/Tensor/fast/RopeKernels-inl.h"

#if HWY_ONCE

#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/fast/KernelArguments.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace tensor::fast {

HWY_EXPORT(ropeRows);

std::vector<double> ropeInverseFrequencies(int dims, std::optional<float> base, const std::optional<Array>& freqs) {
    // The two flags are equal when both or neither are given, so one test rejects both cases.
    if (base.has_value() == freqs.has_value()) {
        throw InvalidArgument("[rope] Exactly one of base and freqs must be given.");
    }
    const std::int64_t half = dims / 2;
    std::vector<double> inverseFrequencies(static_cast<std::size_t>(half));
    if (freqs) {
        if (!isFloating(freqs->dtype()) || freqs->ndim() != 1 || freqs->dim(0) != half) {
            throw InvalidArgument("[rope] freqs must be a floating vector of dims / 2 = " + std::to_string(half) +
                                  " entries, not " + std::string(dtypeName(freqs->dtype())) + " " +
                                  shapeText(freqs->shape()) + ".");
        }
        const std::vector<double> values = freqs->toVector<double>();
        for (std::int64_t i = 0; i < half; ++i) {
            inverseFrequencies[i] = 1.0 / values[i];
        }
    } else {
        for (std::int64_t i = 0; i < half; ++i) {
            // For dims 8 and base 10000 the exponents are 0, -0.25, -0.5 and -0.75, giving rates
            // 1, 0.1, 0.01 and 0.001.
            inverseFrequencies[i] = std::pow(static_cast<double>(*base), -2.0 * static_cast<double>(i) / dims);
        }
    }
    return inverseFrequencies;
}

namespace {

Array rotate(const Array& x, int dims, bool traditional, std::optional<float> base, float scale,
             const std::vector<std::int64_t>& offsets, const std::optional<Array>& freqs, const StreamOrDevice& stream) {
    requireKernelFloat(x, "rope", "The input");
    if (x.ndim() < 3) {
        throw InvalidArgument("[rope] The input must have at least 3 axes [B, ..., T, D], not shape " +
                              shapeText(x.shape()) + ".");
    }
    const std::int64_t width = x.dim(-1);
    if (dims <= 0 || dims % 2 != 0 || dims > width) {
        throw InvalidArgument("[rope] dims must be positive, even and at most the last axis (" + std::to_string(width) +
                              "), not " + std::to_string(dims) + ".");
    }
    const std::int64_t half = dims / 2;
    const std::vector<double> inverseFrequencies = ropeInverseFrequencies(dims, base, freqs);

    Array out = Array::empty(x.shape(), x.dtype());
    // Returning here keeps a zero batch or token count away from the divisions below, while bad
    // arguments to an empty input still throw.
    if (x.size() == 0) {
        return out;
    }
    const std::int64_t batch = x.dim(0);
    const std::int64_t tokens = x.dim(-2);
    // A single offset shares one table of `tokens` rows among all batch entries; with batch 2, 5
    // tokens and two offsets the table has 10 rows.
    const bool perBatch = offsets.size() > 1;
    const std::int64_t tableRows = perBatch ? batch * tokens : tokens;
    ScratchBuffer<float> cosines(static_cast<std::size_t>(tableRows * half));
    ScratchBuffer<float> sines(cosines.size());
    ThreadPool& pool = resolveStream(stream).threadPool();
    pool.parallelFor(static_cast<std::size_t>(tableRows), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const auto r = static_cast<std::int64_t>(row);
            // With offsets {3, 10} and 5 tokens, row 7 is token 2 of entry 1, so its position is
            // 12 before scaling.
            const double position =
                static_cast<double>(offsets[perBatch ? r / tokens : 0] + r % tokens) * static_cast<double>(scale);
            for (std::int64_t i = 0; i < half; ++i) {
                const double angle = position * inverseFrequencies[i];
                cosines[r * half + i] = static_cast<float>(std::cos(angle));
                sines[r * half + i] = static_cast<float>(std::sin(angle));
            }
        }
    });

    // RowOffsets requires stride 1 along the last axis, which an arbitrary view may lack. The
    // local array also keeps the storage behind the job's input pointer alive.
    const Array input = withDenseRows(x, stream);
    const RowOffsets rows(input);
    // The initialisers follow RopeJob's field order. For shape [2, 4, 5, D] there are 40 rows, so
    // rowsPerBatch is 20 and spans the middle axis too.
    const RopeJob job{&pool,      x.dtype(), input.rawData(), rows,           width,         dims,
                      traditional, tokens,   rows.count() / batch, perBatch, cosines.data(), sines.data(),
                      out.mutableRawData()};
    HWY_DYNAMIC_DISPATCH(ropeRows)(job);
    return out;
}

} // namespace

Array rope(const Array& x, int dims, bool traditional, std::optional<float> base, float scale, std::int64_t offset,
           const std::optional<Array>& freqs, StreamOrDevice stream) {
    return rotate(x, dims, traditional, base, scale, {offset}, freqs, stream);
}

Array rope(const Array& x, int dims, bool traditional, std::optional<float> base, float scale, const Array& offset,
           const std::optional<Array>& freqs, StreamOrDevice stream) {
    if (!isInteger(offset.dtype())) {
        throw InvalidArgument("[rope] The offset must be an integer array, not " +
                              std::string(dtypeName(offset.dtype())) + ".");
    }
    // The rank tests come first so that dim(0) is read on arrays that have an axis. Shape [1]
    // passes for a batch of one but not for a batch of three.
    const bool perBatch = offset.ndim() == 1 && x.ndim() >= 1 && offset.dim(0) == x.dim(0);
    if (offset.ndim() != 0 && !perBatch) {
        throw InvalidArgument("[rope] The offset must be a scalar or have one entry per batch entry, not shape " +
                              shapeText(offset.shape()) + " for input " + shapeText(x.shape()) + ".");
    }
    return rotate(x, dims, traditional, base, scale, offset.toVector<std::int64_t>(), freqs, stream);
}

} // namespace tensor::fast

#endif
