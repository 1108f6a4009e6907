#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupFileRecord.hpp"

#include <filesystem>
#include <vector>

namespace ploven {

// The manifest of one installed model revision's backup; its files lie under "Model/".
struct PLOVENModelBackupManifest {
    static constexpr std::int64_t currentSchemaVersion = 1;
    static constexpr std::string_view modelBackupKind = "PLOVEN_MODEL_BACKUP";

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string kind{modelBackupKind};
    Date createdAt;
    std::string modelID;
    std::string repository;
    std::string revision;
    std::vector<PLOVENBackupFileRecord> files;

    Json toJSON() const;
    // Every member is required; others are ignored.
    static PLOVENModelBackupManifest fromJSON(const Json& json);
    friend bool operator==(const PLOVENModelBackupManifest&, const PLOVENModelBackupManifest&) = default;
};

// An extracted model backup that passed every check. The holder removes `temporaryDirectory`.
struct PLOVENValidatedModelBackup {
    std::filesystem::path temporaryDirectory;
    std::filesystem::path modelDirectory;
    PLOVENModelBackupManifest manifest;
};

}  // namespace ploven
