#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentFormat.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENMediaMetadata.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// An attachment admitted to a session, with everything later requests need without reading the
// file again.
struct PLOVENAcceptedAttachment {
    // Also the first component of the managed copy's path.
    UUID id;
    std::string displayName;
    PLOVENAttachmentFormat format = PLOVENAttachmentFormat::plainText;
    std::optional<std::string> declaredMIMEType;
    std::int64_t byteCount = 0;
    // Characters (extended grapheme clusters) of `extractedText`.
    std::int64_t extractedCharacterCount = 0;
    // 64 lower-case hexadecimal digits.
    std::string contentSHA256;
    std::string extractedText;
    std::optional<std::int64_t> pageCount;
    std::optional<std::int64_t> searchablePageCount;
    // Page numbers from 1.
    std::optional<std::vector<std::int64_t>> pagesWithoutSearchableText;
    std::optional<PLOVENMediaMetadata> mediaMetadata;

    // The reference a command carries for a media or scanned-PDF attachment; not validated here.
    std::optional<RuntimeMediaReference> runtimeMediaReference() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENAcceptedAttachment fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENAcceptedAttachment&, const PLOVENAcceptedAttachment&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENAcceptedAttachment> : ploven::RecordHash<ploven::PLOVENAcceptedAttachment> {};
