/*
 * Turns the session shown in a workspace into plain Qt values for an inspector panel and runs the
 * file checks the panel asks for. Reads go one way: the session is looked up by its stored id, a
 * turn is resolved in it, and the presentation functions turn both into maps. The checks run as
 * background tasks that write their results into maps and sets held here, then emit `changed` so
 * the values are read again. A generation number ties each task to the session it was started for,
 * and a switch of session clears that state and raises the number.
 */
#include "PLOVENFaldimere/Inspector/SessionInspectorViewModel.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSizeText.hpp"
#include "PLOVENFaldimere/Presentation/ComposerPresentation.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Inspector/SessionInspectorEvidenceResolver.hpp"
#include "PLOVENFaldimere/Inspector/StoredAttachmentInspection.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"
#include "PLOVENFaldimere/Workspace/SessionInspectorHost.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

using Presentation = SessionInspectorPresentation::Section;
using Flag = bool SessionWorkspaceViewState::*;

// Indexed by the numeric value of `Section`, so the entries must stand in the order of that enum.
// For example `Section::selectedRequest` is 2 and picks `isRequestInspectorExpanded`. `sections`
// reads through this table and `setSectionExpanded` writes through it.
constexpr Flag flags[] = {
    &SessionWorkspaceViewState::isSessionInspectorExpanded,
    &SessionWorkspaceViewState::isStoredAttachmentsInspectorExpanded,
    &SessionWorkspaceViewState::isRequestInspectorExpanded,
    &SessionWorkspaceViewState::isContextInspectorExpanded,
    &SessionWorkspaceViewState::isModelInspectorExpanded,
    &SessionWorkspaceViewState::isPerformanceInspectorExpanded,
    &SessionWorkspaceViewState::isGenerationLifecycleInspectorExpanded,
    &SessionWorkspaceViewState::isAttachmentsInspectorExpanded,
    &SessionWorkspaceViewState::isErrorsInspectorExpanded,
    &SessionWorkspaceViewState::isAttachmentStorageAuditInspectorExpanded,
};
// Compares the counts only, so the order of the entries has to be kept by hand when a section is
// added or moved.
static_assert(std::size(flags) == SessionInspectorPresentation::allSections.size());

// The locale's abbreviated date and its short time with the seconds added.
std::string localDateTime(const Date& date, const QLocale& locale) {
    // Rounds to the nearest millisecond, where a bare cast would cut off: 12.3456 seconds gives
    // 12346, not 12345.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000.0)),
                                                           QTimeZone::systemTimeZone());
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // A short format such as "h:mm AP" becomes "h:mm:ss AP". One that already has seconds is left
    // as it is, so they are not shown twice.
    if (!timeFormat.contains(QLatin1Char('s'))) timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return (locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QLatin1Char(' ') + locale.toString(local.time(), timeFormat))
        .toStdString();
}

InspectorFormats localeFormats() {
    // The formats are built once, in the constructor, but the date, seconds and rate functions
    // create their `QLocale` on each call. They therefore follow a default locale that is changed
    // later.
    return {
        .date = [](const Date& date) { return localDateTime(date, QLocale()); },
        .seconds = [](double seconds) { return SessionMessageText::secondsLabel(seconds, QLocale()); },
        .rate = [](double rate) { return QLocale().toString(rate, 'f', 2).toStdString(); },
        .byteCount = [](std::int64_t bytes) { return binaryAttachmentSize(bytes); },
    };
}

QVariantMap itemMap(const InspectorItem& item) {
    // Listed in the order of `InspectorItem::Kind`, whose value is the index: `Kind::textBlock` is
    // 3 and gives "textBlock". A new kind needs its name at the same position here.
    static constexpr const char* kinds[] = {"row",  "emptyState",     "heading",  "textBlock",
                                            "omission", "link", "attachmentCard", "milestone"};
    QVariantList rows;
    // Items can nest, as the rows of an attachment card do. The recursion ends at items whose
    // `rows` are empty.
    for (const auto& row : item.rows) rows.append(itemMap(row));
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[static_cast<int>(item.kind)])},
            {QStringLiteral("title"), toQString(item.title)},
            {QStringLiteral("text"), toQString(item.text)},
            {QStringLiteral("isPlaceholder"), item.isPlaceholder},
            {QStringLiteral("monospaced"), item.monospaced},
            {QStringLiteral("id"), toQString(item.id)},
            {QStringLiteral("rows"), rows}};
}

// No line gives an invalid `QVariant` rather than a map with empty text, so a reader can tell
// "nothing to show" from a status.
QVariant statusMap(const std::optional<StoredAttachmentInspection::StatusLine>& line) {
    if (!line) return {};
    return QVariantMap{{QStringLiteral("text"), toQString(line->text)},
                       {QStringLiteral("icon"), toQString(line->icon)},
                       {QStringLiteral("isWarning"), line->isWarning}};
}

}  // namespace

SessionInspectorViewModel::SessionInspectorViewModel(WorkspaceModel& model, WorkspaceWindowState& window,
                                                     SessionInspectorHost& sessionView, QObject* parent)
    : QObject(parent), model_(model), window_(window), sessionView_(sessionView), formats_(localeFormats()) {
    // Projects and folders are watched as well as sessions because the session section is built
    // from all three.
    for (const auto signal : {&WorkspaceModel::sessionsChanged, &WorkspaceModel::projectsChanged,
                              &WorkspaceModel::notebookFoldersChanged}) {
        connect(&model_, signal, this, &SessionInspectorViewModel::changed);
    }
    connect(&model_.localModels(), &LocalModelLibrary::changed, this, &SessionInspectorViewModel::changed);
    // The two callbacks differ in weight: the first only has the values read again, while the
    // second drops all check results because another session is shown.
    sessionView_.observeInspectorInputs(this, [this] { emit changed(); }, [this] { sessionDidChange(); });
    shownSessionID_ = uuidFromQString(sessionView_.sessionID());
}

SessionInspectorViewModel::~SessionInspectorViewModel() = default;

// Looked up afresh on each call and returned by value. Callers keep the result in a local for as
// long as they use turn pointers resolved from it.
std::optional<PLOVENSession> SessionInspectorViewModel::session() const { return model_.session(shownSessionID_); }

void SessionInspectorViewModel::sessionDidChange() {
    // Another session is another view: its checks start afresh.
    shownSessionID_ = uuidFromQString(sessionView_.sessionID());
    verifications_.clear();
    verifyingAttachmentIDs_.clear();
    reusingAttachmentIDs_.clear();
    audit_.reset();
    isAuditing_ = false;
    // Tasks still running hold the old number and drop their results when they resume. A check
    // started at generation 4 that wakes at 5 would otherwise write into state cleared for the new
    // session. Going back to the first session does not revive it, as the number only rises.
    ++generation_;
    emit changed();
}

bool SessionInspectorViewModel::hasSession() const { return session().has_value(); }

bool SessionInspectorViewModel::hasSelectedTurn() const {
    const auto shown = session();
    return shown && SessionInspectorEvidenceResolver::selectedTurn(window_.inspectorTurnID(shown->id), *shown);
}

QString SessionInspectorViewModel::subtitle() const { return toQString(SessionInspectorPresentation::subtitle(hasSelectedTurn())); }

// Builds the whole list again on each call. With no session it is empty; a session without
// attachments or a selected turn gives two sections, and one with both gives all ten.
QVariantList SessionInspectorViewModel::sections() const {
    const auto shown = session();
    if (!shown) return {};
    namespace P = SessionInspectorPresentation;
    // These three pointers may be null and must not outlive `shown`. Only `turn` decides whether
    // the sections about a turn appear; `snapshot` and `reply` are passed on as pointers, and the
    // sections are added even when those are null.
    const PLOVENTurn* turn = SessionInspectorEvidenceResolver::selectedTurn(window_.inspectorTurnID(shown->id), *shown);
    const PLOVENRequestSnapshot* snapshot = SessionInspectorEvidenceResolver::snapshot(turn, *shown);
    const PLOVENTurn* reply = SessionInspectorEvidenceResolver::assistantTurn(turn, *shown);
    QVariantList sections;
    const auto add = [&](Presentation section, const InspectorItems& items) {
        QVariantList content;
        for (const auto& item : items) content.append(itemMap(item));
        const std::string_view title = P::title(section);
        // The enum value goes out as a number, the same one that indexes `flags`. The expanded
        // state is read from the view's current state at this moment and not kept here.
        sections.append(QVariantMap{{QStringLiteral("section"), static_cast<int>(section)},
                                    {QStringLiteral("title"), toQString(std::string(title))},
                                    {QStringLiteral("symbol"), toQString(std::string(P::symbol(section)))},
                                    {QStringLiteral("identifier"), toQString(P::sectionIdentifier(title))},
                                    {QStringLiteral("isExpanded"), sessionView_.state().*flags[static_cast<int>(section)]},
                                    {QStringLiteral("items"), content}});
    };
    add(Presentation::session, P::sessionSection(*shown, model_.projects(), model_.notebookFolders(), formats_));
    // Its rows come from `storedAttachments`.
    if (!shown->attachments.empty()) add(Presentation::storedAttachments, {});
    if (turn) {
        add(Presentation::selectedRequest, P::selectedRequestSection(*turn, snapshot, formats_));
        add(Presentation::contextSent, P::contextSentSection(snapshot));
        add(Presentation::model, P::modelSection(*turn, snapshot, model_.localModels().catalogue()));
        add(Presentation::performanceAndMemory, P::performanceSection(snapshot, reply, formats_));
        add(Presentation::generationLifecycle, P::generationLifecycleSection(reply));
        add(Presentation::attachments, P::attachmentsSection(snapshot, formats_));
        add(Presentation::errorsAndRecovery, P::errorsSection(*turn, reply, formats_));
    }
    // Added whatever the session holds, with no items of its own: its content comes from
    // `auditStatus` and `auditIssues`.
    add(Presentation::attachmentStorageAudit, {});
    return sections;
}

QVariantList SessionInspectorViewModel::storedAttachments() const {
    const auto shown = session();
    if (!shown) return {};
    QVariantList rows;
    for (const auto& attachment : shown->attachments) {
        const auto found = verifications_.find(attachment.id);
        // Both the running state and the last result are passed, since a repeated check leaves the
        // earlier result in `verifications_` until the new one replaces it.
        const auto status = StoredAttachmentInspection::verificationStatus(
            verifyingAttachmentIDs_.contains(attachment.id),
            found == verifications_.end() ? std::nullopt : std::optional(found->second));
        const QString id = toQString(attachment.id);
        rows.append(QVariantMap{
            {QStringLiteral("id"), id},
            {QStringLiteral("displayName"), toQString(attachment.displayName)},
            {QStringLiteral("icon"), toQString(std::string(StoredAttachmentInspection::rowIcon(attachment.format)))},
            {QStringLiteral("summary"), toQString(composerPresentation::attachmentSummaryText(attachment))},
            {QStringLiteral("sha256"), QStringLiteral("SHA-256 ") + toQString(attachment.contentSHA256)},
            {QStringLiteral("status"), statusMap(status)},
            {QStringLiteral("isReusing"), reusingAttachmentIDs_.contains(attachment.id)},
            {QStringLiteral("identifier"), QStringLiteral("stored-attachment-") + id}});
    }
    return rows;
}

// One attachment still being checked is enough to disable the action for the whole session. With
// no attachments the test holds and the result is true.
bool SessionInspectorViewModel::isVerifyEnabled() const {
    const auto shown = session();
    if (!shown) return false;
    return std::ranges::none_of(shown->attachments, [&](const PLOVENAcceptedAttachment& attachment) {
        return verifyingAttachmentIDs_.contains(attachment.id);
    });
}

QVariant SessionInspectorViewModel::auditStatus() const {
    return statusMap(StoredAttachmentInspection::auditStatus(isAuditing_, audit_));
}

QVariantList SessionInspectorViewModel::auditIssues() const {
    // The list is empty before the first audit, during one, and after one that found no issues.
    // `auditStatus` receives the flag and the result, which tell these cases apart.
    if (isAuditing_ || !audit_) return {};
    QVariantList issues;
    for (const auto& issue : audit_->issues) {
        issues.append(QVariantMap{{QStringLiteral("id"), toQString(issue.id)},
                                  {QStringLiteral("displayName"), toQString(issue.displayName)},
                                  {QStringLiteral("message"), toQString(issue.message)}});
    }
    return issues;
}

QString SessionInspectorViewModel::auditIdentifier() const {
    return QStringLiteral("session-attachment-storage-audit-") + toQString(shownSessionID_);
}

void SessionInspectorViewModel::setSectionExpanded(Section section, bool expanded) {
    const auto index = static_cast<std::size_t>(section);
    // Numbers past the last section are ignored. A negative one is covered too, as the cast to an
    // unsigned type makes it very large.
    if (index >= std::size(flags)) return;
    sessionView_.setInspectorSectionExpanded(flags[index], expanded);
}

void SessionInspectorViewModel::close() { sessionView_.hideInspector(); }

void SessionInspectorViewModel::panelAppeared() {
    const auto shown = session();
    if (!shown) return;
    // Hands the turn that the resolver settled on back to the view as the inspected one, so both
    // refer to the same turn from the moment the panel appears.
    if (const PLOVENTurn* turn = SessionInspectorEvidenceResolver::selectedTurn(window_.inspectorTurnID(shown->id), *shown)) {
        sessionView_.inspectTurn(toQString(turn->id));
    }
}

void SessionInspectorViewModel::storeVerification(const UUID& attachmentID, const PLOVENManagedAttachmentVerification& result) {
    // Verifying, reusing and auditing all store through here, so a row shows the latest result
    // whichever of them produced it.
    verifications_.insert_or_assign(attachmentID, result);
}

void SessionInspectorViewModel::verifyStoredAttachments() {
    const auto shown = session();
    if (!shown || !isVerifyEnabled()) return;
    verifyAttachments(shown->attachments);
}

void SessionInspectorViewModel::verifyAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments) {
    if (!shownSessionID_) return;
    std::vector<PLOVENAttachmentReference> references;
    for (const auto& attachment : attachments) {
        references.push_back(storedAttachmentReference(attachment));
        // All ids are marked before the signal below, so every row shows as running at once and
        // `isVerifyEnabled` turns false before the first file is read.
        verifyingAttachmentIDs_.insert(attachment.id);
    }
    emit changed();
    // The task goes on after this method returns and may outlast this object. It therefore holds a
    // guarded pointer and copies of everything else it needs.
    QPointer<SessionInspectorViewModel> self(this);
    const UUID sessionID = *shownSessionID_;
    const std::uint64_t generation = generation_;
    const auto root = storageRoot_;
    AsyncTask::start([self, references, sessionID, generation, root]() -> QCoro::Task<void> {
        for (const auto& reference : references) {
            const PLOVENManagedAttachmentVerification result =
                co_await AttachmentImportService::verifyManagedCopyInBackground(reference, sessionID, root);
            // Must come after each await and before `self` is used, as the object may be gone or
            // show another session by then. Leaving here also skips the remaining references.
            if (!self || self->generation_ != generation) co_return;
            self->storeVerification(reference.id, result);
            // Files finish one by one: with three attachments, the first row has its result while
            // the other two still show as running.
            self->verifyingAttachmentIDs_.erase(reference.id);
            emit self->changed();
        }
    });
}

void SessionInspectorViewModel::reuseStoredAttachment(const QString& attachmentID) {
    const auto shown = session();
    const auto id = uuidFromQString(attachmentID);
    if (!shown || !id) return;
    const auto found = std::ranges::find(shown->attachments, *id, &PLOVENAcceptedAttachment::id);
    if (found == shown->attachments.end()) return;
    const PLOVENAcceptedAttachment attachment = *found;
    // The inspector shows only in the workspace presentation, whose companion gate always passes.
    if (reusingAttachmentIDs_.contains(attachment.id)) return;
    // Refusals that need no file access come first, before the id is marked, so a refused
    // attachment leaves no running state behind.
    if (const auto refusal = StoredAttachmentInspection::reuseRefusal(attachment, model_.selectedInstalledModel(shown->id),
                                                                      window_.pendingAttachments(shown->id))) {
        window_.setAttachmentNotice(*refusal);
        return;
    }
    reusingAttachmentIDs_.insert(attachment.id);
    window_.setAttachmentNotice(std::nullopt);
    emit changed();

    // Three separate guards, because the steps after the await need different objects: queuing can
    // go on for the window even when this inspector is gone.
    QPointer<SessionInspectorViewModel> self(this);
    QPointer<WorkspaceModel> workspace(&model_);
    QPointer<WorkspaceWindowState> window(&window_);
    const UUID sessionID = shown->id;
    const std::uint64_t generation = generation_;
    const auto root = storageRoot_;
    AsyncTask::start([self, workspace, window, attachment, sessionID, generation, root]() -> QCoro::Task<void> {
        const PLOVENManagedAttachmentVerification result =
            co_await AttachmentImportService::verifyManagedCopyInBackground(storedAttachmentReference(attachment), sessionID, root);
        // Only the inspector's own state depends on the generation. If the user has moved to
        // another session meanwhile, this block is skipped, yet the attachment is still queued for
        // `sessionID`, where it was asked for.
        if (self && self->generation_ == generation) {
            self->storeVerification(attachment.id, result);
            self->reusingAttachmentIDs_.erase(attachment.id);
            emit self->changed();
        }
        if (!window) co_return;
        bool isStillStored = false;
        if (workspace) {
            // Looked up again because the session or the attachment may have been removed while
            // the copy was read. If the workspace itself is gone, the attachment counts as no
            // longer stored.
            const auto current = workspace->session(sessionID);
            isStillStored = current && std::ranges::find(current->attachments, attachment.id, &PLOVENAcceptedAttachment::id) !=
                                           current->attachments.end();
        }
        if (result.isVerified() && isStillStored) {
            // Other attachments may have been queued while the copy was read.
            if (const auto full = StoredAttachmentInspection::attachmentCountRefusal(attachment, window->pendingAttachments(sessionID))) {
                // Returns before the append and before the closing notice, which would otherwise
                // replace this one.
                window->setAttachmentNotice(*full);
                co_return;
            }
            window->appendAttachments({attachment}, sessionID);
        }
        // Reached on success as well as on failure; the text is chosen from the check result and
        // from whether the attachment is still stored.
        window->setAttachmentNotice(StoredAttachmentInspection::reuseNotice(attachment, result, isStillStored));
    });
}

void SessionInspectorViewModel::auditAttachmentStorage() {
    const auto shown = session();
    if (!shown || isAuditing_) return;
    std::vector<PLOVENAttachmentReference> references;
    for (const auto& attachment : shown->attachments) references.push_back(storedAttachmentReference(attachment));
    isAuditing_ = true;
    // The old result is dropped at the start, so its issues are not shown next to a running audit.
    audit_.reset();
    emit changed();
    QPointer<SessionInspectorViewModel> self(this);
    const UUID sessionID = shown->id;
    const std::uint64_t generation = generation_;
    const auto root = storageRoot_;
    AsyncTask::start([self, references, sessionID, generation, root]() -> QCoro::Task<void> {
        PLOVENAttachmentStorageAudit audit =
            co_await AttachmentImportService::auditManagedSessionStorageInBackground(references, sessionID, root);
        if (!self || self->generation_ != generation) co_return;
        // Has to run before the move below, which hands `audit` over to `audit_`. The single
        // results also update the rows of the stored attachments.
        for (const auto& [id, result] : audit.verifications) self->storeVerification(id, result);
        self->audit_ = std::move(audit);
        self->isAuditing_ = false;
        emit self->changed();
    });
}

}  // namespace ploven
