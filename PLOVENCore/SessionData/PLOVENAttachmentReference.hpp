#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentFormat.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENMediaMetadata.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// How one attachment took part in a request, as recorded in its snapshot.
struct PLOVENAttachmentReference {
    // The `id` of the session's accepted attachment.
    UUID id;
    std::string displayName;
    std::optional<PLOVENAttachmentFormat> format;
    std::optional<std::int64_t> byteCount;
    std::optional<std::int64_t> extractedCharacterCount;
    std::optional<std::int64_t> pageCount;
    std::optional<std::int64_t> searchablePageCount;
    std::optional<std::vector<std::int64_t>> pagesWithoutSearchableText;
    std::optional<PLOVENMediaMetadata> mediaMetadata;
    std::optional<std::string> contentSHA256;
    // Free text ("TRANSMITTED" when the content went into the request): readers show whatever is
    // stored.
    std::string transmissionState;
    std::optional<std::string> reason;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENAttachmentReference fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENAttachmentReference&, const PLOVENAttachmentReference&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENAttachmentReference> : ploven::RecordHash<ploven::PLOVENAttachmentReference> {};
