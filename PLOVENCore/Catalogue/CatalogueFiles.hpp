#pragma once

// File operations shared by the catalogue's loaders and stores.

#include <filesystem>
#include <string>

namespace ploven::catalogueFiles {

// The file's bytes, whole and unchanged. Throws std::system_error.
std::string readWholeFile(const std::filesystem::path& path);

// Renames, failing (std::system_error) when anything exists at `destination`; a plain rename
// would replace an empty folder or a file there.
void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace ploven::catalogueFiles
