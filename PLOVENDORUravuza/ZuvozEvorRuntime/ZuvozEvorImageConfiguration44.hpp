#pragma once

// The preprocessor configuration of a hybrid model folder, checked against the only values the vision
// encoder takes: patches of 16 pixels, 2 × 2 merging, 2 frames per temporal patch, mean and deviation 0.5.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ploven {

struct ZuvozEvorImageConfiguration44 {
    // The smallest pixel area an input is scaled up to ("shortest_edge").
    std::int64_t minimumPixels = 0;
    // The largest pixel area an input may keep ("longest_edge").
    std::int64_t maximumPixels = 0;
    std::int64_t patchSize = 16;
    std::int64_t mergeSize = 2;
    std::int64_t temporalPatchSize = 2;

    // No pixel area read from a file goes past this, so that sizes and pixel buffers stay bounded whatever
    // a folder says (16384 × 16384 pixels).
    static constexpr std::int64_t largestPixelBudget = 16384ll * 16384ll;

    // The built-in video configuration.
    static const ZuvozEvorImageConfiguration44 video;

    // "preprocessor_config.json" and "video_preprocessor_config.json" of the model folder. Read and JSON
    // errors pass unchanged; a value outside the supported ones is ZuvozEvorVisionError44
    // invalidConfiguration. Both pixel areas are capped at largestPixelBudget.
    static ZuvozEvorImageConfiguration44 load(const std::filesystem::path& directory);
    static ZuvozEvorImageConfiguration44 loadVideo(const std::filesystem::path& directory);

    friend bool operator==(const ZuvozEvorImageConfiguration44&, const ZuvozEvorImageConfiguration44&) = default;

private:
    static ZuvozEvorImageConfiguration44 load(const std::filesystem::path& directory, std::string_view filename);
};

}  // namespace ploven
