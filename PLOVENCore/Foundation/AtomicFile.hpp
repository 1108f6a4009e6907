#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace ploven {

// The programs' files hold the user's content, so by default they are the owner's alone, whatever
// the umask: files 0600, folders 0700.
inline constexpr mode_t privateFileMode = 0600;
inline constexpr mode_t privateFolderMode = 0700;
// What open(2) and mkdir(2) give under the process's umask: for what a user writes to share.
mode_t umaskedFileMode();
mode_t umaskedFolderMode();

// Creates the folder and any missing parents with exactly `mode`; folders that exist are left as they
// are. Throws std::system_error.
void createDirectories(const std::filesystem::path& folder, mode_t mode = privateFolderMode);

// Writes a temporary sibling (".<name>.<random>.tmp"), flushes it to disk, renames it over `path`
// and flushes the folder, so readers see the old bytes or the new, never a mixture. The file gets
// exactly `fileMode`; missing parent folders are created with `folderMode`. Throws std::system_error;
// the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t fileMode = privateFileMode, mode_t folderMode = privateFolderMode);
void writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t fileMode = privateFileMode,
                         mode_t folderMode = privateFolderMode);

}  // namespace ploven
