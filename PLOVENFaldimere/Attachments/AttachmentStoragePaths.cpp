/*
 * Builds the folder paths of a session's managed storage and reduces a display name to a bare file
 * name, by path and string work alone, without touching the disk.
 */
#include "PLOVENFaldimere/Attachments/AttachmentStoragePaths.hpp"

namespace ploven::attachmentStoragePaths {

std::filesystem::path sessionFolder(const std::filesystem::path& root, const UUID& sessionID) {
    return root / "Sessions" / sessionID.uuidString();
}

std::filesystem::path attachmentsFolder(const std::filesystem::path& root, const UUID& sessionID) {
    return sessionFolder(root, sessionID) / "Attachments";
}

std::string lastPathComponent(std::string_view displayName) {
    // For "a/b//" the last other character is at index 2, so "a/b" is parsed and gives "b".
    const std::size_t end = displayName.find_last_not_of('/');
    if (end == std::string_view::npos) return displayName.empty() ? std::string() : std::string("/");
    return std::filesystem::path(displayName.substr(0, end + 1)).filename().string();
}

}  // namespace ploven::attachmentStoragePaths
