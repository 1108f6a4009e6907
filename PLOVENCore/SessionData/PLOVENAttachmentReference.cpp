/*
 * Converts the record of an attachment's part in a request to and from JSON and hashes it, with
 * one field table behind all three.
 */
#include "PLOVENCore/SessionData/PLOVENAttachmentReference.hpp"

namespace ploven {

// The strings are the keys found in stored snapshots, so renaming one cuts the link to values
// already saved under it. A new member needs an entry here as well: the defaulted equality picks
// it up by itself, but without the entry its value would be lost on a round trip through JSON.
constexpr auto plovenAttachmentReferenceFields = jsonFields(
    jsonField("id", &PLOVENAttachmentReference::id),
    jsonField("displayName", &PLOVENAttachmentReference::displayName),
    jsonField("format", &PLOVENAttachmentReference::format),
    jsonField("byteCount", &PLOVENAttachmentReference::byteCount),
    jsonField("extractedCharacterCount", &PLOVENAttachmentReference::extractedCharacterCount),
    jsonField("pageCount", &PLOVENAttachmentReference::pageCount),
    jsonField("searchablePageCount", &PLOVENAttachmentReference::searchablePageCount),
    jsonField("pagesWithoutSearchableText", &PLOVENAttachmentReference::pagesWithoutSearchableText),
    jsonField("mediaMetadata", &PLOVENAttachmentReference::mediaMetadata),
    jsonField("contentSHA256", &PLOVENAttachmentReference::contentSHA256),
    jsonField("transmissionState", &PLOVENAttachmentReference::transmissionState),
    jsonField("reason", &PLOVENAttachmentReference::reason));

Json PLOVENAttachmentReference::toJSON(JSONForm form) const {
    return plovenAttachmentReferenceFields.encode(*this, form);
}

PLOVENAttachmentReference PLOVENAttachmentReference::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenAttachmentReferenceFields.decode(json, context);
}

void PLOVENAttachmentReference::hash(Hasher& hasher) const { plovenAttachmentReferenceFields.hash(*this, hasher); }

}  // namespace ploven
