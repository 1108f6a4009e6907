#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupFileRecord.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsSnapshot.hpp"

#include <filesystem>
#include <vector>

namespace ploven {

// The manifest of a System Settings backup, whose one payload file is "Settings/settings.json".
// Versions 6 and later require more of the settings file (the skin, the font size, the disabled
// models); the writer writes the latest.
struct PLOVENSystemSettingsBackupManifest {
    static constexpr std::int64_t currentSchemaVersion = 9;
    static constexpr std::int64_t oldestSchemaVersion = 1;
    static constexpr std::string_view systemSettingsBackupKind = "PLOVEN_SYSTEM_SETTINGS_BACKUP";
    static constexpr std::string_view settingsFilePath = "Settings/settings.json";

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string kind{systemSettingsBackupKind};
    Date createdAt;
    std::vector<PLOVENBackupFileRecord> files;

    static bool isSupportedSchemaVersion(std::int64_t version) {
        return version >= oldestSchemaVersion && version <= currentSchemaVersion;
    }
    Json toJSON() const;
    // Every member is required; others are ignored.
    static PLOVENSystemSettingsBackupManifest fromJSON(const Json& json);
    friend bool operator==(const PLOVENSystemSettingsBackupManifest&, const PLOVENSystemSettingsBackupManifest&) = default;
};

// An extracted System Settings backup that passed every check. The holder removes `temporaryDirectory`.
struct PLOVENValidatedSystemSettingsBackup {
    std::filesystem::path temporaryDirectory;
    PLOVENSystemSettingsSnapshot snapshot;
    PLOVENSystemSettingsBackupManifest manifest;
};

}  // namespace ploven
