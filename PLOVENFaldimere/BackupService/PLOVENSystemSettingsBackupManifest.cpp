/*
 * Converts the System Settings manifest to and from JSON through one constant table shared by both
 * directions. Decoding accepts any version number and kind; readSystemSettingsArchive is what
 * refuses unsupported ones.
 */
#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsBackupManifest.hpp"

namespace ploven {

// The keys are the same for every schema version, so the version can be read before anything is
// known about the settings file.
constexpr auto plovenSystemSettingsBackupManifestFields = jsonFields(
    jsonField("schemaVersion", &PLOVENSystemSettingsBackupManifest::schemaVersion),
    jsonField("kind", &PLOVENSystemSettingsBackupManifest::kind),
    jsonField("createdAt", &PLOVENSystemSettingsBackupManifest::createdAt),
    jsonField("files", &PLOVENSystemSettingsBackupManifest::files));

Json PLOVENSystemSettingsBackupManifest::toJSON() const {
    return plovenSystemSettingsBackupManifestFields.encode(*this, JSONForm::document);
}

PLOVENSystemSettingsBackupManifest PLOVENSystemSettingsBackupManifest::fromJSON(const Json& json) {
    return plovenSystemSettingsBackupManifestFields.decode(json, {.path = {}, .form = JSONForm::document});
}

}  // namespace ploven
