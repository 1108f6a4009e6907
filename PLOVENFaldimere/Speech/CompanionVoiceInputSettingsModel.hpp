#pragma once

// The voice input settings of one companion character: its recognition language, whether replies to
// its voice messages are spoken and whether the voice chat transcript is shown, with the languages the
// on-device recogniser offers, loaded each time the section is shown. The list lands in the shared
// voice input, so other views keep it after this one has gone.

#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/Companion/CompanionVoiceInput.hpp"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

namespace ploven {

struct CompanionVoiceInputSettingsPresentation {
    static constexpr std::size_t maximumLocaleIdentifierLength = 100;

    // The stored identifier and the recogniser's, once each, in ascending order; none that names no
    // language (C, POSIX).
    static std::vector<std::string> locales(const std::string& stored, const std::vector<std::string>& available);
    // The language's name in the user's language ("English (United States)"); the identifier itself
    // when no name is known.
    static std::string displayName(const std::string& identifier);
    // A picker value worth storing: not empty, at most 100 characters.
    static bool acceptsLocale(const std::string& identifier);
};

class CompanionVoiceInputSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the companion settings page for its character.")

    Q_PROPERTY(QStringList localeIdentifiers READ localeIdentifiers NOTIFY changed)
    Q_PROPERTY(QStringList localeNames READ localeNames NOTIFY changed)
    Q_PROPERTY(QString selectedLocale READ selectedLocale NOTIFY changed)
    Q_PROPERTY(bool speaksVoiceReplies READ speaksVoiceReplies WRITE setSpeaksVoiceReplies NOTIFY changed)
    Q_PROPERTY(bool showsVoiceChatTranscript READ showsVoiceChatTranscript WRITE setShowsVoiceChatTranscript NOTIFY changed)
    // True until the recogniser's languages have been loaded for this view.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // Loaded, and the device offers no language.
    Q_PROPERTY(bool showsUnavailableNote READ showsUnavailableNote NOTIFY changed)

public:
    // Both must outlive the model.
    CompanionVoiceInputSettingsModel(CompanionPreferences& preferences, CompanionCharacter character, CompanionVoiceInput& input,
                                     QObject* parent = nullptr);

    QStringList localeIdentifiers() const;
    QStringList localeNames() const;
    QString selectedLocale() const;
    bool speaksVoiceReplies() const;
    void setSpeaksVoiceReplies(bool speaks);
    bool showsVoiceChatTranscript() const;
    void setShowsVoiceChatTranscript(bool shows);
    bool isLoading() const { return isLoading_; }
    bool showsUnavailableNote() const { return !isLoading_ && input_->availableLocaleIdentifiers().empty(); }

    // The picker's choice; an empty or overlong value keeps the stored one.
    Q_INVOKABLE void chooseLocale(const QString& identifier);
    // Asks the recogniser for its languages; the view calls it whenever it is shown.
    Q_INVOKABLE void load();

signals:
    void changed();

private:
    std::vector<std::string> locales() const;

    QPointer<CompanionPreferences> preferences_;
    CompanionCharacter character_;
    QPointer<CompanionVoiceInput> input_;
    bool isLoading_ = true;
};

}  // namespace ploven
