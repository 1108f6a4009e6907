/*
 * Converts a managed model folder's installation record to and from JSON and writes it under its
 * fixed file name. ManagedModelLifecycle reads it back to confirm what the folder holds before
 * removing it.
 */
#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"

namespace ploven {

// These keys are the format on disk: with one renamed, records already written would no longer
// decode, and removal would answer `installationRecordMissing` for their folders.
constexpr auto managedModelInstallationRecordFields = jsonFields(
    jsonField("schemaVersion", &ManagedModelInstallationRecord::schemaVersion),
    jsonField("modelID", &ManagedModelInstallationRecord::modelID),
    jsonField("repository", &ManagedModelInstallationRecord::repository),
    jsonField("revision", &ManagedModelInstallationRecord::revision),
    jsonField("installedAtUTC", &ManagedModelInstallationRecord::installedAtUTC));

Json ManagedModelInstallationRecord::toJSON(JSONForm form) const {
    return managedModelInstallationRecordFields.encode(*this, form);
}

ManagedModelInstallationRecord ManagedModelInstallationRecord::fromJSON(const Json& json,
                                                                        const JSONDecodingContext& context) {
    return managedModelInstallationRecordFields.decode(json, context);
}

void ManagedModelInstallationRecord::write(const std::filesystem::path& folder) const {
    writeFileAtomically(folder / fileName, documentText(toJSON()));
}

}  // namespace ploven
