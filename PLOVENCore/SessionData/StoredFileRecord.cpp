#include "PLOVENCore/SessionData/StoredFileRecord.hpp"

namespace ploven {

constexpr auto storedFileRecordFields = jsonFields(
    jsonField("relativePath", &StoredFileRecord::relativePath),
    jsonField("byteCount", &StoredFileRecord::byteCount),
    jsonField("sha256", &StoredFileRecord::sha256));

void StoredFileRecord::hash(Hasher& hasher) const { storedFileRecordFields.hash(*this, hasher); }

Json StoredFileRecord::toJSON(JSONForm form) const {
    return storedFileRecordFields.encode(*this, form);
}

StoredFileRecord StoredFileRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return storedFileRecordFields.decode(json, context);
}

}  // namespace ploven
