/*
 * Turns an accepted attachment into the media reference a runtime command carries, and gives the
 * record its JSON form and hash through one field table.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"

#include <string_view>

namespace ploven {

namespace {

// The last component of a name read as a file path: trailing solidi do not count, and a name made
// only of solidi is the root, "/".
std::string lastPathComponent(std::string_view path) {
    // For "a/b.png//" the last other character is at index 6, which leaves "a/b.png", and the text
    // after its solidus is "b.png". An empty path stays empty.
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    const std::string_view trimmed = path.substr(0, end + 1);
    const std::size_t slash = trimmed.find_last_of('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace

// There is no reference for a format without a media kind, for a record without metadata or for a
// size below 1. Attachments fresh from admission carry no metadata, so they give none until it is
// filled in. The size test also keeps the later cast to an unsigned count from wrapping a negative
// number.
std::optional<RuntimeMediaReference> PLOVENAcceptedAttachment::runtimeMediaReference() const {
    const std::optional<PLOVENMediaKind> kind = mediaKind(format);
    if (!kind || !mediaMetadata || byteCount < 1) return std::nullopt;
    return RuntimeMediaReference{
        .attachmentID = id,
        .kind = *kind,
        .managedRelativePath = id.uuidString() + "/" + lastPathComponent(displayName),
        .mediaType = declaredMIMEType.value_or("application/octet-stream"),
        .byteCount = static_cast<std::uint64_t>(byteCount),
        .sha256 = contentSHA256,
        .metadata = *mediaMetadata,
        .pdfProcessingPlan = std::nullopt,
    };
}

// Both the JSON form and the hash take in the full extracted text, so their cost grows with the
// attachment.
constexpr auto plovenAcceptedAttachmentFields = jsonFields(
    jsonField("id", &PLOVENAcceptedAttachment::id),
    jsonField("displayName", &PLOVENAcceptedAttachment::displayName),
    jsonField("format", &PLOVENAcceptedAttachment::format),
    jsonField("declaredMIMEType", &PLOVENAcceptedAttachment::declaredMIMEType),
    jsonField("byteCount", &PLOVENAcceptedAttachment::byteCount),
    jsonField("extractedCharacterCount", &PLOVENAcceptedAttachment::extractedCharacterCount),
    jsonField("contentSHA256", &PLOVENAcceptedAttachment::contentSHA256),
    jsonField("extractedText", &PLOVENAcceptedAttachment::extractedText),
    jsonField("pageCount", &PLOVENAcceptedAttachment::pageCount),
    jsonField("searchablePageCount", &PLOVENAcceptedAttachment::searchablePageCount),
    jsonField("pagesWithoutSearchableText", &PLOVENAcceptedAttachment::pagesWithoutSearchableText),
    jsonField("mediaMetadata", &PLOVENAcceptedAttachment::mediaMetadata));

Json PLOVENAcceptedAttachment::toJSON(JSONForm form) const {
    return plovenAcceptedAttachmentFields.encode(*this, form);
}

PLOVENAcceptedAttachment PLOVENAcceptedAttachment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenAcceptedAttachmentFields.decode(json, context);
}

void PLOVENAcceptedAttachment::hash(Hasher& hasher) const { plovenAcceptedAttachmentFields.hash(*this, hasher); }

}  // namespace ploven
