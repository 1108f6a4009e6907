/*
 * Expands a prompt with one marker per picture or frame group into the token list the model runs,
 * with a three-row position table and the spans where visual features belong. A single pass walks
 * tokens and segments side by side, with k as the next free position. Any mismatch or overrun
 * throws, so no partial prompt is returned.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorVisionPrompt44.hpp"

#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorVisionError44.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace ploven {

namespace {

using Code = ZuvozEvorVisionError44::Code;

[[noreturn]] void fail(Code code) { throw ZuvozEvorVisionError44(code); }

// Positions are int32 in the table; a prompt within any usable context stays far below that.
std::int32_t position(std::int64_t value) {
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
    if (contextLimit < 1 || spatialMergeSize < 1 || length > contextLimit) fail(Code::contextExceeded);

    ZuvozEvorVisionPrompt44 prompt;
    std::array<std::vector<std::int32_t>, 3> rows;  // temporal, height, width
    std::int64_t k = 0;
    std::size_t s = 0;
    const auto expanded = [&] { return static_cast<std::int64_t>(prompt.tokenIDs.size()); };
    for (std::int64_t j = 0; j < length; ++j) {
        const int x = tokenIDs[static_cast<std::size_t>(j)];
        if (x != imageTokenID && x != videoTokenID) {
            if (expanded() >= contextLimit) fail(Code::contextExceeded);
            prompt.tokenIDs.push_back(x);
            for (auto& row : rows) row.push_back(position(k));
            ++k;
            continue;
        }
        // The tests for the first and last index come first, so that the neighbours read after
        // them exist.
        if (j == 0 || j + 1 >= length || tokenIDs[static_cast<std::size_t>(j - 1)] != visionStartTokenID ||
            tokenIDs[static_cast<std::size_t>(j + 1)] != visionEndTokenID) {
            fail(Code::markerMismatch);
        }
        if (s >= segments.size()) fail(Code::markerMismatch);
        const ZuvozEvorVisionSegment44& segment = segments[s];
        if (segment.markerTokenID != x || segment.grid.temporal != 1 || segment.grid.height % spatialMergeSize != 0 ||
            segment.grid.width % spatialMergeSize != 0) {
            fail(Code::markerMismatch);
        }
        const std::int64_t h = segment.grid.height / spatialMergeSize;
        const std::int64_t w = segment.grid.width / spatialMergeSize;
        std::int64_t n = 0;
        // The product is tested for overflow before n is used. The subtraction cannot go negative,
        // as the expanded list never exceeds contextLimit.
        if (h < 1 || w < 1 || __builtin_mul_overflow(h, w, &n) || contextLimit - expanded() < n) {
            fail(Code::contextExceeded);
        }
        const std::int64_t start = expanded();
        prompt.tokenIDs.insert(prompt.tokenIDs.end(), static_cast<std::size_t>(n), x);
        for (std::int64_t r = 0; r < h; ++r) {
            for (std::int64_t c = 0; c < w; ++c) {
                // For a 2 × 3 picture at k = 1, the temporal row holds 1 six times, height runs 1
                // to 2 and width 1 to 3.
                rows[0].push_back(position(k));
                rows[1].push_back(position(k + r));
                rows[2].push_back(position(k + c));
            }
        }
        prompt.spans.push_back({{start, start + n}, {prompt.visualTokenCount, prompt.visualTokenCount + n}});
        prompt.visualTokenCount += n;
        // Moves on by the longer side, not by n: after that picture k is 4, past every position it
        // used.
        k += std::max(h, w);
        ++s;
    }
    // Segments left over mean that the prompt had too few markers for them.
    if (s != segments.size() || prompt.tokenIDs.empty()) fail(Code::markerMismatch);

    std::vector<std::int32_t> table;
    table.reserve(rows[0].size() * 3);
    for (const auto& row : rows) table.insert(table.end(), row.begin(), row.end());
    // The rows lie one after another in the table, matching the leading axis of 3.
    prompt.positionIDs = tensor::Array(table, {3, 1, expanded()});
    prompt.nextPosition = k;
    return prompt;
}

}  // namespace ploven
