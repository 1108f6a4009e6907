/*
 * Backs the voice input section for one character by joining two sources: the stored preferences
 * and the languages held by the shared voice input. The getters compute their values afresh from
 * those two objects, and the model itself keeps only its loading flag. Setters write to the
 * preferences, and changes in either source reach the view through the single changed signal. A
 * load passes the recogniser's list to the shared input first and only then ends the loading
 * state.
 */
#include "PLOVENFaldimere/Speech/CompanionVoiceInputSettingsModel.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace ploven {

std::vector<std::string> CompanionVoiceInputSettingsPresentation::locales(const std::string& stored,
                                                                         const std::vector<std::string>& available) {
    std::vector<std::string> all = available;
    all.push_back(stored);
    // The filter runs after the stored identifier has been added, so a stored value that names no
    // language is left out of the list too.
    std::erase_if(all, [](const std::string& identifier) { return !CompanionPreferences::namesLanguage(identifier); });
    std::sort(all.begin(), all.end());
    // std::unique only drops neighbouring duplicates, so the sort has to come first. A stored
    // "en-US" with "fr-FR" and "en-US" available gives "en-US", "fr-FR".
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

std::string CompanionVoiceInputSettingsPresentation::displayName(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    // A malformed tag sets the status, and a tag such as "und" parses but leaves the language
    // empty; both fall back to the raw identifier.
    if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return identifier;
    icu::UnicodeString language;
    // The language alone is looked up before the full name, because a full name built from an
    // unknown code would still be non-empty and hide that the lookup failed.
    locale.getDisplayLanguage(icu::Locale::getDefault(), language);
    std::string languageName;
    language.toUTF8String(languageName);
    // ICU names an unknown language by its code.
    if (languageName.empty() || languageName == locale.getLanguage()) return identifier;
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? identifier : text;
}

bool CompanionVoiceInputSettingsPresentation::acceptsLocale(const std::string& identifier) {
    // The length is counted in UTF-16 units after conversion, not in UTF-8 bytes: 100 units pass
    // and 101 fail.
    return !identifier.empty() && QString::fromStdString(identifier).size() <= qsizetype(maximumLocaleIdentifierLength);
}

CompanionVoiceInputSettingsModel::CompanionVoiceInputSettingsModel(CompanionPreferences& preferences, CompanionCharacter character,
                                                                   CompanionVoiceInput& input, QObject* parent)
    : QObject(parent), preferences_(&preferences), character_(character), input_(&input) {
    connect(&preferences, &CompanionPreferences::configurationsChanged, this, &CompanionVoiceInputSettingsModel::changed);
    connect(&input, &CompanionVoiceInput::availableLocaleIdentifiersChanged, this, &CompanionVoiceInputSettingsModel::changed);
}

std::vector<std::string> CompanionVoiceInputSettingsModel::locales() const {
    return CompanionVoiceInputSettingsPresentation::locales(preferences_->voiceLocaleIdentifier(character_),
                                                            input_->availableLocaleIdentifiers());
}

QStringList CompanionVoiceInputSettingsModel::localeIdentifiers() const {
    QStringList identifiers;
    // Both this list and localeNames walk locales() in the same order, so an index in one picks
    // the same language in the other.
    for (const auto& identifier : locales()) identifiers.append(toQString(identifier));
    return identifiers;
}

QStringList CompanionVoiceInputSettingsModel::localeNames() const {
    QStringList names;
    for (const auto& identifier : locales()) names.append(toQString(CompanionVoiceInputSettingsPresentation::displayName(identifier)));
    return names;
}

QString CompanionVoiceInputSettingsModel::selectedLocale() const { return toQString(preferences_->voiceLocaleIdentifier(character_)); }

bool CompanionVoiceInputSettingsModel::speaksVoiceReplies() const { return preferences_->speaksVoiceReplies(character_); }

void CompanionVoiceInputSettingsModel::setSpeaksVoiceReplies(bool speaks) {
    // Writing only a differing value keeps a view that echoes the current state from causing a
    // needless store; the other setters do the same.
    if (speaks != speaksVoiceReplies()) preferences_->setSpeaksVoiceReplies(speaks, character_);
}

bool CompanionVoiceInputSettingsModel::showsVoiceChatTranscript() const { return preferences_->showsVoiceChatTranscript(character_); }

void CompanionVoiceInputSettingsModel::setShowsVoiceChatTranscript(bool shows) {
    if (shows != showsVoiceChatTranscript()) preferences_->setShowsVoiceChatTranscript(shows, character_);
}

void CompanionVoiceInputSettingsModel::chooseLocale(const QString& identifier) {
    const std::string value = identifier.toStdString();
    if (!CompanionVoiceInputSettingsPresentation::acceptsLocale(value)) return;
    if (value != preferences_->voiceLocaleIdentifier(character_)) preferences_->setVoiceLocaleIdentifier(value, character_);
}

void CompanionVoiceInputSettingsModel::load() {
    // Either object may be destroyed while the request is pending, so the coroutine holds guarded
    // pointers and tests them again after the wait.
    const QPointer<CompanionVoiceInputSettingsModel> self(this);
    const QPointer<CompanionVoiceInput> input = input_;
    AsyncTask::start([self, input]() -> QCoro::Task<void> {
        if (!input) co_return;
        std::vector<std::string> identifiers = co_await input->supportedLocaleIdentifiers();
        // The list is stored before isLoading_ is cleared; in the other order showsUnavailableNote
        // could turn true for a moment over a list not yet filled.
        if (input) input->setAvailableLocaleIdentifiers(std::move(identifiers));
        // Only the first completed load passes here, as the flag is not set again. Results of
        // later loads reach the view through the availableLocaleIdentifiersChanged connection.
        if (self && self->isLoading_) {
            self->isLoading_ = false;
            emit self->changed();
        }
    });
}

}  // namespace ploven
