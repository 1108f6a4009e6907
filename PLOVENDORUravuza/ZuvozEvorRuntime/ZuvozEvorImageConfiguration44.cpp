/*
 * Reads a preprocessor JSON file from the model folder and turns it into a configuration, refusing
 * values the encoder cannot take. Both public loaders differ only in the file name and share one
 * private load(). That one checks types before it reads values, and only the two pixel areas are
 * carried over from the file; the patch sizes are compared with fixed numbers.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorImageConfiguration44.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ploven {

namespace {

void requireSupported(bool holds) {
    if (!holds) throw ZuvozEvorVisionError44(ZuvozEvorVisionError44::Code::invalidConfiguration);
}

// The key is looked up first because operator[] on a const object requires it to exist. A value
// written as 16.0 is refused, since it is not stored as an integer.
bool hasInteger(const nlohmann::json& object, const char* key, std::int64_t expected) {
    return object.contains(key) && object[key].is_number_integer() && object[key].get<std::int64_t>() == expected;
}

// Exact comparison works because 0.5 has an exact binary form.
bool isHalves(const nlohmann::json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_array() || object[key].size() != 3) return false;
    return std::all_of(object[key].begin(), object[key].end(),
                       [](const nlohmann::json& v) { return v.is_number() && v.get<double>() == 0.5; });
}

}  // namespace

const ZuvozEvorImageConfiguration44 ZuvozEvorImageConfiguration44::video{
    .minimumPixels = 4096, .maximumPixels = 25165824, .patchSize = 16, .mergeSize = 2, .temporalPatchSize = 2};

ZuvozEvorImageConfiguration44 ZuvozEvorImageConfiguration44::load(const std::filesystem::path& directory) {
    return load(directory, "preprocessor_config.json");
}

ZuvozEvorImageConfiguration44 ZuvozEvorImageConfiguration44::loadVideo(const std::filesystem::path& directory) {
    return load(directory, "video_preprocessor_config.json");
}

ZuvozEvorImageConfiguration44 ZuvozEvorImageConfiguration44::load(const std::filesystem::path& directory,
                                                                  std::string_view filename) {
    const Qwen4ExpModelFiles files(directory);
    const std::optional<std::string> text = files.read(filename);
    if (!text) throw std::system_error(errno, std::generic_category(), files.location(filename).string());
    const nlohmann::json root = nlohmann::json::parse(*text);
    requireSupported(root.is_object() && root.contains("size") && root["size"].is_object());
    const nlohmann::json& size = root["size"];
    // Covers every entry of "size", so an extra key with a non-integer value is refused as well.
    requireSupported(std::all_of(size.begin(), size.end(), [](const nlohmann::json& v) { return v.is_number_integer(); }));
    requireSupported(size.contains("shortest_edge") && size.contains("longest_edge"));
    const auto shortest = size["shortest_edge"].get<std::int64_t>();
    const auto longest = size["longest_edge"].get<std::int64_t>();
    requireSupported(shortest >= 1 && longest >= shortest);
    requireSupported(hasInteger(root, "patch_size", 16) && hasInteger(root, "merge_size", 2) &&
            hasInteger(root, "temporal_patch_size", 2));
    requireSupported(isHalves(root, "image_mean") && isHalves(root, "image_std"));
    // Capping both areas at the same bound keeps the minimum at or below the maximum. A
    // longest_edge of 300000000 becomes 268435456.
    return {.minimumPixels = std::min(shortest, largestPixelBudget),
            .maximumPixels = std::min(longest, largestPixelBudget),
            .patchSize = 16,
            .mergeSize = 2,
            .temporalPatchSize = 2};
}

}  // namespace ploven
