#pragma once

// The walk both folder checks make over what they wrote: every regular file and symbolic link below
// a folder, hidden names (and what lies under them) passed over, since a file manager adds its own.

#include <filesystem>
#include <functional>

namespace ploven {

enum class VisibleFileWalk { complete, couldNotStart, cutShort };

// Calls `visit` with each entry's lexically normal path. A walk cut short by an error has passed
// over whatever it did not reach; the caller must not take it for a complete one.
VisibleFileWalk walkVisibleFiles(const std::filesystem::path& folder,
                                 const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace ploven
