#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"

namespace ploven {

Json ManagedModelInstallationRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("modelID", modelID)
        .set("repository", repository)
        .set("revision", revision)
        .set("installedAtUTC", installedAtUTC)
        .take();
}

ManagedModelInstallationRecord ManagedModelInstallationRecord::fromJSON(const Json& json,
                                                                        const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return ManagedModelInstallationRecord{
        .schemaVersion = reader.required<std::int64_t>("schemaVersion"),
        .modelID = reader.required<std::string>("modelID"),
        .repository = reader.required<std::string>("repository"),
        .revision = reader.required<std::string>("revision"),
        .installedAtUTC = reader.required<std::string>("installedAtUTC"),
    };
}

void ManagedModelInstallationRecord::write(const std::filesystem::path& folder) const {
    writeFileAtomically(folder / fileName, documentText(toJSON()));
}

}  // namespace ploven
