/*
 * Presents one workspace session, together with the window's unsent state for it, as the
 * properties and actions of a message composer. Sessions, turns and models belong to the
 * workspace; drafts, pending files, exclusions and notices belong to the window state. Edits are
 * written to those owners and come back through their signals to refresh(), which rebuilds the
 * file and rejection lists and then emits changed(). Importing and sending run as coroutines: both
 * copy their inputs before they start and check guarded pointers after waiting, because the view
 * model, the window state or the workspace may be gone by then.
 */
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildPolicy.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Attachments/SessionAttachmentURLPolicy.hpp"
#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"
#include "PLOVENFaldimere/Composer/AttachmentRejectionListModel.hpp"
#include "PLOVENFaldimere/Composer/FileToSendListModel.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/DialogFolder.hpp"
#include "PLOVENFaldimere/Workspace/Qwen4ReasoningChoice.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QFile>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>
#include <set>

namespace ploven {

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QVariantList optionList(const std::vector<ComposerPopUpOption>& options) {
    QVariantList list;
    for (const auto& option : options) list.push_back(QVariantMap{{"id", qt(option.id)}, {"title", qt(option.title)}});
    return list;
}

std::filesystem::path localPath(const QUrl& url) {
    // The file system's own bytes for the name, as the desktop gave it.
    return std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString());
}

// An accepted send of a reviewed spoken draft: the companion reads its reply aloud (when it speaks
// replies) and the review ends. Any other accepted send only ends the review.
void handOverVoiceReply(WorkspaceModel& workspace, CompanionDesktopState* companion, ReaderService* reader,
                        const UUID& sessionID, bool wasVoiceReview, bool speaksVoiceReplies,
                        const std::optional<UUID>& voiceProfileID) {
    if (!companion) return;
    CompanionVoiceConversation& voice = companion->voice();
    const CompanionCharacter character = CompanionCharacter::ploven;
    std::optional<UUID> requestID;
    // Decided before the review is ended below, since it asks about that very review.
    const bool applies = wasVoiceReview && companion->preferences().enabled() && voice.isVoiceReview(sessionID, character);
    if (applies) {
        requestID = workspace.companionActiveRequestID(sessionID);
        // The running request is preferred. Without one, the newest user turn names the request:
        // the search runs from the end, so turns of user A, assistant A, user B give the request
        // of B.
        if (!requestID) {
            if (const auto session = workspace.session(sessionID)) {
                const auto user = std::find_if(session->turns.rbegin(), session->turns.rend(),
                                               [](const PLOVENTurn& turn) { return turn.role == PLOVENTurnRole::user; });
                if (user != session->turns.rend()) requestID = user->requestID;
            }
        }
    }
    // These two lines stand before the early return, so a send that gets no spoken reply still
    // ends the review.
    voice.setReviewSessionID(std::nullopt);
    voice.setReviewCharacter(std::nullopt);
    if (!applies || !requestID) return;
    // An automatic reply still under way belongs to an earlier message and is ended before a new
    // one is registered.
    voice.cancelAutomaticReply();
    if (speaksVoiceReplies) {
        voice.setReplyReader(reader);
        voice.setReply(CompanionVoiceConversation::Reply{sessionID, *requestID, voiceProfileID, std::nullopt, false, 0});
    }
    // This also runs when replies are not spoken; in that case no new reply was registered above.
    voice.observeReply(workspace.session(sessionID), companion->preferences().enabled(),
                       workspace.featureEnabled(FeatureID::sessionReader, {}));
}

}  // namespace

// The constructor connects but does not refresh, so both lists stay empty until setSessionID() or
// one of the connected signals fills them. The two list models are children of this object and are
// deleted with it.
ComposerViewModel::ComposerViewModel(WorkspaceModel& workspace, WorkspaceWindowState& windowState,
                                     MaximumOutputTokens maximumOutputTokens, QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      windowState_(windowState),
      maximumOutputTokens_(std::move(maximumOutputTokens)),
      files_(new FileToSendListModel(this)),
      rejections_(new AttachmentRejectionListModel(this)) {
    // No signal is matched to the properties it affects: these all lead to the same full refresh.
    // A new source of displayed state has to be connected here as well, or the view keeps showing
    // old values.
    for (const auto signal : {&WorkspaceModel::sessionsChanged, &WorkspaceModel::requestStateChanged,
                              &WorkspaceModel::loadedModelIDsChanged, &WorkspaceModel::runtimeStatusChanged}) {
        connect(&workspace_, signal, this, &ComposerViewModel::refresh);
    }
    // The models offered and the one a session uses follow installs, removals and disabled models.
    connect(&workspace_.localModels(), &LocalModelLibrary::changed, this, &ComposerViewModel::libraryChanged);
    for (const auto signal :
         {&WorkspaceWindowState::draftsChanged, &WorkspaceWindowState::contextStrategiesChanged,
          &WorkspaceWindowState::pendingAttachmentsChanged,
          &WorkspaceWindowState::excludedAutomaticAttachmentIDsChanged,
          &WorkspaceWindowState::recentRejectionIDsChanged, &WorkspaceWindowState::attachmentNoticeChanged,
          // Whether the companion owns the session follows its window's selection.
          &WorkspaceWindowState::selectedSessionIDChanged}) {
        connect(&windowState_, signal, this, &ComposerViewModel::refresh);
    }
}

ComposerViewModel::~ComposerViewModel() = default;

// The new id is announced before the lists are rebuilt, so a directly connected handler of
// sessionIDChanged still finds the previous session's rows. Code that needs the new rows should
// wait for changed().
void ComposerViewModel::setSessionID(const std::optional<UUID>& sessionID) {
    if (sessionID == sessionID_) return;
    sessionID_ = sessionID;
    emit sessionIDChanged();
    refresh();
}

QString ComposerViewModel::sessionIDText() const { return sessionID_ ? qt(sessionID_->uuidString()) : QString(); }

// Text that does not parse as a UUID, the empty text included, clears the session.
void ComposerViewModel::setSessionIDText(const QString& text) { setSessionID(UUID::parse(text.toStdString())); }

// Null both when no session is set and when the id is set but the workspace no longer lists it.
// The pointer refers to an element of the workspace's own list, so use it at once and do not keep
// it across a wait or a call that may change the sessions.
const PLOVENSession* ComposerViewModel::session() const {
    if (!sessionID_) return nullptr;
    const auto& sessions = workspace_.sessions();
    const auto found = std::ranges::find(sessions, *sessionID_, &PLOVENSession::id);
    return found == sessions.end() ? nullptr : &*found;
}

std::optional<CuratedModel> ComposerViewModel::selectedModel() const { return workspace_.selectedInstalledModel(sessionID_); }

// Without a session the menu still needs a value, so a fixed default stands in for it.
PLOVENContextStrategy ComposerViewModel::contextStrategy() const {
    return sessionID_ ? windowState_.contextStrategy(*sessionID_) : PLOVENContextStrategy::summaryPlusRecent;
}

QString ComposerViewModel::draft() const { return sessionID_ ? qt(windowState_.draft(*sessionID_)) : QString(); }

void ComposerViewModel::setDraft(const QString& text) {
    // Unchanged text is not written. This ends the round trip of a text field bound to the draft,
    // where a write leads to a refresh, the refresh to changed(), and that back to the field.
    if (sessionID_ && text != draft()) windowState_.setDraft(text.toStdString(), *sessionID_);
}

bool ComposerViewModel::isArchived() const {
    const PLOVENSession* current = session();
    return current && current->isArchived;
}

QVariantList ComposerViewModel::contextOptions() const { return optionList(composerPresentation::contextStrategyOptions()); }

QString ComposerViewModel::contextStrategyID() const { return qt(enumText(contextStrategy())); }

// The list holds the enabled installed models and, when there is one, an extra last entry for the
// model the session recorded but can no longer use. Without that entry the menu could not show
// what the session is set to.
QVariantList ComposerViewModel::modelOptions() const {
    auto options = composerPresentation::modelOptions(
        composerPresentation::installedAvailableModels(workspace_.localModels().enabledInstalledModels()));
    if (auto unavailable = unavailableModelOption()) options.push_back(std::move(*unavailable));
    return optionList(options);
}

// The session's recorded id and revision are compared with the models on offer. A catalogue that
// is not there counts as an empty one, so the lookup still works without it.
std::optional<ComposerPopUpOption> ComposerViewModel::unavailableModelOption() const {
    const PLOVENSession* current = session();
    const auto& catalogue = workspace_.localModels().catalogue();
    if (!current) return std::nullopt;
    return composerPresentation::unavailableModelOption(
        current->selectedModelID, current->selectedModelRevision,
        composerPresentation::installedAvailableModels(workspace_.localModels().enabledInstalledModels()),
        catalogue ? catalogue->models : std::vector<CuratedModel>{});
}

// The usable model wins; otherwise the id is that of the extra entry modelOptions() appends, so
// the returned id has a matching menu entry. Empty when there is neither.
QString ComposerViewModel::selectedModelID() const {
    if (const auto model = selectedModel()) return qt(model->id);
    const auto unavailable = unavailableModelOption();
    return unavailable ? qt(unavailable->id) : QString();
}

// This tests the complete menu, extra entry included: a session that names an unavailable model
// shows that entry and no placeholder, even with nothing installed.
QString ComposerViewModel::modelPlaceholder() const {
    return modelOptions().isEmpty() ? QStringLiteral("No installed models") : QString();
}

bool ComposerViewModel::showsReasoningMenu() const {
    const auto model = selectedModel();
    return model && PLOVENQwen4Policy::matches(model->id, model->revision);
}

// The setting is locked while a request of this session is active. With no session set the result
// is true, but selectReasoning() then ignores the choice.
bool ComposerViewModel::isReasoningMenuEnabled() const {
    return !isArchived() && !(sessionID_ && workspace_.isRequestActive(*sessionID_));
}

QVariantList ComposerViewModel::reasoningOptions() const {
    std::vector<ComposerPopUpOption> options;
    for (const auto choice : allQwen4ReasoningChoices) options.push_back({std::string(rawValue(choice)), std::string(title(choice))});
    return optionList(options);
}

// A missing session is treated like a session without its own configuration, and both give the
// same default choice.
QString ComposerViewModel::reasoningChoiceID() const {
    const PLOVENSession* current = session();
    return qt(rawValue(qwen4ReasoningChoice(current ? current->qwen4Configuration : std::nullopt)));
}

// Estimates the request as it would be sent now: the unsent draft and the listed files, manual and
// automatic, are counted along with the session. No model, no session or an exception from the
// estimator gives no estimate, and capacityWarning() then stays empty instead of showing an error.
std::optional<PLOVENInputCapacityEstimate> ComposerViewModel::inputCapacityEstimate() const {
    const auto model = selectedModel();
    const PLOVENSession* current = session();
    if (!model || !current) return std::nullopt;
    std::vector<PLOVENAcceptedAttachment> attachments;
    for (const auto& file : currentFilesToSend()) attachments.push_back(file.attachment);
    try {
        return PLOVENInputCapacityEstimator::estimate(*current, draft().toStdString(), contextStrategy(), maximumOutputTokens_(),
                                                      attachments, model->id, model->displayName, model->contextWindowTokens,
                                                      PLOVENContextBuildPolicy::provisionalV1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString ComposerViewModel::capacityWarning() const {
    const auto estimate = inputCapacityEstimate();
    return estimate && estimate->warning ? qt(*estimate->warning) : QString();
}

QString ComposerViewModel::capacityModelName() const {
    const auto model = selectedModel();
    return model ? qt(model->displayName) : QString();
}

// Only a missing model empties the rows. With a model but no estimate, the rows are still built
// from the model and the output limit.
QVariantList ComposerViewModel::capacityRows() const {
    const auto model = selectedModel();
    if (!model) return {};
    QVariantList rows;
    for (const auto& row : composerPresentation::capacityRows(*model, inputCapacityEstimate(), maximumOutputTokens_())) {
        rows.push_back(QVariantMap{{"title", qt(row.title)}, {"value", qt(row.value)}});
    }
    return rows;
}

void ComposerViewModel::setDroppingAttachments(bool dropping) {
    if (dropping == isDroppingAttachments_) return;
    isDroppingAttachments_ = dropping;
    emit changed();
}

// Gathers the facts for the one-line status beside the attach button. Refusals count only when
// they are both noted as recent in the window and still listed by the session, so an id left over
// from a dismissed refusal matches nothing.
composerPresentation::AttachRowStatus ComposerViewModel::attachRowStatus() const {
    composerPresentation::AttachRowFacts facts;
    for (const auto& file : currentFilesToSend()) {
        // Picks the counter by the file's origin: two files added by hand and one taken over from
        // the conversation give attached 2 and fromConversation 1.
        ++(file.origin == FileToSend::Origin::manual ? facts.attached : facts.fromConversation);
    }
    // Only what the user just tried to add: a sent message, a dismissal or another window takes it away,
    // while the session keeps listing its refusals below.
    if (const PLOVENSession* current = session()) {
        const std::set<UUID> recent = windowState_.recentRejectionIDs(current->id);
        for (const auto& rejection : current->attachmentRejections) {
            if (recent.contains(rejection.id)) facts.refused.push_back(rejection.displayName);
        }
    }
    facts.attachmentHint = composerPresentation::attachmentHint(selectedModel());
    return composerPresentation::attachRowStatus(facts);
}

QString ComposerViewModel::attachStatusText() const { return qt(attachRowStatus().text); }

bool ComposerViewModel::attachStatusWarns() const { return attachRowStatus().warns; }

// These are the rows of the last refresh, not a new selection. The estimate, the usage text, the
// model issue and the check before sending all read them, so they agree with the list on screen.
const std::vector<FileToSend>& ComposerViewModel::currentFilesToSend() const { return files_->rows(); }

QString ComposerViewModel::filesToSendUsage() const {
    std::vector<PLOVENAcceptedAttachment> attachments;
    for (const auto& file : currentFilesToSend()) attachments.push_back(file.attachment);
    return attachments.empty() ? QString() : qt(composerPresentation::filesToSendUsage(attachments));
}

QString ComposerViewModel::attachmentNotice() const { return windowState_.attachmentNoticeText(); }

QString ComposerViewModel::pendingAttachmentModelIssue() const {
    // The qualification is needed: inside the class the member of the same name hides the free
    // function.
    const auto issue = ploven::pendingAttachmentModelIssue(currentFilesToSend(), selectedModel());
    return issue ? qt(*issue) : QString();
}

int ComposerViewModel::excludedAutomaticCount() const {
    return sessionID_ ? static_cast<int>(windowState_.excludedAutomaticAttachmentIDs(*sessionID_).size()) : 0;
}

// Under the noMemory strategy the row is hidden even when exclusions exist. They are not cleared
// here, so the row returns with another strategy.
bool ComposerViewModel::showsExcludedContextRow() const {
    return excludedAutomaticCount() > 0 && contextStrategy() != PLOVENContextStrategy::noMemory;
}

QStringList ComposerViewModel::fileDialogNameFilters() const {
    QStringList filters;
    for (const auto& filter : AttachmentImportService::allowedFileNameFilters()) filters.push_back(qt(filter));
    return filters;
}

namespace {

// Collects what the status label is chosen from. Without a session the facts keep their defaults.
composerPresentation::SessionFacts sessionFacts(const WorkspaceModel& workspace, const PLOVENSession* session,
                                                const std::optional<CuratedModel>& model) {
    composerPresentation::SessionFacts facts;
    if (!session) return facts;
    facts.isArchived = session->isArchived;
    facts.anotherSessionIsActive = workspace.hasActiveRequest(session->id);
    facts.hasSelectedModel = model.has_value();
    // Kept apart from hasSelectedModel so that a session without a model can be told from a
    // workspace that has none to select.
    facts.hasInstalledModels =
        !composerPresentation::installedAvailableModels(workspace.localModels().enabledInstalledModels()).empty();
    if (const auto reason = workspace.localModels().installationUnavailableReason()) {
        facts.installationUnavailableReason = std::string(*reason);
    }
    if (model) {
        // Loaded models are tracked per session: the same model loaded for a different session
        // does not count here. A session without an entry has nothing loaded.
        const auto& loaded = workspace.loadedModelIDsBySession();
        const auto found = loaded.find(session->id);
        facts.selectedModelIsLoaded = found != loaded.end() && found->second.contains(model->id);
    }
    facts.phaseIsIdle = std::holds_alternative<WorkspaceSessionRequestPhase::Idle>(workspace.requestPhase(session->id).value);
    return facts;
}

}  // namespace

// The three status getters build the label from the same facts and return one part each. This one
// supplies text and image, statusImage() leaves the text empty and statusIdentifier() leaves out
// both. A change to the facts belongs in sessionFacts(), so that text, image and identifier keep
// describing the same state.
QString ComposerViewModel::statusText() const {
    const PLOVENSession* current = session();
    if (!current) return {};
    const auto model = selectedModel();
    const auto phase = workspace_.requestPhase(current->id);
    const auto label = composerPresentation::workspaceStatusLabel(
        sessionFacts(workspace_, current, model),
        composerPresentation::sessionModelStatusText(model ? model->displayName : std::string(), phase),
        composerPresentation::phaseImage(phase));
    return label ? qt(label->text) : QString();
}

QString ComposerViewModel::statusImage() const {
    const PLOVENSession* current = session();
    if (!current) return {};
    const auto model = selectedModel();
    const auto phase = workspace_.requestPhase(current->id);
    const auto label = composerPresentation::workspaceStatusLabel(sessionFacts(workspace_, current, model), {},
                                                                  composerPresentation::phaseImage(phase));
    return label ? qt(label->image) : QString();
}

QString ComposerViewModel::statusIdentifier() const {
    const PLOVENSession* current = session();
    if (!current) return {};
    const auto label = composerPresentation::workspaceStatusLabel(sessionFacts(workspace_, current, selectedModel()), {}, {});
    return label ? qt(label->identifier) : QString();
}

bool ComposerViewModel::isRequestActive() const { return sessionID_ && workspace_.isRequestActive(*sessionID_); }

// One snapshot shared by the send button's state and its help text, so the explanation is drawn
// from the same facts as the decision. It has to work without a session too, hence the checks on
// the pointer.
composerPresentation::SendFacts ComposerViewModel::sendFacts() const {
    const PLOVENSession* current = session();
    composerPresentation::SendFacts facts;
    facts.isArchived = current && current->isArchived;
    facts.canSend = workspace_.canSend(sessionID_);
    facts.isPreparingAttachmentsForSend = isPreparingAttachmentsForSend_;
    facts.anotherSessionIsActive = current && workspace_.hasActiveRequest(current->id);
    facts.draft = draft().toStdString();
    facts.pendingAttachmentModelIssue = ploven::pendingAttachmentModelIssue(currentFilesToSend(), selectedModel());
    return facts;
}

// In the companion presentation the workspace's answer for the session is replaced by a stricter
// one: the companion must own the session, must not be preparing files or capturing voice, and
// must have its chosen model applied. While voice is being captured, for instance, canSend is
// false even if the workspace would take the message. The remaining facts, such as the draft and
// the archived state, stay as sendFacts() gave them.
bool ComposerViewModel::canSubmitCurrentRequest() const {
    if (!sessionID_) return false;
    composerPresentation::SendFacts facts = sendFacts();
    if (isCompanion()) {
        const CompanionDesktopState* companion = companion_;
        facts.canSend = companion && companion->ownsSession(*sessionID_) && !companion->isPreparingAttachments() &&
                        !companion->voice().capture() && companionModelIsApplied(workspace_, *companion) &&
                        workspace_.canSend(companion->conversationID());
    }
    return composerPresentation::isSendEnabled(facts);
}

bool ComposerViewModel::isSendEnabled() const { return canSubmitCurrentRequest(); }

QString ComposerViewModel::sendHelp() const {
    if (isCompanion()) {
        const composerPresentation::SendFacts facts = sendFacts();
        return qt(composerPresentation::companionSendHelp(companionModelIssue(), facts.pendingAttachmentModelIssue));
    }
    return qt(composerPresentation::sendHelp(sendFacts()));
}

// The earlier companion's connections are dropped first. Without this, a second call would refresh
// twice for each signal, and a replaced companion would go on driving this composer.
void ComposerViewModel::setPresentation(Presentation presentation, CompanionDesktopState* companion) {
    for (auto* connection : {&companionPreparations_, &companionConversation_, &companionCapture_, &companionPreferences_}) {
        disconnect(*connection);
    }
    presentation_ = presentation;
    companion_ = companion;
    if (companion) {
        companionPreparations_ =
            connect(companion, &CompanionDesktopState::attachmentPreparationsChanged, this, &ComposerViewModel::refresh);
        companionConversation_ = connect(companion, &CompanionDesktopState::conversationChanged, this, &ComposerViewModel::refresh);
        companionCapture_ = connect(&companion->voice(), &CompanionVoiceConversation::captureChanged, this, &ComposerViewModel::refresh);
        companionPreferences_ =
            connect(&companion->preferences(), &CompanionPreferences::configurationsChanged, this, &ComposerViewModel::refresh);
    }
    refresh();
}

CompanionDesktopState* ComposerViewModel::companionState() const { return companion_; }

void ComposerViewModel::setReader(ReaderService* reader) { reader_ = reader; }

// No value means no objection, which is also the answer outside the companion presentation. A
// companion presentation without its state is an issue in itself.
std::optional<std::string> ComposerViewModel::companionModelIssue() const {
    if (!isCompanion()) return std::nullopt;
    if (!companion_) return std::string(companionStateMissingIssue);
    const CompanionPreferences& preferences = companion_->preferences();
    return workspace_.companionModelIssue(preferences.modelChoice(preferences.character()));
}

QString ComposerViewModel::companionModelIssueText() const {
    const auto issue = companionModelIssue();
    return issue ? qt(*issue) : QString();
}

// More than a check: in the companion presentation it applies the companion's chosen model to the
// workspace. On failure it has already set the notice, either the specific model issue or, when
// none is known, the busy notice, so callers only need to stop. Outside the companion presentation
// it does nothing and returns true.
bool ComposerViewModel::prepareCompanionSelection() {
    if (!isCompanion()) return true;
    if (companion_ && sessionID_ && companion_->ownsSession(*sessionID_) && applyCompanionModel(workspace_, *companion_)) {
        return true;
    }
    const CompanionCharacter character = companion_ ? companion_->preferences().character() : CompanionCharacter::ploven;
    windowState_.setAttachmentNotice(companionModelIssue().value_or(composerPresentation::companionModelBusyNotice(character)));
    return false;
}

// The library may report changes that leave the menu as it was. Comparing the options and the
// selected id with those last seen avoids rebuilding the lists for them. The stored pair is
// updated before refresh().
void ComposerViewModel::libraryChanged() {
    auto offered = std::make_pair(modelOptions(), selectedModelID());
    if (offered == offeredModels_) return;
    offeredModels_ = std::move(offered);
    refresh();
}

// Recomputes everything derived from the session. The lists are filled before changed() is emitted
// because the properties read again on that signal take their files from files_; the other way
// round they would describe the previous rows. Without a session both lists are emptied, so
// nothing of the last one remains visible.
void ComposerViewModel::refresh() {
    const PLOVENSession* current = session();
    if (current) {
        const ComposerRequestDraft request{*current,
                                           draft().toStdString(),
                                           contextStrategy(),
                                           maximumOutputTokens_(),
                                           windowState_.pendingAttachments(current->id),
                                           windowState_.excludedAutomaticAttachmentIDs(current->id)};
        files_->setRows(filesToSend(request, selectedModel()));
        rejections_->setRows(current->attachmentRejections);
    } else {
        files_->setRows({});
        rejections_->setRows({});
    }
    emit changed();
}

bool ComposerViewModel::selectContextStrategy(const QString& id) {
    const auto strategy = enumFromText<PLOVENContextStrategy>(id.toStdString());
    if (!strategy || !sessionID_) return false;
    windowState_.setContextStrategy(*strategy, *sessionID_);
    return true;
}

// Looks only among the enabled installed models, so choosing the extra entry for an unavailable
// model returns false and changes nothing.
bool ComposerViewModel::selectModel(const QString& id) {
    if (!sessionID_) return false;
    const auto models = composerPresentation::installedAvailableModels(workspace_.localModels().enabledInstalledModels());
    const auto model = std::ranges::find(models, id.toStdString(), &CuratedModel::id);
    if (model == models.end()) return false;
    const bool selected = workspace_.selectLocalModel(*model, *sessionID_);
    // Done even when the workspace turned the model down, so that a menu already showing the new
    // choice reads the actual one again.
    refresh();
    return selected;
}

void ComposerViewModel::selectReasoning(const QString& id) {
    const auto choice = qwen4ReasoningChoice(id.toStdString());
    if (choice && sessionID_) workspace_.setQwen4Reasoning(*choice, *sessionID_);
}

// The dialog is not opened directly: the window state holds a flag, which
// attachmentPickerFinished() and attachmentPickerFailed() reset.
void ComposerViewModel::requestAttachmentPicker() {
    if (!isArchived() && !isImportingAttachments_) windowState_.setShowsAttachmentImporter(true);
}

void ComposerViewModel::requestAttachmentPickerFromCompanionDetails() {
    // prepareCompanionSelection() comes last because it has effects: for an archived session or
    // during an import, no model is applied and no notice replaced.
    if (isArchived() || isImportingAttachments_ || !prepareCompanionSelection()) return;
    // The pop-over closes before the dialog opens.
    emit companionDetailsDismissRequested();
    windowState_.setShowsAttachmentImporter(true);
}

QUrl ComposerViewModel::attachmentDialogFolder() { return dialogStartFolder(DialogPurpose::attachments); }

void ComposerViewModel::attachmentPickerFinished(const QList<QUrl>& urls) {
    // Reset before the import begins, so the dialog can be requested again whatever becomes of the
    // files.
    windowState_.setShowsAttachmentImporter(false);
    // The folder is remembered from the first file only, and changed() makes bindings read
    // attachmentDialogFolder() again.
    if (!urls.isEmpty() && urls.front().isLocalFile()) {
        rememberDialogFileFolder(DialogPurpose::attachments, urls.front());
        emit changed();
    }
    if (sessionID_) importAttachmentURLs(urls);
}

void ComposerViewModel::attachmentPickerFailed(const QString& description) {
    windowState_.setShowsAttachmentImporter(false);
    windowState_.setAttachmentNotice(description.toStdString());
}

// The result says that the drop was taken, not that its files were attached:
// importAttachmentURLs() can still decline them with a notice, for example while another import is
// running. The highlight is cleared first, so it goes away for a declined drop as well.
bool ComposerViewModel::dropFiles(const QList<QUrl>& urls) {
    setDroppingAttachments(false);
    if (isArchived()) return false;
    const QList<QUrl> canonical = SessionAttachmentURLPolicy::canonicalFileURLs(urls);
    if (canonical.isEmpty()) {
        windowState_.setAttachmentNotice(
            "PLOVEN can attach files dropped from the file manager. This drop did not contain a readable file URL.");
        return false;
    }
    importAttachmentURLs(canonical);
    return true;
}

void ComposerViewModel::setImporting(bool importing) {
    if (importing == isImportingAttachments_) return;
    isImportingAttachments_ = importing;
    emit changed();
}

void ComposerViewModel::setPreparing(bool preparing) {
    if (preparing == isPreparingAttachmentsForSend_) return;
    isPreparingAttachmentsForSend_ = preparing;
    emit changed();
}

// Copies the files into the session's managed storage and offers them for the next request. The
// checks run before any state changes and leave a notice when they decline, except when no session
// is set. Only one import runs at a time; files given during it are not queued.
void ComposerViewModel::importAttachmentURLs(const QList<QUrl>& urls) {
    if (!sessionID_ || !prepareCompanionSelection()) return;
    // Files from the dialog arrive here unfiltered, while dropped ones have been through this step
    // once already.
    const QList<QUrl> canonical = SessionAttachmentURLPolicy::canonicalFileURLs(urls);
    if (canonical.isEmpty()) {
        windowState_.setAttachmentNotice("PLOVEN did not receive a readable file URL to attach.");
        return;
    }
    if (isImportingAttachments_) {
        windowState_.setAttachmentNotice(
            "PLOVEN is already importing attachments. Wait for that import to finish, then drop the remaining files again.");
        return;
    }
    // Set before the coroutine starts, so a second call during the wait already finds the flag.
    setImporting(true);
    windowState_.setAttachmentNotice(std::nullopt);

    std::vector<std::filesystem::path> files;
    for (const QUrl& url : canonical) files.push_back(localPath(url));
    // Taken by value: the user may switch to another session during the import, and the files
    // still belong to this one.
    const UUID sessionID = *sessionID_;
    const auto selected = selectedModel();
    // Text and documents are assumed only while no model is selected. A selected model replaces
    // the set entirely, so one that takes only text narrows it to text.
    std::set<PLOVENModelInputModality> kinds{PLOVENModelInputModality::text, PLOVENModelInputModality::document};
    if (selected) kinds = selected->supportedInputModalities();
    const std::optional<std::string> modelName = selected ? std::optional(selected->displayName) : std::nullopt;
    const auto existing = windowState_.pendingAttachments(sessionID);
    // The companion shows that its session prepares files until the import ends, however it ends.
    const QPointer<CompanionDesktopState> companion = isCompanion() ? companion_ : nullptr;
    const std::optional<UUID> token = companion ? companion->beginAttachmentPreparation(sessionID) : std::nullopt;
    QPointer<ComposerViewModel> self(this);
    QPointer<WorkspaceModel> workspace(&workspace_);
    QPointer<WorkspaceWindowState> windowState(&windowState_);
    AsyncTask::start([=]() -> QCoro::Task<void> {
        const PLOVENAttachmentImportResult result =
            co_await AttachmentImportService::importFiles(files, sessionID, existing, kinds, modelName, selected);
        bool recorded = false;
        // The session must record the files durably before the window offers them. An exception
        // leaves recorded false, and the steps below still run, so refusals are reported and the
        // import flag is released.
        if (workspace) {
            try {
                co_await workspace->appendAttachmentsDurably(result.accepted, sessionID);
                recorded = true;
            } catch (const std::exception&) {
                // The workspace model told its error; the copies stay for the storage audit, or are
                // gone with a deleted session.
                logIgnoredFailure(*applicationLogger(attachmentsLogCategory), "Recording imported attachments");
            }
        }
        // A file whose recording failed is not offered, so the next request cannot refer to an
        // attachment its session does not hold.
        if (recorded && windowState) windowState->appendAttachments(result.accepted, sessionID);
        // The refusals are stored before their ids are noted as recent, because attachRowStatus()
        // shows only ids it finds in both places.
        if (workspace) workspace->appendAttachmentRejections(result.rejected, sessionID);
        if (windowState) {
            std::vector<UUID> refused;
            for (const auto& rejection : result.rejected) refused.push_back(rejection.id);
            windowState->noteRecentRejections(refused, sessionID);
        }
        if (self) self->setImporting(false);
        // Tied to the companion and not to this object, so the preparation also ends when the
        // composer was closed during the import.
        if (token && companion) companion->finishAttachmentPreparation(*token);
        if (self) emit self->importEnded();
    });
}

// The two origins need different treatment. A manual file is taken off the window's pending list.
// An automatic one is on no such list and would be selected again at the next refresh, so its id
// is recorded as excluded.
void ComposerViewModel::removeFileToSend(const QString& attachmentID) {
    const auto id = UUID::parse(attachmentID.toStdString());
    if (!id || !sessionID_) return;
    const auto& files = currentFilesToSend();
    const auto file = std::ranges::find_if(files, [&](const FileToSend& f) { return f.attachment.id == *id; });
    if (file == files.end()) return;
    if (file->origin == FileToSend::Origin::manual) {
        // Copied before the removal: removing the file signals a change, refresh() then replaces
        // the rows, and the iterator into them can no longer be used for the notice.
        const std::string name = file->attachment.displayName;
        windowState_.removeAttachment(*id, *sessionID_);
        windowState_.setAttachmentNotice(name + " was removed from the next request. Its managed Session copy was retained.");
    } else {
        windowState_.setAutomaticAttachmentExcluded(true, *id, *sessionID_);
    }
}

// Only lifts the exclusions. Whether a file returns to the list is decided anew by filesToSend()
// at the refresh.
void ComposerViewModel::restoreExcludedContextFiles() {
    if (!sessionID_) return;
    for (const UUID& id : windowState_.excludedAutomaticAttachmentIDs(*sessionID_)) {
        windowState_.setAutomaticAttachmentExcluded(false, id, *sessionID_);
    }
}

void ComposerViewModel::dismissRejection(const QString& rejectionID) {
    const auto id = UUID::parse(rejectionID.toStdString());
    if (id && sessionID_) workspace_.dismissAttachmentRejection(*id, *sessionID_);
}

void ComposerViewModel::dismissAllRejections() {
    if (sessionID_) workspace_.clearAttachmentRejections(*sessionID_);
}

// Sends in two stages. The checks and the capture of the inputs happen at once on the caller's
// side; the coroutine then verifies the managed copies, confirms the companion's choices and hands
// the prompt to the workspace. The draft and the pending files are cleared only after the
// workspace accepts, so after a failure the user can correct the problem and send again.
void ComposerViewModel::submitCurrentRequest() {
    if (!sessionID_) return;
    CompanionDesktopState* const companion = companion_;
    const bool companionPresentation = isCompanion() && companion;
    // A running hands-free conversation owns the companion's input.
    if (companionPresentation && companion->voice().isConversationActive()) return;
    // The order matters: the first call applies the companion's model, and the second requires it
    // to be applied.
    if (!prepareCompanionSelection() || !canSubmitCurrentRequest()) return;
    if (companionPresentation && companionShowResponses_) companionShowResponses_();

    // Everything the request is made of is taken now, at the click: the prompt, the companion's
    // choices, the files and the settings they were shown with.
    const UUID sessionID = *sessionID_;
    const std::string prompt = draft().toStdString();
    const CompanionCharacter character = CompanionCharacter::ploven;
    // Kept for comparison after the verification, when the user may have picked another model.
    const std::optional<CompanionModelChoice> capturedChoice =
        companion ? companion->preferences().modelChoice(character) : std::nullopt;
    const std::optional<CompanionCharacter> companionCharacter =
        companionPresentation ? std::optional(character) : std::nullopt;
    const bool wasVoiceReview = companionPresentation && companion->voice().isVoiceReview(sessionID, character);
    const std::optional<UUID> voiceProfileID = companion ? companion->preferences().voiceProfileID(character) : std::nullopt;
    const bool speaksVoiceReplies = companion && companion->preferences().speaksVoiceReplies(character);
    const auto pending = windowState_.pendingAttachments(sessionID);
    std::vector<PLOVENAcceptedAttachment> toVerify;
    // Covers the automatic files as well as the manual ones, while pending above holds only those
    // added to the window.
    for (const auto& file : currentFilesToSend()) toVerify.push_back(file.attachment);
    const auto excludedSet = windowState_.excludedAutomaticAttachmentIDs(sessionID);
    const std::unordered_set<UUID> excluded(excludedSet.begin(), excludedSet.end());
    const PLOVENContextStrategy strategy = contextStrategy();
    const std::int64_t maximumOutputTokens = maximumOutputTokens_();
    // This reaches the send check through sendFacts(), so a second click during the verification
    // can be turned down.
    setPreparing(true);
    windowState_.setAttachmentNotice(std::nullopt);
    // Set only in the companion presentation, where it owns the preparation token. The separate
    // viewCompanion below is set whenever a companion exists, because handing over the voice reply
    // also needs it.
    const QPointer<CompanionDesktopState> cleanupCompanion = companionPresentation ? companion : nullptr;
    const std::optional<UUID> token = cleanupCompanion ? companion->beginAttachmentPreparation(sessionID) : std::nullopt;

    QPointer<ComposerViewModel> self(this);
    QPointer<WorkspaceModel> workspace(&workspace_);
    QPointer<WorkspaceWindowState> windowState(&windowState_);
    const QPointer<CompanionDesktopState> viewCompanion(companion);
    const QPointer<ReaderService> reader = reader_;
    AsyncTask::start([=]() -> QCoro::Task<void> {
        bool accepted = false;
        bool proceed = true;
        for (const auto& attachment : toVerify) {
            const PLOVENManagedAttachmentVerification verification =
                co_await AttachmentImportService::verifyManagedCopyInBackground(storedAttachmentReference(attachment), sessionID);
            if (self) self->verifications_.insert_or_assign(attachment.id, verification);
            // One bad copy stops the whole message. If the second of three files fails, the notice
            // names that file, the third is not checked and nothing is sent.
            if (!verification.isVerified()) {
                if (windowState) {
                    windowState->setAttachmentNotice(attachment.displayName + " was not sent: " + verification.displayText());
                }
                proceed = false;
                break;
            }
        }
        // The companion's model and conversation must still be the ones the message was written for.
        if (proceed && companionPresentation) {
            // Asked again because waiting gave the user and the companion time to change things. A
            // workspace or companion that has gone counts as a change as well.
            proceed = workspace && viewCompanion && viewCompanion->ownsSession(sessionID) &&
                      viewCompanion->preferences().modelChoice(character) == capturedChoice && companionCharacter &&
                      companionModelIsApplied(*workspace, *viewCompanion) && workspace->canSend(viewCompanion->conversationID());
            if (!proceed && windowState) windowState->setAttachmentNotice(composerPresentation::companionModelChangedNotice(character));
        }
        if (proceed && workspace) {
            accepted = workspace->sendPrompt(prompt, sessionID, strategy, maximumOutputTokens, pending, excluded, companionCharacter);
        }
        // Runs right after the prompt is accepted, so the new request can be found as the active
        // one or as the newest user turn.
        if (accepted && workspace) {
            handOverVoiceReply(*workspace, viewCompanion, reader, sessionID, wasVoiceReview, speaksVoiceReplies, voiceProfileID);
        }
        if (accepted && windowState) {
            // Uses the session captured at the click, which may no longer be the one on screen.
            windowState->setDraft("", sessionID);
            windowState->clearAttachments(sessionID);
        }
        // Reached on success and on each refusal above, so the companion does not go on showing a
        // preparation that has ended.
        if (token && cleanupCompanion) cleanupCompanion->finishAttachmentPreparation(*token);
        if (self) {
            self->setPreparing(false);
            // Emitted last, so that listeners find the preparing flag released and, after an
            // accepted send, the draft already empty.
            emit self->submissionEnded(accepted);
        }
    });
}

// Only passes the wish on. This object keeps no request state, so the composer follows the outcome
// through the workspace's requestStateChanged and refresh().
void ComposerViewModel::stop() {
    if (sessionID_) workspace_.cancelGeneration(*sessionID_);
}

void ComposerViewModel::hardStop() {
    if (sessionID_) workspace_.hardStopGeneration(*sessionID_);
}

}  // namespace ploven
