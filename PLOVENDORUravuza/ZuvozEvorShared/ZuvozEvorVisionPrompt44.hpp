#pragma once

#include "Libraries/Tensor/Array.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpVisionGrid.hpp"

#include <cstdint>
#include <vector>

namespace ploven {

// One visual input of a prompt, in prompt order.
struct ZuvozEvorVisionSegment44 {
    Qwen4ExpVisionGrid grid;
    // The placeholder that stands for the input in the prompt: the image or the video token.
    int markerTokenID = 0;
};

// Where one expanded placeholder lies: its tokens in the prompt and the feature rows that fill them.
struct ZuvozEvorVisionSpan44 {
    // Half-open [lowerBound, upperBound).
    struct Range {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;

        std::int64_t count() const { return upperBound - lowerBound; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    Range tokenRange;
    // Rows of the concatenated visual features; as long as `tokenRange`.
    Range featureRange;
};

// A prompt whose placeholders are expanded into as many tokens as the vision encoder gives feature rows, with
// the multimodal rotary position of every token. Never changed once prepared.
struct ZuvozEvorVisionPrompt44 {
    std::vector<int> tokenIDs;
    // int32 [3, 1, n] for n tokens: rows temporal, height, width.
    tensor::Array positionIDs;
    // In prompt order: token ranges ascending and disjoint, feature ranges consecutive from 0.
    std::vector<ZuvozEvorVisionSpan44> spans;
    // The position that follows the prompt.
    std::int64_t nextPosition = 0;
    // The sum of the spans' lengths.
    std::int64_t visualTokenCount = 0;

    // Replaces each placeholder (an image or video token between the vision start and end tokens) by its
    // segment's temporal × (height / merge) × (width / merge) copies, segments taken in order. Throws
    // ZuvozEvorVisionError44: contextExceeded for a limit or merge size below 1 or a result longer than the
    // limit; markerMismatch for a placeholder without its segment or its enclosing tokens, a segment of another
    // marker, of more than one temporal patch or with sides not divisible by the merge size, segments left
    // over, or an empty prompt.
    static ZuvozEvorVisionPrompt44 prepare(const std::vector<int>& tokenIDs,
                                           const std::vector<ZuvozEvorVisionSegment44>& segments,
                                           std::int64_t contextLimit, int imageTokenID, int videoTokenID,
                                           int visionStartTokenID, int visionEndTokenID,
                                           std::int64_t spatialMergeSize);

    // Embeddings [1, L, d] of the prompt's tokens offset … offset + L − 1 with the feature rows [visualTokenCount,
    // d] written where the spans put them, converted to the embeddings' dtype. Throws ZuvozEvorVisionError44
    // invalidPixelShape when the features or the chunk do not fit the prompt.
    tensor::Array injecting(const tensor::Array& features, const tensor::Array& embeddings,
                            std::int64_t offset) const;
};

}  // namespace ploven
