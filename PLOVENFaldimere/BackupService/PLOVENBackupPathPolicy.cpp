/*
 * Judges a path as text alone, piece by piece between slashes, without touching the file system;
 * the error carries the whole path, not the refused piece.
 */
#include "PLOVENFaldimere/BackupService/PLOVENBackupPathPolicy.hpp"

#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"

namespace ploven {

void PLOVENBackupPathPolicy::validate(std::string_view path) {
    std::string_view rest = path;
    // Only one slash goes: "a/" is tested as "a", "a//" leaves "a/" with an empty last piece, and
    // "/" leaves nothing.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty() || rest.starts_with('/') || rest.find('\\') != std::string_view::npos) {
        throw PLOVENBackupError::unsafePath(path);
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = rest.find('/', start);
        const std::string_view piece = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") throw PLOVENBackupError::unsafePath(path);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
}

}  // namespace ploven
