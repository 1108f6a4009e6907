#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENMediaKind.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENMediaMetadata.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENPDFProcessingPlan.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

// One managed media file named by a request: where the application's copy lies relative to the
// session's attachment folder, and the size and digest the service checks before reading it.
// Decoding does not validate; every consumer calls `validate()` before trusting a reference.
struct RuntimeMediaReference {
    UUID attachmentID;
    PLOVENMediaKind kind = PLOVENMediaKind::image;
    // "<attachment UUID in upper case>/<file name>"
    std::string managedRelativePath;
    std::string mediaType;
    std::uint64_t byteCount = 0;
    std::string sha256;
    PLOVENMediaMetadata metadata;
    std::optional<PLOVENPDFProcessingPlan> pdfProcessingPlan;

    bool validate() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static RuntimeMediaReference fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const RuntimeMediaReference&, const RuntimeMediaReference&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::RuntimeMediaReference> : ploven::RecordHash<ploven::RuntimeMediaReference> {};
