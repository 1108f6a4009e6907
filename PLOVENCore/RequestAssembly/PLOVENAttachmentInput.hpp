#pragma once

#include "PLOVENCore/Foundation/ByteBuffer.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <optional>
#include <string>

namespace ploven {

// One file offered for intake; its accepted or rejected record carries the same `id`.
struct PLOVENAttachmentInput {
    UUID id;
    // Its extension selects the format.
    std::string displayName;
    // Absent when the caller could not tell.
    std::optional<std::string> declaredMIMEType;
    Bytes data;

    void hash(Hasher& hasher) const { hasher.combine(id).combine(displayName).combine(declaredMIMEType).combine(data); }
    friend bool operator==(const PLOVENAttachmentInput&, const PLOVENAttachmentInput&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENAttachmentInput> : ploven::RecordHash<ploven::PLOVENAttachmentInput> {};
