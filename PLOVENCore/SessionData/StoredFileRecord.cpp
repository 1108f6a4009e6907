#include "PLOVENCore/SessionData/StoredFileRecord.hpp"

namespace ploven {

Json StoredFileRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("relativePath", relativePath).set("byteCount", byteCount).set("sha256", sha256).take();
}

StoredFileRecord StoredFileRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return StoredFileRecord{
        .relativePath = reader.required<std::string>("relativePath"),
        .byteCount = reader.required<std::int64_t>("byteCount"),
        .sha256 = reader.required<std::string>("sha256"),
    };
}

}  // namespace ploven
