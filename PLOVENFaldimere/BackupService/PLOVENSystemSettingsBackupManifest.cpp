#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsBackupManifest.hpp"

namespace ploven {

Json PLOVENSystemSettingsBackupManifest::toJSON() const {
    constexpr JSONForm form = JSONForm::document;
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("kind", kind)
        .set("createdAt", createdAt)
        .set("files", files)
        .take();
}

PLOVENSystemSettingsBackupManifest PLOVENSystemSettingsBackupManifest::fromJSON(const Json& json) {
    const JSONObjectReader reader(json, {.path = {}, .form = JSONForm::document});
    PLOVENSystemSettingsBackupManifest manifest;
    manifest.schemaVersion = reader.required<std::int64_t>("schemaVersion");
    manifest.kind = reader.required<std::string>("kind");
    manifest.createdAt = reader.required<Date>("createdAt");
    manifest.files = reader.required<std::vector<PLOVENBackupFileRecord>>("files");
    return manifest;
}

}  // namespace ploven
