#include "PLOVENFaldimere/BackupService/PLOVENModelBackupManifest.hpp"

namespace ploven {

Json PLOVENModelBackupManifest::toJSON() const {
    Json json = Json::object();
    json["schemaVersion"] = schemaVersion;
    json["kind"] = kind;
    json["createdAt"] = encodeJSON(createdAt, JSONForm::document);
    json["modelID"] = modelID;
    json["repository"] = repository;
    json["revision"] = revision;
    json["files"] = encodeJSON(files);
    return json;
}

PLOVENModelBackupManifest PLOVENModelBackupManifest::fromJSON(const Json& json) {
    const JSONObjectReader reader(json, {.path = {}, .form = JSONForm::document});
    PLOVENModelBackupManifest manifest;
    manifest.schemaVersion = reader.required<std::int64_t>("schemaVersion");
    manifest.kind = reader.required<std::string>("kind");
    manifest.createdAt = reader.required<Date>("createdAt");
    manifest.modelID = reader.required<std::string>("modelID");
    manifest.repository = reader.required<std::string>("repository");
    manifest.revision = reader.required<std::string>("revision");
    manifest.files = reader.required<std::vector<PLOVENBackupFileRecord>>("files");
    return manifest;
}

}  // namespace ploven
