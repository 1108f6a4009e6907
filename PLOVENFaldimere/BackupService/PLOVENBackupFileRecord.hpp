#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ploven {

// One payload file of a backup manifest: its "/"-separated path below the archive's root folder,
// its size and its SHA-256 (64 lower-case hexadecimal digits).
struct PLOVENBackupFileRecord {
    std::string relativePath;
    std::uint64_t byteCount = 0;
    std::string sha256;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    // All three keys are required; "byteCount" is a whole number within 64 bits.
    static PLOVENBackupFileRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});
    // Ascending by path, compared byte by byte (UTF-8 keeps the order of code points).
    static void sort(std::vector<PLOVENBackupFileRecord>& records);

    friend bool operator==(const PLOVENBackupFileRecord&, const PLOVENBackupFileRecord&) = default;
};

}  // namespace ploven
