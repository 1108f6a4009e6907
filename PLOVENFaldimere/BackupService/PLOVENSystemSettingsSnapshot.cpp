#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsSnapshot.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcut.hpp"
#include "PLOVENFaldimere/Workspace/CompanionCharacter.hpp"

#include <QChar>

#include <array>
#include <algorithm>
#include <cmath>
#include <set>

namespace ploven {

namespace {

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Control and format characters, as the platform's control-character set counts them.
bool holdsControlCharacter(std::string_view text) {
    const auto scalars = unicodeScalars(text);
    if (!scalars) return true;
    return std::any_of(scalars->begin(), scalars->end(), [](char32_t scalar) {
        const auto category = QChar::category(scalar);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
}

std::uint32_t unsigned32(const JSONObjectReader& reader, std::string_view key) {
    const std::uint64_t value = reader.required<std::uint64_t>(key);
    if (value > UINT32_MAX) reader.context().key(key).fail("expected an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(value);
}

float float32(const JSONObjectReader& reader, std::string_view key) {
    return static_cast<float>(reader.required<double>(key));
}

[[noreturn]] void refuse(std::string_view message) { throw PLOVENBackupError::invalidManifest(message); }

}  // namespace

// ---- The direct shortcut ----

Json PLOVENCompanionShortcutSnapshot::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("keyCode", std::uint64_t{keyCode}).set("modifiers", std::uint64_t{modifiers}).set("keyLabel", keyLabel).take();
}

PLOVENCompanionShortcutSnapshot PLOVENCompanionShortcutSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {unsigned32(reader, "keyCode"), unsigned32(reader, "modifiers"), reader.required<std::string>("keyLabel")};
}

// ---- The companion ----

void PLOVENCompanionSettingsSnapshot::validate() const {
    if (version != currentVersion || !isOneOf(sizeID, {"compact", "standard", "large"}) || voiceLocaleIdentifier.empty() ||
        characterCount(voiceLocaleIdentifier) > 100 || holdsControlCharacter(voiceLocaleIdentifier)) {
        refuse("The PLOVEN Companion settings are unsupported.");
    }
    if (plovenOutfitID && !isOneOf(*plovenOutfitID, {"original", "giftWrap", "tannenbaum"})) {
        refuse("The PLOVEN Companion outfit is unsupported.");
    }
    if (modelID.has_value() != modelRevision.has_value()) refuse("The PLOVEN Companion model requires an exact revision.");
    if (modelID) {
        if (!CompanionModelChoice{*modelID, *modelRevision}.isValid()) refuse("The PLOVEN Companion model identity is invalid.");
        if (modelChoiceInitialized == std::optional<bool>(false)) {
            refuse("An uninitialized Companion cannot already have a model choice.");
        }
    }
    if (directShortcut) {
        const CompanionShortcut shortcut{directShortcut->keyCode, directShortcut->modifiers, directShortcut->keyLabel};
        const CompanionShortcut sessions{CompanionShortcut::sessionKeyCode, CompanionShortcut::controlOptionC().modifiers, "S"};
        const auto sameKeys = [&](const CompanionShortcut& reserved) {
            return shortcut.keyCode == reserved.keyCode && shortcut.modifiers == reserved.modifiers;
        };
        if (!shortcut.isValid() || sameKeys(CompanionShortcut::controlOptionC()) || sameKeys(sessions)) {
            refuse("The PLOVEN direct shortcut is invalid or uses a reserved key.");
        }
    }
}

Json PLOVENCompanionSettingsSnapshot::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("version", version)
        .set("sizeID", sizeID)
        .set("animationsEnabled", animationsEnabled)
        .set("modelID", modelID)
        .set("modelRevision", modelRevision)
        .set("voiceProfileID", voiceProfileID)
        .set("voiceLocaleIdentifier", voiceLocaleIdentifier)
        .set("speaksVoiceReplies", speaksVoiceReplies)
        .set("showsVoiceChatTranscript", showsVoiceChatTranscript)
        .set("directShortcut", directShortcut)
        .set("modelChoiceInitialized", modelChoiceInitialized)
        .set("showsSidebarCompanion", showsSidebarCompanion)
        .set("plovenOutfitID", plovenOutfitID)
        .take();
}

PLOVENCompanionSettingsSnapshot PLOVENCompanionSettingsSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    PLOVENCompanionSettingsSnapshot snapshot;
    snapshot.version = reader.required<std::int64_t>("version");
    snapshot.sizeID = reader.required<std::string>("sizeID");
    snapshot.animationsEnabled = reader.required<bool>("animationsEnabled");
    snapshot.modelID = reader.optional<std::string>("modelID");
    snapshot.modelRevision = reader.optional<std::string>("modelRevision");
    snapshot.voiceProfileID = reader.optional<UUID>("voiceProfileID");
    snapshot.voiceLocaleIdentifier = reader.required<std::string>("voiceLocaleIdentifier");
    snapshot.speaksVoiceReplies = reader.required<bool>("speaksVoiceReplies");
    snapshot.showsVoiceChatTranscript = reader.required<bool>("showsVoiceChatTranscript");
    snapshot.directShortcut = reader.optional<PLOVENCompanionShortcutSnapshot>("directShortcut");
    snapshot.modelChoiceInitialized = reader.optional<bool>("modelChoiceInitialized");
    snapshot.showsSidebarCompanion = reader.optional<bool>("showsSidebarCompanion");
    snapshot.plovenOutfitID = reader.optional<std::string>("plovenOutfitID");
    return snapshot;
}

// ---- The system settings ----

bool PLOVENSystemSettingsSnapshot::isModelIdentifier(std::string_view text) {
    if (text.empty() || characterCount(text) > 128) return false;
    const auto scalars = unicodeScalars(text);
    if (!scalars) return false;
    return std::all_of(scalars->begin(), scalars->end(), [](char32_t scalar) {
        if (scalar == U'-' || scalar == U'.' || scalar == U'_') return true;
        const auto category = QChar::category(scalar);
        return QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing ||
               category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
    });
}

void PLOVENSystemSettingsSnapshot::validate() const {
    if (userFriendlyName && *userFriendlyName != PLOVENUserFriendlyName::normalized(userFriendlyName).value_or("")) {
        refuse("The User Friendly Name is invalid.");
    }
    if (launchDestinationID && !isOneOf(*launchDestinationID, {"companion", "sessionWindow"})) {
        refuse("The startup view is unsupported.");
    }
    if (companion) companion->validate();
    if (!isOneOf(appearance, {"System", "Light", "Dark"})) refuse("The appearance value is unsupported.");
    if (!isOneOf(interfaceSkinID, {"business-office", "hi-tech-space", "standard", "tech-dark", "tech-light"})) {
        refuse("The interface-skin identifier is unsupported.");
    }
    if (!isOneOf(fontSizeID, {"small", "standard", "large", "extra-large"})) refuse("The font-size identifier is unsupported.");
    if (localMemoryGiB < smallestLocalMemoryGiB || localMemoryGiB > largestLocalMemoryGiB) {
        refuse("The Local memory limit is outside the supported range.");
    }
    if (manualMaximumOutputTokens < 0 || manualMaximumOutputTokens > largestManualMaximumOutputTokens) {
        refuse("The manual output limit is outside the supported range.");
    }
    if (preferredModelID && !isModelIdentifier(*preferredModelID)) refuse("The preferred model identifier is invalid.");
    if (fallbackModelID && !isModelIdentifier(*fallbackModelID)) refuse("The fallback model identifier is invalid.");
    const std::set<std::string> distinct(disabledModelIDs.begin(), disabledModelIDs.end());
    if (distinct.size() != disabledModelIDs.size() || disabledModelIDs.size() > largestDisabledModelCount ||
        !std::all_of(disabledModelIDs.begin(), disabledModelIDs.end(), isModelIdentifier)) {
        refuse("The disabled model identifiers are invalid.");
    }
    // Comparisons with NaN are false, so a NaN fails each range; -0 compares equal to 0.
    const auto within = [](float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; };
    if (!within(readerRate, 0.1F, 1.0F) || !within(readerPitch, 0.5F, 2.0F) || !within(readerVolume, 0.0F, 1.0F)) {
        refuse("A Reader playback value is outside the supported range.");
    }
    try {
        ReaderVoiceProfilePolicy::validate(readerVoiceProfiles);
    } catch (const ReaderVoiceProfileError& error) {
        refuse("The saved Voice Profile collection is invalid: " + std::string(error.what()));
    }
}

Json PLOVENSystemSettingsSnapshot::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("appearance", appearance)
        .set("interfaceSkinID", interfaceSkinID)
        .set("fontSizeID", fontSizeID)
        .set("localMemoryGiB", localMemoryGiB)
        .set("manualMaximumOutputTokens", manualMaximumOutputTokens)
        .set("separatesModelReasoning", separatesModelReasoning)
        .set("nemotronThinkingEnabled", nemotronThinkingEnabled)
        .set("reasoningPanelExpanded", reasoningPanelExpanded)
        .set("includeReasoningInExports", includeReasoningInExports)
        .set("retainRawModelStreamForDiagnostics", retainRawModelStreamForDiagnostics)
        .set("readerVoiceIdentifier", readerVoiceIdentifier)
        .set("readerRate", static_cast<double>(readerRate))
        .set("readerPitch", static_cast<double>(readerPitch))
        .set("readerVolume", static_cast<double>(readerVolume))
        .set("readerVoiceProfiles", readerVoiceProfiles)
        .set("automaticallyResumesInterruptedDownloads", automaticallyResumesInterruptedDownloads)
        .set("automaticModelCaching", automaticModelCaching)
        .set("preferredModelID", preferredModelID)
        .set("fallbackModelID", fallbackModelID)
        .set("disabledModelIDs", disabledModelIDs)
        .set("launchDestinationID", launchDestinationID)
        .set("userFriendlyName", userFriendlyName)
        .set("companion", companion)
        .take();
}

PLOVENSystemSettingsSnapshot PLOVENSystemSettingsSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    PLOVENSystemSettingsSnapshot snapshot;
    snapshot.appearance = reader.required<std::string>("appearance");
    snapshot.interfaceSkinID = reader.optional<std::string>("interfaceSkinID").value_or("standard");
    snapshot.fontSizeID = reader.optional<std::string>("fontSizeID").value_or("standard");
    snapshot.localMemoryGiB = reader.required<std::int64_t>("localMemoryGiB");
    snapshot.manualMaximumOutputTokens = reader.required<std::int64_t>("manualMaximumOutputTokens");
    snapshot.separatesModelReasoning = reader.required<bool>("separatesModelReasoning");
    snapshot.nemotronThinkingEnabled = reader.optional<bool>("nemotronThinkingEnabled");
    snapshot.reasoningPanelExpanded = reader.required<bool>("reasoningPanelExpanded");
    snapshot.includeReasoningInExports = reader.required<bool>("includeReasoningInExports");
    snapshot.retainRawModelStreamForDiagnostics = reader.required<bool>("retainRawModelStreamForDiagnostics");
    snapshot.readerVoiceIdentifier = reader.required<std::string>("readerVoiceIdentifier");
    snapshot.readerRate = float32(reader, "readerRate");
    snapshot.readerPitch = float32(reader, "readerPitch");
    snapshot.readerVolume = float32(reader, "readerVolume");
    snapshot.readerVoiceProfiles = reader.listOrEmpty<ReaderVoiceProfile>("readerVoiceProfiles");
    snapshot.automaticallyResumesInterruptedDownloads = reader.required<bool>("automaticallyResumesInterruptedDownloads");
    snapshot.automaticModelCaching = reader.optional<bool>("automaticModelCaching").value_or(true);
    snapshot.preferredModelID = reader.optional<std::string>("preferredModelID");
    snapshot.fallbackModelID = reader.optional<std::string>("fallbackModelID");
    snapshot.disabledModelIDs = reader.listOrEmpty<std::string>("disabledModelIDs");
    snapshot.launchDestinationID = reader.optional<std::string>("launchDestinationID");
    snapshot.userFriendlyName = reader.optional<std::string>("userFriendlyName");
    snapshot.companion = reader.optional<PLOVENCompanionSettingsSnapshot>("companion");
    return snapshot;
}

}  // namespace ploven
