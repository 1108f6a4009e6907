#pragma once

// Rotary positions with three axes (temporal, height, width) for the hybrid model's full-attention layers and
// their indexer. Text tokens carry one position on all three axes; visual tokens their place in the patch grid.

#include "Libraries/NN/Module.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpVisionGrid.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <optional>
#include <vector>

namespace ploven {

// A prompt whose image markers do not match its grids.
class Qwen4ExpMRoPEPositionError : public std::runtime_error {
public:
    enum class Case { missingImageMarker, imageMarkerCountMismatch, missingVisionStart };

    static Qwen4ExpMRoPEPositionError missingImageMarker(std::int64_t image);
    static Qwen4ExpMRoPEPositionError imageMarkerCountMismatch(std::int64_t expected, std::int64_t actual);
    static Qwen4ExpMRoPEPositionError missingVisionStart();

    Case errorCase() const { return case_; }
    // missingImageMarker: the image index; imageMarkerCountMismatch: expected, then actual.
    const std::vector<std::int64_t>& payload() const { return payload_; }
    friend bool operator==(const Qwen4ExpMRoPEPositionError& a, const Qwen4ExpMRoPEPositionError& b) {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    Qwen4ExpMRoPEPositionError(Case errorCase, std::vector<std::int64_t> payload, const std::string& description)
        : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)) {}
    Case case_;
    std::vector<std::int64_t> payload_;
};

class Qwen4ExpMRoPE : public nn::Module {
public:
    // rotaryDim positive and even, three sections summing to rotaryDim / 2 (preconditions).
    Qwen4ExpMRoPE(int rotaryDim, float base, std::vector<int> mropeSections);

    int rotaryDim() const { return rotaryDim_; }
    const std::vector<int>& mropeSections() const { return mropeSections_; }
    const std::vector<float>& invFreq() const { return invFreq_; }

    // positions [B, L] (all three axes alike) or [3, B, L] → (cos, sin), float32 [B, L, rotaryDim].
    std::pair<tensor::Array, tensor::Array> computeCosSin(const tensor::Array& positionIDs) const;
    // x [B, heads, L, D] with D ≥ rotaryDim: the first rotaryDim channels rotated (rotate-half), the rest kept,
    // in x's dtype.
    tensor::Array apply(const tensor::Array& x, const tensor::Array& positionIDs) const;

    // int32 [3, 1, n]: offset … offset + n − 1 on every axis.
    static tensor::Array textPositionIDs(std::int64_t sequenceLength, std::int64_t offset);
    // int32 [3, 1, n] for a prompt with images, one grid per image in order. Throws Qwen4ExpMRoPEPositionError.
    static tensor::Array multimodalPositionIDs(const std::vector<std::int32_t>& inputIDs, std::int32_t imageTokenID,
                                               std::int32_t visionStartTokenID,
                                               const std::vector<Qwen4ExpVisionGrid>& grids,
                                               std::int64_t spatialMergeSize, std::int64_t offset);

private:
    // apply for one token of one sequence ([1, heads, 1, D] of a floating type) on plain floats with the general
    // path's roundings, which took a dozen array operations twice a layer in a decode step; nothing otherwise.
    std::optional<tensor::Array> oneTokenApply(const tensor::Array& x, const tensor::Array& positionIDs) const;

    int rotaryDim_;
    std::vector<int> mropeSections_;
    std::vector<float> invFreq_;
    // For each frequency slot, the position axis it follows (0 temporal, 1 height, 2 width).
    std::vector<std::int32_t> slotAxis_;
};

}  // namespace ploven
