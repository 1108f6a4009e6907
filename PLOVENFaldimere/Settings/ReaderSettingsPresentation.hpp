#pragma once

// The texts and rules of the Reader page: the voice picker's grouped items, the rows of the voice in
// use, the playback numbers, the profile rows and counts, the notices of the profile actions and the
// profile-name dialog. Numbers are written in the user's locale with two fraction digits. Pure.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Settings/SettingsMemoryPresentation.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoice.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoiceProfile.hpp"
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ploven {

// One item of the "Installed voice" picker: a quality's header, or a voice.
struct ReaderVoiceOption {
    std::string title;
    // Empty for a header.
    std::string identifier;
    bool isHeader = false;
    friend bool operator==(const ReaderVoiceOption&, const ReaderVoiceOption&) = default;
};

// Which profile-name dialog is open.
struct ReaderVoiceProfileEditor {
    struct Save {
        friend bool operator==(const Save&, const Save&) = default;
    };
    struct Rename {
        UUID id;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    std::variant<Save, Rename> mode;

    static ReaderVoiceProfileEditor save() { return {Save{}}; }
    static ReaderVoiceProfileEditor rename(UUID id) { return {Rename{id}}; }
    const UUID* renamedID() const;
    friend bool operator==(const ReaderVoiceProfileEditor&, const ReaderVoiceProfileEditor&) = default;
};

struct ReaderSettingsPresentation {
    ReaderSettingsPresentation() = delete;

    static constexpr std::string_view previewSourceID = "settings-reader-preview";
    static constexpr std::string_view previewText = "The quick brown fox jumps over the lazy dog.";
    static constexpr std::string_view renamedNotice = "Voice Profile renamed.";

    // Premium, Enhanced and Standard in that order, each header followed by its voices; a quality
    // without voices is left out. A voice reads "Name — language".
    static std::vector<ReaderVoiceOption> voiceOptions(const ReaderVoiceCatalog& catalog);
    // The voice shown: the selected installed voice, else the recommended one.
    static std::optional<ReaderVoice> shownVoice(const ReaderVoiceCatalog& catalog, const std::optional<ReaderVoice>& selected);
    // "Voice name", "Language", "Quality", and "Voice file": the identifier the speech engine knows the
    // voice by, the name of its voice file (such as "gmw/en-US").
    static std::vector<SettingsMemoryRow> voiceRows(const ReaderVoice& voice);
    static std::string valueText(float value);
    // "Rate 0.50 · Pitch 1.00 · Volume 1.00".
    static std::string profileValuesText(const ReaderVoiceProfile& profile);
    // "0 saved", "3 saved".
    static std::string savedCountText(std::size_t count);

    static std::string appliedNotice(std::string_view name, bool usingFallbackVoice);
    static std::string deletedNotice(std::string_view name);
    static std::string savedNotice(std::string_view name);

    // "Save Voice Profile", "Rename Voice Profile", or "Voice Profile" while no dialog is open.
    static std::string editorTitle(const std::optional<ReaderVoiceProfileEditor>& editor);
    // "Rename" for a rename, else "Save".
    static std::string editorConfirmTitle(const std::optional<ReaderVoiceProfileEditor>& editor);
    // The confirm button wants a name that is not only white space.
    static bool canConfirm(std::string_view draft);
};

}  // namespace ploven
