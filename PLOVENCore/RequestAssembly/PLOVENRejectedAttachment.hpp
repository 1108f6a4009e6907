#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentReason.hpp"

#include <string>

namespace ploven {

// One file refused at intake, with the sentence the user was shown.
struct PLOVENRejectedAttachment {
    UUID id;
    std::string displayName;
    PLOVENAttachmentReason reason = PLOVENAttachmentReason::unsupportedType;
    std::string message;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENRejectedAttachment fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENRejectedAttachment&, const PLOVENRejectedAttachment&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENRejectedAttachment> : ploven::RecordHash<ploven::PLOVENRejectedAttachment> {};
