/*
 * Connects the Reader settings page to ReaderService. Property reads are answered from the
 * service, and edits are passed straight to it; the page's own signals then follow from the
 * service's signals, not from the setters. Only the name draft, the open editor and the notice are
 * state that the page changes itself. Saved profiles are shown through a list model that is
 * rebuilt and compared with its old rows whenever something they depend on changes. Saving and
 * renaming go through an editor, which is opened first and then committed or closed.
 */
#include "PLOVENFaldimere/Settings/ReaderSettingsModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Settings/SettingsMemoryModel.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include <exception>

namespace ploven {

namespace {

constexpr auto interrupted = ReaderPlaybackCompletion::Outcome::interrupted;

}  // namespace

// ---- The profile rows -------------------------------------------------------------------------------

ReaderVoiceProfileListModel::ReaderVoiceProfileListModel(ReaderService& reader, QObject* parent)
    : RowReconciliation<QAbstractListModel>(parent), reader_(reader) {
    // Fills the rows at once, so a view attached after construction does not start with an empty
    // list. The service is held by reference and must outlive this model.
    refresh();
}

// Builds the complete wanted list first and lets reconcile bring rows_ into line with it, matching
// rows by profile id. Callers need not know what changed and can call this after any event.
void ReaderVoiceProfileListModel::refresh() {
    std::vector<Row> target;
    for (const ReaderVoiceProfile& profile : reader_.voiceProfiles()) {
        target.push_back({.id = profile.id,
                          .name = profile.name,
                          .isCurrent = reader_.voiceProfileMatchesCurrentSettings(profile),
                          .voiceDescription = reader_.voiceDescription(profile),
                          .voiceMissing = !reader_.voiceCatalog().byIdentifier.contains(profile.voiceIdentifier),
                          .valuesText = ReaderSettingsPresentation::profileValuesText(profile)});
    }
    reconcile({}, rows_, std::move(target), [](const Row& row) { return row.id; },
              replacingChanged([](const Row& before, const Row& after) {
                  // Names just the roles whose values differ, so unchanged parts of a row are not
                  // announced. The id needs no test because it is the key by which rows were
                  // matched. A new Row field needs its own line here, or views will keep the old
                  // value.
                  QList<int> roles;
                  // data() answers both roles with the name, so both have to be announced.
                  if (before.name != after.name) roles << NameRole << Qt::DisplayRole;
                  if (before.isCurrent != after.isCurrent) roles << IsCurrentRole;
                  if (before.voiceDescription != after.voiceDescription) roles << VoiceDescriptionRole;
                  if (before.voiceMissing != after.voiceMissing) roles << VoiceMissingRole;
                  if (before.valuesText != after.valuesText) roles << ValuesTextRole;
                  return roles;
              }));
}

int ReaderVoiceProfileListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ReaderVoiceProfileListModel::data(const QModelIndex& index, int role) const {
    // Rejects an index that is invalid, out of range or from another model before it is used to
    // reach into rows_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case ProfileIDRole: return toQString(row.id);
        case Qt::DisplayRole:
        case NameRole: return toQString(row.name);
        case IsCurrentRole: return row.isCurrent;
        case VoiceDescriptionRole: return toQString(row.voiceDescription);
        case VoiceMissingRole: return row.voiceMissing;
        case ValuesTextRole: return toQString(row.valuesText);
        default: return {};
    }
}

QHash<int, QByteArray> ReaderVoiceProfileListModel::roleNames() const {
    // These are the names by which QML delegates read the roles, so renaming one here breaks the
    // bindings that use it.
    return {{ProfileIDRole, "profileID"},          {Qt::DisplayRole, "display"},         {NameRole, "name"},
            {IsCurrentRole, "isCurrent"},          {VoiceDescriptionRole, "voiceDescription"},
            {VoiceMissingRole, "voiceMissing"},    {ValuesTextRole, "valuesText"}};
}

// ---- The page ---------------------------------------------------------------------------------------

ReaderSettingsModel::ReaderSettingsModel(ReaderService& reader, std::optional<std::string> unavailableText, QObject* parent)
    : QObject(parent), reader_(reader), unavailableText_(std::move(unavailableText)), profiles_(new ReaderVoiceProfileListModel(reader, this)) {
    // The rows are brought up to date before the signal, so a listener that reads the list on
    // profilesChanged finds the new state.
    const auto refreshProfiles = [this] {
        profiles_->refresh();
        emit profilesChanged();
    };
    // The chosen voice affects both the voice section and the profile rows. The inner lambda is
    // captured by copy, because the local one is gone when the constructor returns.
    const auto voiceChange = [this, refreshProfiles] {
        emit voiceChanged();
        refreshProfiles();
    };
    // A new catalogue can alter the list of choices, the voice shown and which profiles lack their
    // voice, so all three are announced, the choices first.
    connect(&reader_, &ReaderService::voiceCatalogChanged, this, [this, voiceChange] {
        emit voicesChanged();
        voiceChange();
    });
    connect(&reader_, &ReaderService::selectedVoiceIdentifierChanged, this, voiceChange);
    // The three signals share one type, which lets a loop connect them. One playbackChanged covers
    // rate, pitch and volume together.
    for (const auto changed : {&ReaderService::rateChanged, &ReaderService::pitchChanged, &ReaderService::volumeChanged}) {
        connect(&reader_, changed, this, [this, refreshProfiles] {
            emit playbackChanged();
            refreshProfiles();
        });
    }
    connect(&reader_, &ReaderService::storedVoiceProfilesChanged, this, refreshProfiles);
    // A storage warning leaves the rows as they are, so the signal is passed on without a refresh.
    connect(&reader_, &ReaderService::voiceProfileStorageWarningChanged, this, &ReaderSettingsModel::profilesChanged);
    // Speaking, pausing and playback issues all feed the test section, so they share one signal.
    connect(&reader_, &ReaderService::activityChanged, this, &ReaderSettingsModel::activityChanged);
    connect(&reader_, &ReaderService::pausedSourceIDChanged, this, &ReaderSettingsModel::activityChanged);
    connect(&reader_, &ReaderService::playbackIssueChanged, this, &ReaderSettingsModel::activityChanged);
}

// Headers and voices are in one flat list; a delegate must check isHeader before it treats an
// entry as a voice.
QVariantList ReaderSettingsModel::voiceOptions() const {
    QVariantList list;
    for (const ReaderVoiceOption& option : ReaderSettingsPresentation::voiceOptions(reader_.voiceCatalog())) {
        list.append(QVariantMap{{"title", toQString(option.title)},
                                {"identifier", toQString(option.identifier)},
                                {"isHeader", option.isHeader}});
    }
    return list;
}

bool ReaderSettingsModel::hasVoices() const { return !reader_.voiceCatalog().voices.empty(); }

QString ReaderSettingsModel::selectedVoiceIdentifier() const { return toQString(reader_.selectedVoiceIdentifier()); }

// No signal is emitted here. The page learns of the change from the service's
// selectedVoiceIdentifierChanged, just as it does when the voice is changed elsewhere.
void ReaderSettingsModel::setSelectedVoiceIdentifier(const QString& identifier) {
    reader_.setSelectedVoiceIdentifier(identifier.toStdString());
}

QVariantList ReaderSettingsModel::voiceRows() const {
    const auto voice = ReaderSettingsPresentation::shownVoice(reader_.voiceCatalog(), reader_.selectedVoice());
    // With no voice to show, the result is an empty list. canSaveProfile makes the same shownVoice
    // test, so saving is possible only while there is a voice to show.
    return voice ? settingsRowList(ReaderSettingsPresentation::voiceRows(*voice)) : QVariantList{};
}

QString ReaderSettingsModel::voiceStatus() const { return toQString(reader_.voiceStatus()); }
bool ReaderSettingsModel::voiceStatusWarns() const { return reader_.isUsingFallbackVoice(); }

bool ReaderSettingsModel::canSaveProfile() const {
    return ReaderSettingsPresentation::shownVoice(reader_.voiceCatalog(), reader_.selectedVoice()).has_value();
}

double ReaderSettingsModel::rate() const { return reader_.rate(); }
// The service works in float, so a value may not come back exactly: 0.1 narrowed and widened again
// is about 0.1000000015. Compare these values with a tolerance. Pitch and volume behave alike.
void ReaderSettingsModel::setRate(double rate) { reader_.setRate(static_cast<float>(rate)); }
double ReaderSettingsModel::pitch() const { return reader_.pitch(); }
void ReaderSettingsModel::setPitch(double pitch) { reader_.setPitch(static_cast<float>(pitch)); }
double ReaderSettingsModel::volume() const { return reader_.volume(); }
void ReaderSettingsModel::setVolume(double volume) { reader_.setVolume(static_cast<float>(volume)); }
QString ReaderSettingsModel::rateText() const { return toQString(ReaderSettingsPresentation::valueText(reader_.rate())); }
QString ReaderSettingsModel::pitchText() const { return toQString(ReaderSettingsPresentation::valueText(reader_.pitch())); }
QString ReaderSettingsModel::volumeText() const { return toQString(ReaderSettingsPresentation::valueText(reader_.volume())); }

bool ReaderSettingsModel::isTestSpeaking() const {
    // Any preview counts, whatever its source.
    const auto* speaking = reader_.activity().speakingState();
    // The pointer is null when nothing is being spoken, so it is tested before isPreview is read.
    return speaking != nullptr && speaking->isPreview;
}

QString ReaderSettingsModel::testProgress() const {
    return toQString(reader_.progressLabel(std::string(ReaderSettingsPresentation::previewSourceID)));
}

QString ReaderSettingsModel::testIssue() const {
    const auto& issue = reader_.playbackIssue();
    // The service keeps one issue for all sources. Only an issue raised by the preview belongs in
    // the test section; others give an empty string.
    return issue && issue->sourceID == ReaderSettingsPresentation::previewSourceID ? toQString(issue->message) : QString();
}

int ReaderSettingsModel::profileCount() const { return static_cast<int>(reader_.storedVoiceProfiles().size()); }

QString ReaderSettingsModel::savedCountText() const {
    return toQString(ReaderSettingsPresentation::savedCountText(reader_.storedVoiceProfiles().size()));
}

QString ReaderSettingsModel::storageWarning() const { return toQString(reader_.voiceProfileStorageWarning()); }
QString ReaderSettingsModel::notice() const { return toQString(notice_); }
QString ReaderSettingsModel::editorTitle() const { return toQString(ReaderSettingsPresentation::editorTitle(editor_)); }

QString ReaderSettingsModel::editorConfirmTitle() const {
    return toQString(ReaderSettingsPresentation::editorConfirmTitle(editor_));
}

void ReaderSettingsModel::setNameDraft(const QString& draft) {
    // Equal text ends here, which stops a text field bound in both directions from echoing the
    // change back.
    if (nameDraft_ == draft) return;
    nameDraft_ = draft;
    emit nameDraftChanged();
}

bool ReaderSettingsModel::canConfirmEditor() const { return ReaderSettingsPresentation::canConfirm(nameDraft_.toStdString()); }

void ReaderSettingsModel::testVoice() {
    if (!hasVoices()) return;
    // The preview's source id is the same one testProgress and testIssue look for, so all three
    // must keep using it.
    reader_.start(std::string(ReaderSettingsPresentation::previewSourceID), std::string(ReaderSettingsPresentation::previewText), true);
}

void ReaderSettingsModel::stopTest() {
    // Without this test, the call would also end the reading of other content that has nothing to
    // do with the preview.
    if (isTestSpeaking()) reader_.stop(interrupted);
}

void ReaderSettingsModel::resetReader() { reader_.resetPreferences(false); }

void ReaderSettingsModel::beginSavingProfile() {
    // Checked here as well as through the property, so a call from a stale button opens no editor.
    if (!canSaveProfile()) return;
    // The draft is set before the editor, so a dialog that opens on editorChanged already finds
    // the right text. Renaming keeps the same order.
    setNameDraft({});
    setEditor(ReaderVoiceProfileEditor::save());
}

void ReaderSettingsModel::beginRenamingProfile(const QString& id) {
    const auto profileID = uuidFromQString(id);
    const auto name = profileID ? profileName(*profileID) : std::nullopt;
    // An id that cannot be parsed and an id with no stored profile both end here, and no editor
    // opens.
    if (!name) return;
    setNameDraft(toQString(*name));
    setEditor(ReaderVoiceProfileEditor::rename(*profileID));
}

void ReaderSettingsModel::applyProfile(const QString& id) {
    const auto profileID = uuidFromQString(id);
    if (!profileID) return;
    // An unknown id gives an empty name but does not stop the call; the service decides how to
    // treat it.
    const std::string name = profileName(*profileID).value_or("");
    try {
        reader_.applyVoiceProfile(*profileID);
        // The fallback state is read after applying, because the profile just applied may be what
        // brought the fallback voice into use.
        setNotice(ReaderSettingsPresentation::appliedNotice(name, reader_.isUsingFallbackVoice()));
    } catch (const std::exception& error) {
        // A failure is not passed on to the caller: its message takes the place of the success
        // notice.
        setNotice(error.what());
    }
}

void ReaderSettingsModel::deleteProfile(const QString& id) {
    const auto profileID = uuidFromQString(id);
    if (!profileID) return;
    // The name is copied before the deletion, since profileName could not find it afterwards and
    // the notice needs it.
    const std::string name = profileName(*profileID).value_or("");
    try {
        reader_.deleteVoiceProfile(*profileID);
        setNotice(ReaderSettingsPresentation::deletedNotice(name));
    } catch (const std::exception& error) {
        setNotice(error.what());
    }
}

void ReaderSettingsModel::commitEditor() {
    // Without an open editor there is nothing to commit, so a second confirmation after the first
    // has no effect.
    if (!editor_) return;
    try {
        // A non-null id means the editor was opened to rename; null means it saves the current
        // settings as a new profile. The pointer comes from editor_, which is therefore left in
        // place until the work below is done.
        if (const UUID* id = editor_->renamedID()) {
            reader_.renameVoiceProfile(*id, nameDraft_.toStdString());
            setNotice(std::string(ReaderSettingsPresentation::renamedNotice));
        } else {
            const ReaderVoiceProfile saved = reader_.saveCurrentProfile(nameDraft_.toStdString());
            // Uses the name in the returned profile and not the draft, so the notice shows what
            // the service stored.
            setNotice(ReaderSettingsPresentation::savedNotice(saved.name));
        }
    } catch (const std::exception& error) {
        setNotice(error.what());
    }
    // The dialog goes away after either button; the draft stays until it opens again.
    setEditor(std::nullopt);
}

void ReaderSettingsModel::closeEditor() { setEditor(std::nullopt); }

// Leaving the page ends a preview that is being spoken, while any other reading goes on.
void ReaderSettingsModel::pageHidden() { stopTest(); }

// Returns a copy, so the name stays valid after the stored list changes.
std::optional<std::string> ReaderSettingsModel::profileName(const UUID& id) const {
    for (const ReaderVoiceProfile& profile : reader_.storedVoiceProfiles()) {
        if (profile.id == id) return profile.name;
    }
    return std::nullopt;
}

// Emits even when the text is the same, so repeating an action announces its notice again.
void ReaderSettingsModel::setNotice(std::string notice) {
    notice_ = std::move(notice);
    emit noticeChanged();
}

void ReaderSettingsModel::setEditor(std::optional<ReaderVoiceProfileEditor> editor) {
    // Closing an editor that is already closed emits nothing.
    if (editor_ == editor) return;
    editor_ = std::move(editor);
    emit editorChanged();
}

}  // namespace ploven
