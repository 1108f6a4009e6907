/*
 * Computes rotary position embeddings whose frequency slots are split among a temporal, a height
 * and a width axis. The constructor fixes a frequency and an axis for each slot, and the const
 * methods then only read those tables. textPositionIDs and multimodalPositionIDs build [3, 1, n]
 * positions, which apply turns into angles to rotate the leading channels of x. apply tries the
 * plain-float path for a single token first and otherwise goes through computeCosSin; both must
 * use the same angles and channel pairing, so a change to one belongs in the other.
 */
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpMRoPE.hpp"

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace ploven {
namespace {

using tensor::Array;
using tensor::Dtype;

// Broken preconditions abort the process and cannot be caught. A prompt that does not match its
// grids throws Qwen4ExpMRoPEPositionError instead, so a caller can refuse it.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "Qwen4ExpMRoPE: %s\n", what);
        std::abort();
    }
}

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Appends start … start + count − 1 to each of the three rows.
void appendTextPositions(std::vector<std::int32_t> (&rows)[3], std::int64_t count, std::int64_t start) {
    for (std::int64_t i = 0; i < count; ++i) {
        for (auto& row : rows) {
            row.push_back(static_cast<std::int32_t>(start + i));
        }
    }
}

}  // namespace

// The payload carries the zero-based index of the grid whose marker was not found. Equality
// compares the case and payload, not the message.
Qwen4ExpMRoPEPositionError Qwen4ExpMRoPEPositionError::missingImageMarker(std::int64_t image) {
    return {Case::missingImageMarker, {image},
            "Position MRoPE multimodale : marqueurs image absents pour l'image " + std::to_string(image) + "."};
}

// The payload holds expected before actual, while the message names actual first.
Qwen4ExpMRoPEPositionError Qwen4ExpMRoPEPositionError::imageMarkerCountMismatch(std::int64_t expected,
                                                                                std::int64_t actual) {
    return {Case::imageMarkerCountMismatch, {expected, actual},
            "Position MRoPE multimodale : " + std::to_string(actual) + " marqueurs, " + std::to_string(expected) +
                " attendus."};
}

Qwen4ExpMRoPEPositionError Qwen4ExpMRoPEPositionError::missingVisionStart() {
    return {Case::missingVisionStart, {}, "Position MRoPE multimodale : vision_start_token_id absent."};
}

Qwen4ExpMRoPE::Qwen4ExpMRoPE(int rotaryDim, float base, std::vector<int> mropeSections)
    : rotaryDim_(rotaryDim), mropeSections_(std::move(mropeSections)) {
    require(rotaryDim_ > 0 && rotaryDim_ % 2 == 0, "the rotary dimension must be positive and even");
    require(mropeSections_.size() == 3, "three sections are needed");
    const int slots = rotaryDim_ / 2;
    require(mropeSections_[0] + mropeSections_[1] + mropeSections_[2] == slots,
            "the sections must sum to half the rotary dimension");
    // Slot j turns at base^(−2j / rotaryDim), so slot 0 has frequency 1. The power is taken in
    // double and rounded to float once.
    for (int j = 0; j < slots; ++j) {
        invFreq_.push_back(static_cast<float>(1.0 / std::pow(static_cast<double>(base), 2.0 * j / rotaryDim_)));
    }
    // Height and width take interleaved slots 3k + 1 and 3k + 2; everything else follows the temporal axis.
    slotAxis_.assign(static_cast<std::size_t>(slots), 0);
    // With rotaryDim 16 and sections {4, 2, 2} there are 8 slots: height takes 1 and 4, width
    // takes 2 and 5, and the temporal axis keeps 0, 3, 6 and 7.
    for (int axis = 1; axis <= 2; ++axis) {
        for (int k = 0; k < mropeSections_[static_cast<std::size_t>(axis)]; ++k) {
            // Sections that sum correctly can still reach past the table: {2, 3, 3} would put a
            // width slot at 8 of 8. Such a slot is skipped, and the temporal axis keeps whatever
            // is left unassigned.
            if (const int slot = 3 * k + axis; slot < slots) {
                slotAxis_[static_cast<std::size_t>(slot)] = axis;
            }
        }
    }
}

std::pair<Array, Array> Qwen4ExpMRoPE::computeCosSin(const Array& positionIDs) const {
    require(positionIDs.ndim() == 2 || (positionIDs.ndim() == 3 && positionIDs.dim(0) == 3),
            "positions must be [B, L] or [3, B, L]");
    Array positions = tensor::astype(positionIDs, Dtype::float32);
    // Positions without an axis dimension are repeated for all three axes, so the slot lookup
    // below needs no second form.
    if (positions.ndim() == 2) {
        positions = tensor::stack({positions, positions, positions}, 0);
    }
    const auto slots = static_cast<std::int64_t>(invFreq_.size());
    // Each slot reads the positions of its own axis: [slots, B, L] → [B, L, slots].
    const Array perSlot = tensor::transpose(
        tensor::take(positions, Array(slotAxis_, {slots}), 0), {1, 2, 0});
    const Array freqs = tensor::multiply(perSlot, Array(invFreq_, {slots}));
    // Channel i and channel i + slots form one rotated pair and need the same angle, hence the two
    // equal halves.
    const Array emb = tensor::concatenate({freqs, freqs}, -1);
    return {tensor::cos(emb), tensor::sin(emb)};
}

// Relies on apply having checked that x has four dimensions and at least rotaryDim channels. An
// empty result means the input does not qualify, not that it failed; apply then takes the general
// path.
std::optional<Array> Qwen4ExpMRoPE::oneTokenApply(const Array& x, const Array& positionIDs) const {
    const Dtype type = x.dtype();
    const bool floating = type == Dtype::float32 || type == Dtype::bfloat16 || type == Dtype::float16;
    // A single position is either [1, 1], shared by the axes, or one value for each of the three
    // axes.
    const bool onePosition = positionIDs.ndim() == 2 ? positionIDs.size() == 1
                                                     : positionIDs.ndim() == 3 && positionIDs.size() == 3;
    if (!floating || x.dim(0) != 1 || x.dim(2) != 1 || !onePosition) {
        return std::nullopt;
    }
    // As computeCosSin: each slot's angle from its axis's position as float32, the halves alike.
    const std::vector<float> positions = tensor::astype(positionIDs, Dtype::float32).toVector<float>();
    const auto half = static_cast<std::size_t>(rotaryDim_ / 2);
    std::vector<float> cosines(2 * half), sines(2 * half);
    for (std::size_t j = 0; j < half; ++j) {
        const float position = positions[positions.size() == 1 ? 0 : static_cast<std::size_t>(slotAxis_[j])];
        const float angle = position * invFreq_[j];
        cosines[j] = cosines[j + half] = std::cos(angle);
        sines[j] = sines[j + half] = std::sin(angle);
    }
    // The loop below finds head h at h · width items from the start, which holds only for a
    // contiguous layout.
    const Array in = tensor::contiguous(x);
    Array out = Array::empty(x.shape(), type);
    const std::int64_t heads = x.dim(1), width = x.dim(3);
    const std::size_t item = tensor::sizeOf(type);
    std::vector<float> row(static_cast<std::size_t>(width)), rotated(2 * half);
    for (std::int64_t h = 0; h < heads; ++h) {
        const auto* source = static_cast<const std::byte*>(in.rawData()) + h * width * static_cast<std::int64_t>(item);
        auto* target = static_cast<std::byte*>(out.mutableRawData()) + h * width * static_cast<std::int64_t>(item);
        if (type == Dtype::float32) {
            std::copy_n(reinterpret_cast<const float*>(source), width, row.data());
        } else {
            tensor::kernels::simd::toFloat32(type, source, row.data(), static_cast<std::size_t>(width));
        }
        // The result goes to a second buffer because each channel is read twice, once for itself
        // and once as a partner. With rotaryDim 4 and a row a, b, c, d, the partners are −c, −d,
        // a, b.
        for (std::size_t i = 0; i < 2 * half; ++i) {
            // r · cos + (−r2 | r1) · sin, each product and the sum rounded to float32 as their arrays are.
            const float partner = i < half ? -row[i + half] : row[i - half];
            const float direct = row[i] * cosines[i];
            const float turned = partner * sines[i];
            rotated[i] = direct + turned;
        }
        // Only the first rotaryDim channels are overwritten; the rest of the row still holds the
        // source values and is written back with them.
        std::copy(rotated.begin(), rotated.end(), row.begin());
        if (type == Dtype::float32) {
            std::copy_n(row.data(), width, reinterpret_cast<float*>(target));
        } else {
            tensor::kernels::simd::fromFloat32(type, row.data(), target, static_cast<std::size_t>(width));
        }
    }
    return out;
}

Array Qwen4ExpMRoPE::apply(const Array& x, const Array& positionIDs) const {
    require(x.ndim() == 4 && x.dim(3) >= rotaryDim_, "x must be [B, heads, L, D] with D at least the rotary dimension");
    if (std::optional<Array> one = oneTokenApply(x, positionIDs)) {
        return *one;
    }
    auto [cos, sin] = computeCosSin(positionIDs);
    // [B, L, D] becomes [B, 1, L, D], so one set of angles broadcasts over all heads.
    cos = tensor::expandDims(cos, 1);
    sin = tensor::expandDims(sin, 1);
    const std::int64_t half = rotaryDim_ / 2;
    const Array r1 = tensor::sliceAxis(x, 3, 0, half);
    const Array r2 = tensor::sliceAxis(x, 3, half, rotaryDim_);
    const Array r = tensor::sliceAxis(x, 3, 0, rotaryDim_);
    // The cosines and sines are float32, so the result is cast back to keep x's dtype.
    const Array rotated = tensor::astype(
        tensor::add(tensor::multiply(r, cos), tensor::multiply(tensor::concatenate({tensor::negative(r2), r1}, -1), sin)),
        x.dtype());
    if (x.dim(3) == rotaryDim_) {
        return rotated;
    }
    return tensor::concatenate({rotated, tensor::sliceAxis(x, 3, rotaryDim_, x.dim(3))}, -1);
}

Array Qwen4ExpMRoPE::textPositionIDs(std::int64_t sequenceLength, std::int64_t offset) {
    // The bound tested is one past the last position, since arange takes it as its exclusive end.
    // Offset 5 with length 3 gives 5, 6, 7.
    require(fitsInt32(offset) && fitsInt32(offset + sequenceLength), "text positions must fit 32 bits");
    const Array row = tensor::arange(static_cast<double>(offset), static_cast<double>(offset + sequenceLength), 1,
                                     Dtype::int32);
    return tensor::broadcastTo(tensor::reshape(row, {1, 1, sequenceLength}), {3, 1, sequenceLength});
}

// Walks the prompt once, alternating a stretch of text with one image block per grid. Text
// advances all three axes together; an image block spreads its tokens over the axes from a common
// start.
Array Qwen4ExpMRoPE::multimodalPositionIDs(const std::vector<std::int32_t>& inputIDs, std::int32_t imageTokenID,
                                           std::int32_t visionStartTokenID,
                                           const std::vector<Qwen4ExpVisionGrid>& grids,
                                           std::int64_t spatialMergeSize, std::int64_t offset) {
    require(spatialMergeSize >= 1, "the merge size must be at least 1");
    const auto n = static_cast<std::int64_t>(inputIDs.size());
    const auto imageTokens = static_cast<std::int64_t>(std::count(inputIDs.begin(), inputIDs.end(), imageTokenID));
    std::int64_t expected = 0;
    for (const auto& grid : grids) {
        // Each spatialMergeSize × spatialMergeSize square of patches is one token: a 1 × 4 × 6
        // grid with merge size 2 needs 1 · 2 · 3 = 6 markers.
        expected += grid.temporal * (grid.height / spatialMergeSize) * (grid.width / spatialMergeSize);
    }
    if (imageTokens != expected) {
        throw Qwen4ExpMRoPEPositionError::imageMarkerCountMismatch(expected, imageTokens);
    }

    std::vector<std::int32_t> rows[3];
    // `last` is the highest position used so far, starting one below the offset so that the first
    // token lands on it. `index` is the first token that has no position yet.
    std::int64_t last = offset - 1;
    std::int64_t index = 0;
    for (std::size_t g = 0; g < grids.size(); ++g) {
        const auto begin = inputIDs.begin();
        const auto start = std::find(begin + index, inputIDs.end(), visionStartTokenID);
        if (start == inputIDs.end()) {
            throw Qwen4ExpMRoPEPositionError::missingVisionStart();
        }
        const auto marker = std::find(start + 1, inputIDs.end(), imageTokenID);
        if (marker == inputIDs.end()) {
            throw Qwen4ExpMRoPEPositionError::missingImageMarker(static_cast<std::int64_t>(g));
        }
        const std::int64_t markerIndex = marker - begin;
        // This stretch includes the vision start token and anything else before the first image
        // marker.
        appendTextPositions(rows, markerIndex - index, last + 1);
        last += markerIndex - index;

        const std::int64_t t = grids[g].temporal, h = grids[g].height / spatialMergeSize,
                           w = grids[g].width / spatialMergeSize;
        std::int64_t run = 0;
        while (markerIndex + run < n && inputIDs[static_cast<std::size_t>(markerIndex + run)] == imageTokenID) {
            ++run;
        }
        // Only a short run is refused here. Because the total matched above, extra markers in one
        // run leave some other grid short, which then throws.
        if (run < t * h * w) {
            throw Qwen4ExpMRoPEPositionError::imageMarkerCountMismatch(t * h * w, run);
        }
        // Tokens run through width fastest, then height, then time. After three text tokens at 0
        // to 2, a merged 1 × 2 × 3 block starts at s = 3: temporal stays 3, height is 3, 3, 3, 4,
        // 4, 4 and width is 3, 4, 5, 3, 4, 5.
        const std::int64_t s = last + 1;
        for (std::int64_t ti = 0; ti < t; ++ti) {
            for (std::int64_t hi = 0; hi < h; ++hi) {
                for (std::int64_t wi = 0; wi < w; ++wi) {
                    rows[0].push_back(static_cast<std::int32_t>(s + ti));
                    rows[1].push_back(static_cast<std::int32_t>(s + hi));
                    rows[2].push_back(static_cast<std::int32_t>(s + wi));
                }
            }
        }
        // The block advances the position by its longest axis, not by its token count, so later
        // text lies beyond every axis. In the example above `last` becomes 5 and text resumes at
        // 6, although six tokens were consumed.
        last = s + std::max({t - 1, h - 1, w - 1});
        index = markerIndex + t * h * w;
    }
    // Numbers the text after the last image, or the whole prompt when there are no grids.
    appendTextPositions(rows, n - index, last + 1);
    for (const auto& row : rows) {
        if (static_cast<std::int64_t>(row.size()) != n) {
            throw Qwen4ExpMRoPEPositionError::imageMarkerCountMismatch(n, static_cast<std::int64_t>(row.size()));
        }
    }
    // The rows are laid end to end, temporal, height, width, which is the memory order of [3, 1,
    // n].
    std::vector<std::int32_t> all;
    all.reserve(static_cast<std::size_t>(3 * n));
    for (const auto& row : rows) {
        all.insert(all.end(), row.begin(), row.end());
    }
    return Array(all, {3, 1, n});
}

}  // namespace ploven
