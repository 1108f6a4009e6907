/*
 * Reads files whole and renames without overwriting, reporting failures as `std::system_error`.
 */
#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <system_error>

namespace ploven::catalogueFiles {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    std::ostringstream bytes;
    // An empty file gives an empty string, although inserting nothing sets failbit on `bytes`.
    bytes << stream.rdbuf();
    if (stream.bad()) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    return std::move(bytes).str();
}

void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // The kernel checks and renames in one step, so nothing can appear at the destination in
    // between.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot move " + source.filename().string());
    }
}

}  // namespace ploven::catalogueFiles
