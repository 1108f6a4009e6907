#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <string>

namespace ploven {

// What `AtomicFileStore::write` stored: the caller's relative path, the size and the SHA-256.
struct StoredFileRecord {
    std::string relativePath;
    std::int64_t byteCount = 0;
    std::string sha256;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static StoredFileRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const StoredFileRecord&, const StoredFileRecord&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::StoredFileRecord> : ploven::RecordHash<ploven::StoredFileRecord> {};
