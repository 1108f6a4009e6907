#pragma once

#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentAdmission.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentLimits.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentTypeRegistry.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ploven::PLOVENTextualAttachmentIntake {

// Attachments one request may hold, those already on the session included.
constexpr std::int64_t maximumAttachmentCount = 8;
// Largest textual file that is read at all; the size is checked on the opened file before any
// byte is read, so a huge file never reaches memory.
constexpr std::int64_t maximumTextualFileBytes = 16777216;
// Bound of the running byte and character totals.
constexpr std::int64_t maximumTotal = 4611686018427387903;

// A textual file the user selected.
struct File {
    std::filesystem::path path;
    // Absent when the type of the file is unknown.
    std::optional<std::string> declaredMIMEType;
};

// The limits left for an intake after the attachments already on the session: the count left
// (at least 1), the totals left (at least 1), and the per-file cap.
PLOVENAttachmentLimits limitsAfter(const std::vector<PLOVENAcceptedAttachment>& existing);

// Reads the files and admits them for a session that already holds `existing`. Each file gets a
// fresh attachment id and its last path component as display name. A session that is full
// refuses every file by count without reading it; files past the count left are not read either.
// A file that cannot be opened or read, is not an ordinary file, or is larger than
// `maximumTextualFileBytes` is refused before admission. The rejections of reading come first, in
// file order, then those of admission; the totals count this intake's accepted files.
PLOVENAttachmentAdmission admitFiles(const std::vector<File>& files,
                                     const std::vector<PLOVENAcceptedAttachment>& existing,
                                     const PLOVENAttachmentTypeRegistry& registry = PLOVENAttachmentTypeRegistry::textualV1());

}  // namespace ploven::PLOVENTextualAttachmentIntake
