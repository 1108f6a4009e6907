/*
 * Turns files picked by path into attachments for a session that may already hold some.
 * limitsAfter first works out the room the existing ones leave; admitFiles then goes through the
 * files in order, and readFile gives back either the bytes or a finished refusal. The contents
 * that were read go to PLOVENAttachmentIngestion::admit in one batch. Refusals made before that
 * step are kept apart and put in front of those from admission, so a file that cannot be read does
 * not stop the rest.
 */
#include "PLOVENCore/RequestAssembly/PLOVENTextualAttachmentIntake.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentIngestion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <variant>

namespace ploven::PLOVENTextualAttachmentIntake {

namespace {

// What is left of `maximumTotal` after `used`, at least 1; an overflowing sum has used it all.
std::int64_t remainingTotal(std::optional<std::int64_t> used) {
    if (!used) return 1;
    // A negative sum counts as 0, and a sum of maximumTotal or more leaves 0, which is raised to
    // 1.
    return std::max<std::int64_t>(maximumTotal - std::clamp<std::int64_t>(*used, 0, maximumTotal), 1);
}

PLOVENRejectedAttachment unreadable(const UUID& id, const std::string& displayName, const std::string& description) {
    return {id, displayName, PLOVENAttachmentReason::unreadableContent,
            "PLOVEN could not read this selected file: " + description};
}

PLOVENRejectedAttachment tooLarge(const UUID& id, const std::string& displayName) {
    return {id, displayName, PLOVENAttachmentReason::perFileBytesLimit,
            "The file exceeds the configured per-file byte limit."};
}

std::string systemDescription(int error) { return std::system_category().message(error); }

// The whole content of one file, or its refusal. The size is taken from the opened file, so the
// file measured is the file read; one that grows past the cap while it is read is refused too.
std::variant<Bytes, PLOVENRejectedAttachment> readFile(const File& file, const UUID& id, const std::string& displayName) {
    // O_NONBLOCK keeps the open itself from waiting on a pipe with no writer, which the file-type
    // check below would come too late to prevent.
    const FileDescriptor opened(::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.get() < 0) return unreadable(id, displayName, systemDescription(errno));
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) return unreadable(id, displayName, systemDescription(errno));
    // Also keeps pipes and devices from blocking the read or never ending.
    if (!S_ISREG(status.st_mode)) return unreadable(id, displayName, "It is not an ordinary file.");
    if (status.st_size > maximumTextualFileBytes) return tooLarge(id, displayName);

    // The spare byte lets an unchanged file end without growing the buffer: 10 bytes go into 11,
    // and the next read asks for 1 and gets 0.
    Bytes data(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        // A full buffer means the file is longer than fstat said. The buffer doubles up to the cap
        // plus one byte, and filling that last byte proves the file is over the cap.
        if (filled == data.size()) {
            if (data.size() > static_cast<std::size_t>(maximumTextualFileBytes)) return tooLarge(id, displayName);
            data.resize(std::min<std::size_t>(data.size() * 2, maximumTextualFileBytes + 1));
        }
        const ssize_t count = ::read(opened.get(), data.data() + filled, data.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return unreadable(id, displayName, systemDescription(errno));
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    data.resize(filled);
    return data;
}

}  // namespace

PLOVENAttachmentLimits limitsAfter(const std::vector<PLOVENAcceptedAttachment>& existing) {
    // Each total turns empty once its sum overflows and then stays empty, so later additions are
    // skipped; remainingTotal reads that as nothing left.
    std::optional<std::int64_t> bytes = 0;
    std::optional<std::int64_t> characters = 0;
    for (const PLOVENAcceptedAttachment& attachment : existing) {
        if (bytes) bytes = checkedAdd(*bytes, attachment.byteCount);
        if (characters) characters = checkedAdd(*characters, attachment.extractedCharacterCount);
    }
    // With 3 attachments present 5 more may come; with 8 the difference below is 0 and is raised
    // to 1.
    const auto count = static_cast<std::int64_t>(existing.size());
    const std::int64_t aggregate = remainingTotal(bytes);
    return {
        .maximumCount = std::max<std::int64_t>(maximumAttachmentCount - count, 1),
        .maximumPerFileBytes = std::min(aggregate, maximumTextualFileBytes),
        .maximumAggregateBytes = aggregate,
        .maximumExtractedCharacters = remainingTotal(characters),
    };
}

PLOVENAttachmentAdmission admitFiles(const std::vector<File>& files,
                                     const std::vector<PLOVENAcceptedAttachment>& existing,
                                     const PLOVENAttachmentTypeRegistry& registry) {
    const PLOVENAttachmentLimits limits = limitsAfter(existing);
    // A full session takes nothing more; the count left is at least 1 only so that the limits
    // stay valid.
    const bool sessionFull = static_cast<std::int64_t>(existing.size()) >= maximumAttachmentCount;

    std::vector<PLOVENAttachmentInput> inputs;
    std::vector<PLOVENRejectedAttachment> refusedBeforeAdmission;
    for (const File& file : files) {
        const UUID id = UUID::random();
        const std::string displayName = file.path.filename().string();
        // Counts files read successfully, not files seen, so an unreadable one uses no slot: with
        // 6 present and 2 left, a broken file followed by three good ones gives two inputs and one
        // refusal by count.
        if (sessionFull || static_cast<std::int64_t>(inputs.size()) >= limits.maximumCount) {
            refusedBeforeAdmission.push_back({id, displayName, PLOVENAttachmentReason::attachmentCountLimit,
                                              "The configured attachment-count limit was reached."});
            continue;
        }
        auto content = readFile(file, id, displayName);
        if (auto* refusal = std::get_if<PLOVENRejectedAttachment>(&content)) {
            refusedBeforeAdmission.push_back(std::move(*refusal));
        } else {
            inputs.push_back({id, displayName, file.declaredMIMEType, std::move(std::get<Bytes>(content))});
        }
    }

    PLOVENAttachmentAdmission admission;
    // When no file was read, admit is not called and the result starts out empty.
    if (!inputs.empty()) admission = PLOVENAttachmentIngestion::admit(inputs, limits, registry);
    admission.rejected.insert(admission.rejected.begin(), std::make_move_iterator(refusedBeforeAdmission.begin()),
                              std::make_move_iterator(refusedBeforeAdmission.end()));
    return admission;
}

}  // namespace ploven::PLOVENTextualAttachmentIntake
