#pragma once

// The names of the managed storage's layout, shared by the journal, the import and the audit.

#include "PLOVENCore/Foundation/UUID.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace ploven::attachmentStoragePaths {

// "<root>/Sessions/<SESSION-UUID>"
std::filesystem::path sessionFolder(const std::filesystem::path& root, const UUID& sessionID);
// "<root>/Sessions/<SESSION-UUID>/Attachments"
std::filesystem::path attachmentsFolder(const std::filesystem::path& root, const UUID& sessionID);
// The display name read as a file path: its last component, trailing solidi not counting; a name
// of solidi only is the root.
std::string lastPathComponent(std::string_view displayName);

}  // namespace ploven::attachmentStoragePaths
