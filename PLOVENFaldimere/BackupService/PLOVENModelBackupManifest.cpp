/*
 * Converts the model-backup manifest to and from JSON through one constant table of keys and
 * members, used in both directions with the same document form.
 */
#include "PLOVENFaldimere/BackupService/PLOVENModelBackupManifest.hpp"

namespace ploven {

// A struct member missing from this table would be neither written nor read, and a renamed key
// would make existing manifests fail to decode, as every member is required.
constexpr auto plovenModelBackupManifestFields = jsonFields(
    jsonField("schemaVersion", &PLOVENModelBackupManifest::schemaVersion),
    jsonField("kind", &PLOVENModelBackupManifest::kind),
    jsonField("createdAt", &PLOVENModelBackupManifest::createdAt),
    jsonField("modelID", &PLOVENModelBackupManifest::modelID),
    jsonField("repository", &PLOVENModelBackupManifest::repository),
    jsonField("revision", &PLOVENModelBackupManifest::revision),
    jsonField("files", &PLOVENModelBackupManifest::files));

Json PLOVENModelBackupManifest::toJSON() const { return plovenModelBackupManifestFields.encode(*this, JSONForm::document); }

PLOVENModelBackupManifest PLOVENModelBackupManifest::fromJSON(const Json& json) {
    return plovenModelBackupManifestFields.decode(json, {.path = {}, .form = JSONForm::document});
}

}  // namespace ploven
