/*
 * Converts the data-backup manifest and its selection to and from JSON through two constant tables
 * that pair each JSON key with a struct member. Encoding and decoding of a type share one table,
 * so a member added to a struct stays out of the archive until it is listed here too.
 */
#include "PLOVENFaldimere/BackupService/PLOVENDataBackupManifest.hpp"

namespace ploven {

constexpr auto plovenBackupSelectionFields = jsonFields(jsonField("notebooks", &PLOVENBackupSelection::notebooks),
                                                      jsonField("history", &PLOVENBackupSelection::history),
                                                      jsonField("archive", &PLOVENBackupSelection::archive));

Json PLOVENBackupSelection::toJSON(JSONForm form) const { return plovenBackupSelectionFields.encode(*this, form); }

PLOVENBackupSelection PLOVENBackupSelection::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenBackupSelectionFields.decode(json, context);
}

// The keys are part of the archive format: since decoding requires every member, renaming a key or
// adding a field makes existing manifests unreadable under the same schema version.
constexpr auto plovenDataBackupManifestFields = jsonFields(
    jsonField("schemaVersion", &PLOVENDataBackupManifest::schemaVersion),
    jsonField("kind", &PLOVENDataBackupManifest::kind),
    jsonField("createdAt", &PLOVENDataBackupManifest::createdAt),
    jsonField("selection", &PLOVENDataBackupManifest::selection),
    jsonField("notebooks", &PLOVENDataBackupManifest::notebooks),
    jsonField("folders", &PLOVENDataBackupManifest::folders),
    jsonField("sessions", &PLOVENDataBackupManifest::sessions),
    jsonField("files", &PLOVENDataBackupManifest::files));

// Every fraction of a second too: a restore brings back the records as they were.
Json PLOVENDataBackupManifest::toJSON() const {
    return plovenDataBackupManifestFields.encode(*this, JSONForm::documentWithExactDates);
}

PLOVENDataBackupManifest PLOVENDataBackupManifest::fromJSON(const Json& json) {
    // Reading takes the plain document form although writing uses the exact-dates form.
    return plovenDataBackupManifestFields.decode(json, {.path = {}, .form = JSONForm::document});
}

}  // namespace ploven
