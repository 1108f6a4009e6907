#include "PLOVENCore/SessionData/PLOVENAttachmentReference.hpp"

namespace ploven {

Json PLOVENAttachmentReference::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("displayName", displayName)
        .set("format", format)
        .set("byteCount", byteCount)
        .set("extractedCharacterCount", extractedCharacterCount)
        .set("pageCount", pageCount)
        .set("searchablePageCount", searchablePageCount)
        .set("pagesWithoutSearchableText", pagesWithoutSearchableText)
        .set("mediaMetadata", mediaMetadata)
        .set("contentSHA256", contentSHA256)
        .set("transmissionState", transmissionState)
        .set("reason", reason)
        .take();
}

PLOVENAttachmentReference PLOVENAttachmentReference::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .id = reader.required<UUID>("id"),
        .displayName = reader.required<std::string>("displayName"),
        .format = reader.optional<PLOVENAttachmentFormat>("format"),
        .byteCount = reader.optional<std::int64_t>("byteCount"),
        .extractedCharacterCount = reader.optional<std::int64_t>("extractedCharacterCount"),
        .pageCount = reader.optional<std::int64_t>("pageCount"),
        .searchablePageCount = reader.optional<std::int64_t>("searchablePageCount"),
        .pagesWithoutSearchableText = reader.optional<std::vector<std::int64_t>>("pagesWithoutSearchableText"),
        .mediaMetadata = reader.optional<PLOVENMediaMetadata>("mediaMetadata"),
        .contentSHA256 = reader.optional<std::string>("contentSHA256"),
        .transmissionState = reader.required<std::string>("transmissionState"),
        .reason = reader.optional<std::string>("reason"),
    };
}

void PLOVENAttachmentReference::hash(Hasher& hasher) const {
    hasher.combine(id)
        .combine(displayName)
        .combine(format)
        .combine(byteCount)
        .combine(extractedCharacterCount)
        .combine(pageCount)
        .combine(searchablePageCount)
        .combine(pagesWithoutSearchableText)
        .combine(mediaMetadata)
        .combine(contentSHA256)
        .combine(transmissionState)
        .combine(reason);
}

}  // namespace ploven
