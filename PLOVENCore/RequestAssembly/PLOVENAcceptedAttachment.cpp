#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"

#include <string_view>

namespace ploven {

namespace {

// The last component of a name read as a file path: trailing solidi do not count, and a name made
// only of solidi is the root, "/".
std::string lastPathComponent(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    const std::string_view trimmed = path.substr(0, end + 1);
    const std::size_t slash = trimmed.find_last_of('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace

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

Json PLOVENAcceptedAttachment::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("displayName", displayName)
        .set("format", format)
        .set("declaredMIMEType", declaredMIMEType)
        .set("byteCount", byteCount)
        .set("extractedCharacterCount", extractedCharacterCount)
        .set("contentSHA256", contentSHA256)
        .set("extractedText", extractedText)
        .set("pageCount", pageCount)
        .set("searchablePageCount", searchablePageCount)
        .set("pagesWithoutSearchableText", pagesWithoutSearchableText)
        .set("mediaMetadata", mediaMetadata)
        .take();
}

PLOVENAcceptedAttachment PLOVENAcceptedAttachment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .id = reader.required<UUID>("id"),
        .displayName = reader.required<std::string>("displayName"),
        .format = reader.required<PLOVENAttachmentFormat>("format"),
        .declaredMIMEType = reader.optional<std::string>("declaredMIMEType"),
        .byteCount = reader.required<std::int64_t>("byteCount"),
        .extractedCharacterCount = reader.required<std::int64_t>("extractedCharacterCount"),
        .contentSHA256 = reader.required<std::string>("contentSHA256"),
        .extractedText = reader.required<std::string>("extractedText"),
        .pageCount = reader.optional<std::int64_t>("pageCount"),
        .searchablePageCount = reader.optional<std::int64_t>("searchablePageCount"),
        .pagesWithoutSearchableText = reader.optional<std::vector<std::int64_t>>("pagesWithoutSearchableText"),
        .mediaMetadata = reader.optional<PLOVENMediaMetadata>("mediaMetadata"),
    };
}

void PLOVENAcceptedAttachment::hash(Hasher& hasher) const {
    hasher.combine(id)
        .combine(displayName)
        .combine(format)
        .combine(declaredMIMEType)
        .combine(byteCount)
        .combine(extractedCharacterCount)
        .combine(contentSHA256)
        .combine(extractedText)
        .combine(pageCount)
        .combine(searchablePageCount)
        .combine(pagesWithoutSearchableText)
        .combine(mediaMetadata);
}

}  // namespace ploven
