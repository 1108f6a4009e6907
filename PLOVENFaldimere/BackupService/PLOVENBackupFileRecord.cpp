/*
 * Turns one file record into a JSON object and back, and puts records in path order; reading
 * checks that all keys are present before it checks any type.
 */
#include "PLOVENFaldimere/BackupService/PLOVENBackupFileRecord.hpp"

#include <algorithm>

namespace ploven {

Json PLOVENBackupFileRecord::toJSON(JSONForm) const {
    Json json = Json::object();
    json["relativePath"] = relativePath;
    json["byteCount"] = byteCount;
    json["sha256"] = sha256;
    return json;
}

// Relies on context.fail not returning: the lookup below dereferences its result right after a
// missing key.
PLOVENBackupFileRecord PLOVENBackupFileRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    if (!json.is_object()) context.fail("expected an object");
    const auto member = [&](std::string_view key) -> const Json& {
        const auto found = json.find(std::string(key));
        if (found == json.end()) context.key(key).fail("is missing");
        return *found;
    };
    const Json& path = member("relativePath");
    const Json& count = member("byteCount");
    const Json& digest = member("sha256");
    if (!path.is_string()) context.key("relativePath").fail("expected a string");
    // A parsed 5 passes; -1, 5.0 and a number too large for 64 bits do not count as unsigned.
    if (!count.is_number_unsigned()) context.key("byteCount").fail("expected a non-negative whole number");
    if (!digest.is_string()) context.key("sha256").fail("expected a string");
    return {path.get<std::string>(), count.get<std::uint64_t>(), digest.get<std::string>()};
}

// Byte order puts "B" before "a"; the order of records with equal paths is not fixed.
void PLOVENBackupFileRecord::sort(std::vector<PLOVENBackupFileRecord>& records) {
    std::ranges::sort(records, {}, &PLOVENBackupFileRecord::relativePath);
}

}  // namespace ploven
