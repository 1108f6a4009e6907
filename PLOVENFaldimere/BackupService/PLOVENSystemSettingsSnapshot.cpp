/*
 * Converts the settings snapshot and its nested companion and shortcut parts to and from JSON, and
 * checks their values. Decoding settles types and fills some missing members with defaults, while
 * ranges, allowed words and combinations are left to validate(), so a decoded snapshot has to be
 * validated before it is used. Validating the system settings also validates the companion, which
 * in turn checks its shortcut. The first rule broken throws an invalid-manifest error; no value is
 * corrected or clamped.
 */
#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsSnapshot.hpp"

#include "PLOVENCore/Foundation/JSONFloatCoding.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"

#include <QChar>

#include <array>
#include <algorithm>
#include <cmath>
#include <set>

namespace ploven {

namespace {

// Compares exactly, so "Dark" is an allowed appearance and "dark" is not.
bool isOneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Control and format characters, as the platform's control-character set counts them.
bool holdsControlCharacter(std::string_view text) {
    const auto scalars = unicodeScalars(text);
    // Text that cannot be split into Unicode scalars counts as holding a control character, so the
    // caller refuses it.
    if (!scalars) return true;
    return std::any_of(scalars->begin(), scalars->end(), [](char32_t scalar) {
        const auto category = QChar::category(scalar);
        // Format characters are invisible ones such as the zero-width joiner, U+200D.
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
}

// A key code or modifier mask: a 32-bit word, written as the number it holds.
struct ShortcutWordCoder {
    static Json encode(std::uint32_t value, JSONForm form) { return JSONCoder<std::uint64_t>::encode(value, form); }
    static std::uint32_t decode(const Json& value, const JSONDecodingContext& context) {
        const std::uint64_t wide = JSONCoder<std::uint64_t>::decode(value, context);
        // Without this check the cast would drop the high bits: 4294967295 is the largest value
        // accepted, and 4294967296 would turn into 0.
        if (wide > UINT32_MAX) context.fail("expected an unsigned 32-bit integer");
        return static_cast<std::uint32_t>(wide);
    }
};

// Marked as not returning, so the checks below can rely on every condition they have passed.
[[noreturn]] void refuse(std::string_view message) { throw PLOVENBackupError::invalidManifest(message); }

}  // namespace

// ---- The direct shortcut ----

constexpr auto plovenCompanionShortcutSnapshotFields =
    jsonFields(jsonCodedField<ShortcutWordCoder>("keyCode", &PLOVENCompanionShortcutSnapshot::keyCode),
               jsonCodedField<ShortcutWordCoder>("modifiers", &PLOVENCompanionShortcutSnapshot::modifiers),
               jsonField("keyLabel", &PLOVENCompanionShortcutSnapshot::keyLabel));

Json PLOVENCompanionShortcutSnapshot::toJSON(JSONForm form) const {
    return plovenCompanionShortcutSnapshotFields.encode(*this, form);
}

// Checks no more than the types and the 32-bit range. Whether the keys form a usable shortcut is
// decided in the companion's validate().
PLOVENCompanionShortcutSnapshot PLOVENCompanionShortcutSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenCompanionShortcutSnapshotFields.decode(json, context);
}

// ---- The companion ----

void PLOVENCompanionSettingsSnapshot::validate() const {
    // The version must match exactly; unlike the manifest's schema version, no older one is
    // accepted. A locale identifier of 100 characters still passes, one of 101 does not.
    if (version != currentVersion || !isOneOf(sizeID, {"compact", "standard", "large"}) || voiceLocaleIdentifier.empty() ||
        characterCount(voiceLocaleIdentifier) > 100 || holdsControlCharacter(voiceLocaleIdentifier)) {
        refuse("The PLOVEN Companion settings are unsupported.");
    }
    // A missing outfit is valid; a present one must be in the list.
    if (plovenOutfitID && !isOneOf(*plovenOutfitID, {"original", "giftWrap", "tannenbaum"})) {
        refuse("The PLOVEN Companion outfit is unsupported.");
    }
    // Both or neither: a model without a revision is refused, and so is a revision without a
    // model.
    if (modelID.has_value() != modelRevision.has_value()) refuse("The PLOVEN Companion model requires an exact revision.");
    if (modelID) {
        // The check above guarantees that modelRevision holds a value here.
        if (!CompanionModelChoice{*modelID, *modelRevision}.isValid()) refuse("The PLOVEN Companion model identity is invalid.");
        // Three states matter: true and missing both go with a chosen model, and an explicit false
        // does not. Testing the optional for mere truth would refuse a snapshot that lacks the
        // member.
        if (modelChoiceInitialized == std::optional<bool>(false)) {
            refuse("An uninitialized Companion cannot already have a model choice.");
        }
    }
    if (directShortcut) {
        const CompanionShortcut shortcut{directShortcut->keyCode, directShortcut->modifiers, directShortcut->keyLabel};
        // The second reserved shortcut, built from the session key and the modifiers of
        // controlOptionC. Its label plays no part in the comparison below.
        const CompanionShortcut sessions{CompanionShortcut::sessionKeyCode, CompanionShortcut::controlOptionC().modifiers, "S"};
        // Labels are left out, so a reserved combination is refused whatever label it carries. The
        // same key with other modifiers is not reserved.
        const auto sameKeys = [&](const CompanionShortcut& reserved) {
            return shortcut.keyCode == reserved.keyCode && shortcut.modifiers == reserved.modifiers;
        };
        // The shortcut must be valid in itself and differ from both reserved ones.
        if (!shortcut.isValid() || sameKeys(CompanionShortcut::controlOptionC()) || sameKeys(sessions)) {
            refuse("The PLOVEN direct shortcut is invalid or uses a reserved key.");
        }
    }
}

// A new companion setting needs a line here to be saved at all, and a check in validate() if not
// every value of its type is allowed.
constexpr auto plovenCompanionSettingsSnapshotFields = jsonFields(
    jsonField("version", &PLOVENCompanionSettingsSnapshot::version),
    jsonField("sizeID", &PLOVENCompanionSettingsSnapshot::sizeID),
    jsonField("animationsEnabled", &PLOVENCompanionSettingsSnapshot::animationsEnabled),
    jsonField("modelID", &PLOVENCompanionSettingsSnapshot::modelID),
    jsonField("modelRevision", &PLOVENCompanionSettingsSnapshot::modelRevision),
    jsonField("voiceProfileID", &PLOVENCompanionSettingsSnapshot::voiceProfileID),
    jsonField("voiceLocaleIdentifier", &PLOVENCompanionSettingsSnapshot::voiceLocaleIdentifier),
    jsonField("speaksVoiceReplies", &PLOVENCompanionSettingsSnapshot::speaksVoiceReplies),
    jsonField("showsVoiceChatTranscript", &PLOVENCompanionSettingsSnapshot::showsVoiceChatTranscript),
    jsonField("directShortcut", &PLOVENCompanionSettingsSnapshot::directShortcut),
    jsonField("modelChoiceInitialized", &PLOVENCompanionSettingsSnapshot::modelChoiceInitialized),
    jsonField("showsSidebarCompanion", &PLOVENCompanionSettingsSnapshot::showsSidebarCompanion),
    jsonField("plovenOutfitID", &PLOVENCompanionSettingsSnapshot::plovenOutfitID));

Json PLOVENCompanionSettingsSnapshot::toJSON(JSONForm form) const {
    return plovenCompanionSettingsSnapshotFields.encode(*this, form);
}

PLOVENCompanionSettingsSnapshot PLOVENCompanionSettingsSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenCompanionSettingsSnapshotFields.decode(json, context);
}

// ---- The system settings ----

bool PLOVENSystemSettingsSnapshot::isModelIdentifier(std::string_view text) {
    // An identifier has 1 to 128 characters.
    if (text.empty() || characterCount(text) > 128) return false;
    const auto scalars = unicodeScalars(text);
    if (!scalars) return false;
    return std::all_of(scalars->begin(), scalars->end(), [](char32_t scalar) {
        // Besides letters and digits these three signs are allowed. A space or a slash is not, so
        // "model-1.5_b" passes and "group/model" fails.
        if (scalar == U'-' || scalar == U'.' || scalar == U'_') return true;
        const auto category = QChar::category(scalar);
        // Combining marks are accepted because an accented letter may be stored as two scalars:
        // "e" followed by U+0301 passes like the single letter "é".
        return QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing ||
               category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
    });
}

void PLOVENSystemSettingsSnapshot::validate() const {
    // The name must already be in its normalized form; it is compared, not rewritten. If
    // normalizing yields no value, the comparison is with an empty string, so any name that is not
    // empty is refused.
    if (userFriendlyName && *userFriendlyName != PLOVENUserFriendlyName::normalized(userFriendlyName).value_or("")) {
        refuse("The User Friendly Name is invalid.");
    }
    if (launchDestinationID && !isOneOf(*launchDestinationID, {"companion", "sessionWindow"})) {
        refuse("The startup view is unsupported.");
    }
    // A snapshot without companion settings is valid.
    if (companion) companion->validate();
    if (!isOneOf(appearance, {"System", "Light", "Dark"})) refuse("The appearance value is unsupported.");
    if (!isOneOf(interfaceSkinID, {"business-office", "hi-tech-space", "standard", "tech-dark", "tech-light"})) {
        refuse("The interface-skin identifier is unsupported.");
    }
    if (!isOneOf(fontSizeID, {"small", "standard", "large", "extra-large"})) refuse("The font-size identifier is unsupported.");
    // Both limits are themselves allowed values.
    if (localMemoryGiB < smallestLocalMemoryGiB || localMemoryGiB > largestLocalMemoryGiB) {
        refuse("The Local memory limit is outside the supported range.");
    }
    // Zero is allowed, and so is the largest value.
    if (manualMaximumOutputTokens < 0 || manualMaximumOutputTokens > largestManualMaximumOutputTokens) {
        refuse("The manual output limit is outside the supported range.");
    }
    if (preferredModelID && !isModelIdentifier(*preferredModelID)) refuse("The preferred model identifier is invalid.");
    if (fallbackModelID && !isModelIdentifier(*fallbackModelID)) refuse("The fallback model identifier is invalid.");
    // The set drops duplicates, so a repeated identifier shows as a difference in size: "a", "b",
    // "a" gives 2 against 3.
    const std::set<std::string> distinct(disabledModelIDs.begin(), disabledModelIDs.end());
    if (distinct.size() != disabledModelIDs.size() || disabledModelIDs.size() > largestDisabledModelCount ||
        !std::all_of(disabledModelIDs.begin(), disabledModelIDs.end(), isModelIdentifier)) {
        refuse("The disabled model identifiers are invalid.");
    }
    // Comparisons with NaN are false, so a NaN fails each range; -0 compares equal to 0.
    const auto within = [](float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; };
    // The limits are float literals like the values, so a rate of exactly 0.1F meets the lower
    // limit. Infinity is refused along with NaN.
    if (!within(readerRate, 0.1F, 1.0F) || !within(readerPitch, 0.5F, 2.0F) || !within(readerVolume, 0.0F, 1.0F)) {
        refuse("A Reader playback value is outside the supported range.");
    }
    // Translates the voice-profile error into the error type of the other checks, keeping its
    // text, so callers have one kind of refusal to handle.
    try {
        ReaderVoiceProfilePolicy::validate(readerVoiceProfiles);
    } catch (const ReaderVoiceProfileError& error) {
        refuse("The saved Voice Profile collection is invalid: " + std::string(error.what()));
    }
}

// A third argument is the value taken when the key is missing, which lets settings files from
// before that member still decode: no "interfaceSkinID" gives "standard". Such a default has to
// remain among the values that validate() allows, or every older backup would be refused.
constexpr auto plovenSystemSettingsSnapshotFields = jsonFields(
    jsonField("appearance", &PLOVENSystemSettingsSnapshot::appearance),
    jsonField("interfaceSkinID", &PLOVENSystemSettingsSnapshot::interfaceSkinID, "standard"),
    jsonField("fontSizeID", &PLOVENSystemSettingsSnapshot::fontSizeID, "standard"),
    jsonField("localMemoryGiB", &PLOVENSystemSettingsSnapshot::localMemoryGiB),
    jsonField("manualMaximumOutputTokens", &PLOVENSystemSettingsSnapshot::manualMaximumOutputTokens),
    jsonField("separatesModelReasoning", &PLOVENSystemSettingsSnapshot::separatesModelReasoning),
    jsonField("nemotronThinkingEnabled", &PLOVENSystemSettingsSnapshot::nemotronThinkingEnabled),
    jsonField("reasoningPanelExpanded", &PLOVENSystemSettingsSnapshot::reasoningPanelExpanded),
    jsonField("includeReasoningInExports", &PLOVENSystemSettingsSnapshot::includeReasoningInExports),
    jsonField("retainRawModelStreamForDiagnostics", &PLOVENSystemSettingsSnapshot::retainRawModelStreamForDiagnostics),
    jsonField("readerVoiceIdentifier", &PLOVENSystemSettingsSnapshot::readerVoiceIdentifier),
    jsonCodedField<JSONFloat32Coder>("readerRate", &PLOVENSystemSettingsSnapshot::readerRate),
    jsonCodedField<JSONFloat32Coder>("readerPitch", &PLOVENSystemSettingsSnapshot::readerPitch),
    jsonCodedField<JSONFloat32Coder>("readerVolume", &PLOVENSystemSettingsSnapshot::readerVolume),
    jsonField("readerVoiceProfiles", &PLOVENSystemSettingsSnapshot::readerVoiceProfiles, emptyWhenMissing),
    jsonField("automaticallyResumesInterruptedDownloads",
              &PLOVENSystemSettingsSnapshot::automaticallyResumesInterruptedDownloads),
    jsonField("automaticModelCaching", &PLOVENSystemSettingsSnapshot::automaticModelCaching, true),
    jsonField("preferredModelID", &PLOVENSystemSettingsSnapshot::preferredModelID),
    jsonField("fallbackModelID", &PLOVENSystemSettingsSnapshot::fallbackModelID),
    jsonField("disabledModelIDs", &PLOVENSystemSettingsSnapshot::disabledModelIDs, emptyWhenMissing),
    jsonField("launchDestinationID", &PLOVENSystemSettingsSnapshot::launchDestinationID),
    jsonField("userFriendlyName", &PLOVENSystemSettingsSnapshot::userFriendlyName),
    jsonField("companion", &PLOVENSystemSettingsSnapshot::companion));

Json PLOVENSystemSettingsSnapshot::toJSON(JSONForm form) const {
    return plovenSystemSettingsSnapshotFields.encode(*this, form);
}

// The result is not yet validated; readSystemSettingsArchive calls validate() right after this.
PLOVENSystemSettingsSnapshot PLOVENSystemSettingsSnapshot::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenSystemSettingsSnapshotFields.decode(json, context);
}

}  // namespace ploven
