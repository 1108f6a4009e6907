#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"
#include "PLOVENCore/SessionData/PLOVENProject.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupFileRecord.hpp"

#include <filesystem>
#include <vector>

namespace ploven {

// What a data backup or a clearing of local data covers: every notebook with its folders, the
// sessions that are not archived, the archived ones.
struct PLOVENBackupSelection {
    bool notebooks = true;
    bool history = true;
    bool archive = true;

    bool isEmpty() const { return !notebooks && !history && !archive; }
    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENBackupSelection fromJSON(const Json& json, const JSONDecodingContext& context = {});
    friend bool operator==(const PLOVENBackupSelection&, const PLOVENBackupSelection&) = default;
};

struct PLOVENDataBackupManifest {
    static constexpr std::int64_t currentSchemaVersion = 1;
    static constexpr std::string_view dataBackupKind = "PLOVEN_DATA_BACKUP";

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string kind{dataBackupKind};
    Date createdAt;
    PLOVENBackupSelection selection;
    std::vector<PLOVENProject> notebooks;
    std::vector<PLOVENNotebookFolder> folders;
    std::vector<PLOVENSession> sessions;
    std::vector<PLOVENBackupFileRecord> files;

    Json toJSON() const;
    // Every member is required; others are ignored.
    static PLOVENDataBackupManifest fromJSON(const Json& json);
    friend bool operator==(const PLOVENDataBackupManifest&, const PLOVENDataBackupManifest&) = default;
};

// An extracted data backup that passed every check. The holder removes `temporaryDirectory`.
struct PLOVENValidatedDataBackup {
    std::filesystem::path temporaryDirectory;
    std::filesystem::path payloadRoot;
    PLOVENDataBackupManifest manifest;
};

}  // namespace ploven
