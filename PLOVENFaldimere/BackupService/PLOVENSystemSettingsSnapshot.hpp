#pragma once

// The system-wide settings a System Settings backup carries ("Settings/settings.json"), with the
// companion's settings and its direct shortcut nested in it. Plain values: capturing them from the
// live stores and applying them again is the settings window's (SystemSettingsTransfer). Decoding
// ignores unknown members and throws JSONDecodingError for a missing required member or one of the
// wrong kind; `validate()` throws PLOVENBackupError (invalidManifest) with the first rule broken.

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoiceProfile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// A direct shortcut in the stored form of CompanionShortcut: key codes of CompanionKeyTable, modifier
// bits 1 Command (Super), 2 Option (Alt), 4 Control, 8 Shift.
struct PLOVENCompanionShortcutSnapshot {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    std::string keyLabel;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENCompanionShortcutSnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});
    friend bool operator==(const PLOVENCompanionShortcutSnapshot&, const PLOVENCompanionShortcutSnapshot&) = default;
};

// The settings of the companion character "ploven".
struct PLOVENCompanionSettingsSnapshot {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    std::string sizeID = "standard";
    bool animationsEnabled = true;
    // Written together or not at all: the model choice is an id with its revision.
    std::optional<std::string> modelID;
    std::optional<std::string> modelRevision;
    std::optional<UUID> voiceProfileID;
    std::string voiceLocaleIdentifier;
    bool speaksVoiceReplies = true;
    bool showsVoiceChatTranscript = true;
    std::optional<PLOVENCompanionShortcutSnapshot> directShortcut;
    std::optional<bool> modelChoiceInitialized;
    std::optional<bool> showsSidebarCompanion;
    std::optional<std::string> plovenOutfitID;

    void validate() const;
    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENCompanionSettingsSnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});
    friend bool operator==(const PLOVENCompanionSettingsSnapshot&, const PLOVENCompanionSettingsSnapshot&) = default;
};

struct PLOVENSystemSettingsSnapshot {
    // "System", "Light" or "Dark"; checked, never applied.
    std::string appearance = "Light";
    std::string interfaceSkinID = "standard";
    std::string fontSizeID = "standard";
    std::int64_t localMemoryGiB = 4;
    std::int64_t manualMaximumOutputTokens = 0;
    bool separatesModelReasoning = false;
    std::optional<bool> nemotronThinkingEnabled;
    bool reasoningPanelExpanded = false;
    bool includeReasoningInExports = false;
    bool retainRawModelStreamForDiagnostics = false;
    std::string readerVoiceIdentifier;
    float readerRate = 0.5F;
    float readerPitch = 1.0F;
    float readerVolume = 1.0F;
    std::vector<ReaderVoiceProfile> readerVoiceProfiles;
    bool automaticallyResumesInterruptedDownloads = true;
    bool automaticModelCaching = true;
    std::optional<std::string> preferredModelID;
    std::optional<std::string> fallbackModelID;
    std::vector<std::string> disabledModelIDs;
    std::optional<std::string> launchDestinationID;
    std::optional<std::string> userFriendlyName;
    std::optional<PLOVENCompanionSettingsSnapshot> companion;

    // The bounds of what a snapshot may hold; a budget of 3 GiB is applied as the 4 GiB minimum.
    static constexpr std::int64_t smallestLocalMemoryGiB = 3;
    static constexpr std::int64_t largestLocalMemoryGiB = 1024;
    static constexpr std::int64_t largestManualMaximumOutputTokens = 262144;
    static constexpr std::size_t largestDisabledModelCount = 128;

    void validate() const;
    // Every member but the six optional ones, which are left out when empty.
    Json toJSON(JSONForm form = JSONForm::plain) const;
    // Absent optional members take their defaults: skin and font size "standard", caching on, no
    // voice profiles and no disabled models.
    static PLOVENSystemSettingsSnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});
    friend bool operator==(const PLOVENSystemSettingsSnapshot&, const PLOVENSystemSettingsSnapshot&) = default;

    // A curated model id: 1 to 128 characters, each scalar a letter, mark or digit of any script or
    // one of "-", "." and "_".
    static bool isModelIdentifier(std::string_view text);
};

}  // namespace ploven
