#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace ploven {

// Creates the folder and any missing parents with `mode`; folders that exist are left as they are.
// Throws std::system_error.
void createDirectories(const std::filesystem::path& folder, mode_t mode = 0755);

// Writes a temporary sibling (".<name>.<random>.tmp"), flushes it to disk, renames it over `path`
// and flushes the folder, so readers see the old bytes or the new, never a mixture. Missing parent
// folders are created with `folderMode`. Throws std::system_error; the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t fileMode = 0644, mode_t folderMode = 0755);
void writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t fileMode = 0644,
                         mode_t folderMode = 0755);

}  // namespace ploven
