#pragma once

#include <filesystem>

namespace ploven {

// Shows a file or folder selected in its parent in the desktop's file manager; without that
// service the item itself is opened.
void revealInFileManager(const std::filesystem::path& item);

}  // namespace ploven
