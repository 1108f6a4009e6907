#pragma once

#include <filesystem>
#include <system_error>

namespace ploven {

// Visits every entry below `folder`, hidden ones included, links not followed. An entry that cannot
// be read fails the walk: a backup is never made or checked with files missing.
template <typename Visit>
void walkFolderTree(const std::filesystem::path& folder, Visit visit) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(folder, std::filesystem::directory_options::none, error);
    if (error) throw std::filesystem::filesystem_error("PLOVEN could not list the folder", folder, error);
    for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) throw std::filesystem::filesystem_error("PLOVEN could not list the folder", folder, error);
        visit(*walk);
    }
    if (error) throw std::filesystem::filesystem_error("PLOVEN could not list the folder", folder, error);
}

}  // namespace ploven
