#include "PLOVENFaldimere/BackupService/PLOVENDataBackupManifest.hpp"

namespace ploven {

Json PLOVENBackupSelection::toJSON(JSONForm) const {
    Json json = Json::object();
    json["notebooks"] = notebooks;
    json["history"] = history;
    json["archive"] = archive;
    return json;
}

PLOVENBackupSelection PLOVENBackupSelection::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {reader.required<bool>("notebooks"), reader.required<bool>("history"), reader.required<bool>("archive")};
}

Json PLOVENDataBackupManifest::toJSON() const {
    // Every fraction of a second too: a restore brings back the records as they were.
    constexpr JSONForm form = JSONForm::documentWithExactDates;
    Json json = Json::object();
    json["schemaVersion"] = schemaVersion;
    json["kind"] = kind;
    json["createdAt"] = encodeJSON(createdAt, form);
    json["selection"] = selection.toJSON();
    json["notebooks"] = encodeJSON(notebooks, form);
    json["folders"] = encodeJSON(folders, form);
    json["sessions"] = encodeJSON(sessions, form);
    json["files"] = encodeJSON(files, form);
    return json;
}

PLOVENDataBackupManifest PLOVENDataBackupManifest::fromJSON(const Json& json) {
    const JSONDecodingContext context{.path = {}, .form = JSONForm::document};
    const JSONObjectReader reader(json, context);
    PLOVENDataBackupManifest manifest;
    manifest.schemaVersion = reader.required<std::int64_t>("schemaVersion");
    manifest.kind = reader.required<std::string>("kind");
    manifest.createdAt = reader.required<Date>("createdAt");
    manifest.selection = reader.required<PLOVENBackupSelection>("selection");
    manifest.notebooks = reader.required<std::vector<PLOVENProject>>("notebooks");
    manifest.folders = reader.required<std::vector<PLOVENNotebookFolder>>("folders");
    manifest.sessions = reader.required<std::vector<PLOVENSession>>("sessions");
    manifest.files = reader.required<std::vector<PLOVENBackupFileRecord>>("files");
    return manifest;
}

}  // namespace ploven
