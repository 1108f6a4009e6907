/*
 * Expands the image and video placeholders of a tokenized prompt into runs of repeated tokens with
 * three-axis positions, and later writes feature rows over those runs. The expansion walks the
 * tokens once, with k as the next free position and s as the next unused segment, and records one
 * span per placeholder. Injection only reads those spans and the visual token count, so it needs a
 * prompt that has been prepared first.
 */
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionPrompt44.hpp"

#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace ploven {

namespace {

using Code = ZuvozEvorVisionError44::Code;

[[noreturn]] void fail(Code code) { throw ZuvozEvorVisionError44(code); }

// Positions are int32 in the table; a prompt within any usable context stays far below that.
std::int32_t position(std::int64_t value) {
    // Only the upper bound needs a test: k starts at 0 and only grows, and the grid offsets added
    // to it are never negative.
    if (value > std::numeric_limits<std::int32_t>::max()) fail(Code::contextExceeded);
    return static_cast<std::int32_t>(value);
}

}  // namespace

ZuvozEvorVisionPrompt44 ZuvozEvorVisionPrompt44::prepare(const std::vector<int>& tokenIDs,
                                                         const std::vector<ZuvozEvorVisionSegment44>& segments,
                                                         std::int64_t contextLimit, int imageTokenID,
                                                         int videoTokenID, int visionStartTokenID,
                                                         int visionEndTokenID, std::int64_t spatialMergeSize) {
    const auto length = static_cast<std::int64_t>(tokenIDs.size());
    // Expansion never shortens a prompt, since a placeholder becomes at least one token, so an
    // input already over the limit can be refused before the walk.
    if (contextLimit < 1 || spatialMergeSize < 1 || length > contextLimit) fail(Code::contextExceeded);

    ZuvozEvorVisionPrompt44 prompt;
    std::array<std::vector<std::int32_t>, 3> rows;  // temporal, height, width
    std::int64_t k = 0;
    std::size_t s = 0;
    const auto expanded = [&] { return static_cast<std::int64_t>(prompt.tokenIDs.size()); };
    for (std::int64_t j = 0; j < length; ++j) {
        const int x = tokenIDs[static_cast<std::size_t>(j)];
        if (x != imageTokenID && x != videoTokenID) {
            // Needed despite the length test above, because earlier placeholders may have used up
            // the room.
            if (expanded() >= contextLimit) fail(Code::contextExceeded);
            prompt.tokenIDs.push_back(x);
            for (auto& row : rows) row.push_back(position(k));
            ++k;
            continue;
        }
        // The two end-of-prompt tests come first so that the reads at j - 1 and j + 1 stay inside
        // the vector.
        if (j == 0 || j + 1 >= length || tokenIDs[static_cast<std::size_t>(j - 1)] != visionStartTokenID ||
            tokenIDs[static_cast<std::size_t>(j + 1)] != visionEndTokenID) {
            fail(Code::markerMismatch);
        }
        if (s >= segments.size()) fail(Code::markerMismatch);
        const ZuvozEvorVisionSegment44& segment = segments[s];
        // A side of 0 passes the remainder tests and is refused below as contextExceeded, not as
        // markerMismatch.
        if (segment.markerTokenID != x || segment.grid.temporal != 1 || segment.grid.height % spatialMergeSize != 0 ||
            segment.grid.width % spatialMergeSize != 0) {
            fail(Code::markerMismatch);
        }
        const std::int64_t h = segment.grid.height / spatialMergeSize;
        const std::int64_t w = segment.grid.width / spatialMergeSize;
        std::int64_t n = 0;
        // Subtracting from the limit avoids an overflow that adding n could cause; the token count
        // never exceeds the limit here, so the room left is not negative.
        if (h < 1 || w < 1 || __builtin_mul_overflow(h, w, &n) || contextLimit - expanded() < n) {
            fail(Code::contextExceeded);
        }
        // Taken before the insertion, which changes what expanded() returns.
        const std::int64_t start = expanded();
        prompt.tokenIDs.insert(prompt.tokenIDs.end(), static_cast<std::size_t>(n), x);
        for (std::int64_t r = 0; r < h; ++r) {
            for (std::int64_t c = 0; c < w; ++c) {
                // Row-major order: with k = 2 and a 2 × 3 grid the heights are 2 2 2 3 3 3 and the
                // widths 2 3 4 2 3 4.
                rows[0].push_back(position(k));
                rows[1].push_back(position(k + r));
                rows[2].push_back(position(k + c));
            }
        }
        prompt.spans.push_back({{start, start + n}, {prompt.visualTokenCount, prompt.visualTokenCount + n}});
        prompt.visualTokenCount += n;
        // The longer side, not n, is added: the highest position used is k + max(h, w) - 1, so the
        // next token lands just past the grid on every axis.
        k += std::max(h, w);
        ++s;
    }
    if (s != segments.size() || prompt.tokenIDs.empty()) fail(Code::markerMismatch);

    std::vector<std::int32_t> table;
    table.reserve(rows[0].size() * 3);
    for (const auto& row : rows) table.insert(table.end(), row.begin(), row.end());
    prompt.positionIDs = tensor::Array(table, {3, 1, expanded()});
    prompt.nextPosition = k;
    return prompt;
}

tensor::Array ZuvozEvorVisionPrompt44::injecting(const tensor::Array& features, const tensor::Array& embeddings,
                                                std::int64_t offset) const {
    if (embeddings.ndim() != 3 || embeddings.dim(0) != 1 || features.ndim() != 2 ||
        features.dim(0) != visualTokenCount || features.dim(1) != embeddings.dim(2) || offset < 0 ||
        static_cast<std::int64_t>(tokenIDs.size()) - offset < embeddings.dim(1)) {
        fail(Code::invalidPixelShape);
    }
    const std::int64_t length = embeddings.dim(1);
    const std::int64_t width = embeddings.dim(2);
    tensor::Array result = embeddings;
    for (const ZuvozEvorVisionSpan44& span : spans) {
        const std::int64_t lo = std::max(span.tokenRange.lowerBound, offset);
        const std::int64_t hi = std::min(offset + length, span.tokenRange.upperBound);
        if (lo >= hi) continue;
        // Maps a prompt index to a feature row: for offset 100 and a span of tokens 1 to 197 with
        // rows from 0, the first row is 99.
        const std::int64_t first = lo + span.featureRange.lowerBound - span.tokenRange.lowerBound;
        const tensor::Array rows =
            tensor::astype(tensor::sliceAxis(features, 0, first, first + (hi - lo)), embeddings.dtype());
        // Each update builds on the previous result, so one chunk can hold parts of several spans.
        // Subtracting the offset turns prompt indices into chunk indices.
        result = tensor::sliceUpdate(result, tensor::reshape(rows, {1, hi - lo, width}), {0, lo - offset, 0},
                                     {1, hi - offset, width});
    }
    return result;
}

}  // namespace ploven
