/*
 * Serves the turns of one session as a flat list model for the message cards. Signals of the
 * workspace lead to refresh, which finds the session and either compares turn by turn in place or
 * hands a new row list to the reconciliation of the base class. Both paths change a row through
 * updateTurnRow, which asks changedRoles what to announce, so a view rereads just those roles.
 * data and cardData compute values from the stored Row when asked, and keep rendered HTML in that
 * Row. A role therefore has two sides that must agree: the fields it is computed from, and the
 * comparison in changedRoles that announces it.
 */
#include "PLOVENFaldimere/SessionView/TurnListModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessagePresentation.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"
#include "PLOVENFaldimere/SessionView/MessageMarkdown.hpp"
#include "PLOVENFaldimere/SessionView/SessionMessageActions.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>

namespace ploven {

namespace {

// Fields no role shows (metrics, snapshots) are taken too, without a notification. A rendered
// part whose source stayed the same is kept.
QList<int> updateTurnRow(TurnListModel::Row& current, TurnListModel::Row&& next) {
    // The comparison has to come first: the lines below move parts out of current and then
    // overwrite it, after which the old version is gone.
    QList<int> roles = TurnListModel::changedRoles(current, next);
    if (!roles.contains(TurnListModel::MessageSettledHtmlRole)) next.settledHtml = std::move(current.settledHtml);
    // next arrives with both HTML parts unset. A part whose role is not reported moves over from
    // the old row; a reported part stays unset, and cardData renders it at the next request.
    if (!roles.contains(TurnListModel::MessageOpenHtmlRole)) next.openHtml = std::move(current.openHtml);
    current = std::move(next);
    return roles;
}

// The message a card shows, as the source of its two rendered parts: a reply's answer is Markdown,
// cut at its settled length; a prompt or a placeholder is plain text, all of it open.
struct MessageSource {
    // The head and the rest join to the whole displayed text without overlap. Either may be empty.
    QString settled;
    QString open;
    // Chooses the renderer in cardData: toHtml for Markdown, plainTextHtml otherwise.
    bool isMarkdown = false;
};

// Used both by changedRoles, to compare heads, and by cardData, to render. Sharing one split keeps
// the announced part and the rendered part the same.
MessageSource messageSource(const PLOVENTurn& turn) {
    QString shown = toQString(SessionMessageText::displayText(turn));
    // A reply without answer text shows a placeholder from displayText, which must not be read as
    // Markdown, so it takes the same plain path as a prompt.
    if (turn.role == PLOVENTurnRole::user || turn.finalAnswerText().empty()) return {QString(), std::move(shown), false};
    const qsizetype settled = MessageMarkdown::settledLength(shown);
    // With a settled length of 40 in a text of 55 characters, the head is the first 40 and the
    // open part the last 15. If the next batch brings the text to 70 and the length stays 40, the
    // head compares equal and its HTML is kept.
    return {shown.left(settled), shown.mid(settled), true};
}

// Maps the stored state to the enum registered with Q_ENUM, so that QML can compare it by name.
TurnListModel::TurnState turnStateOf(PLOVENTurnState state) {
    switch (state) {
    case PLOVENTurnState::completed:
        return TurnListModel::TurnState::Completed;
    case PLOVENTurnState::streaming:
        return TurnListModel::TurnState::Streaming;
    case PLOVENTurnState::cancelled:
        return TurnListModel::TurnState::Cancelled;
    case PLOVENTurnState::failed:
        return TurnListModel::TurnState::Failed;
    }
    // Reached when the value matches no enumerator above; such a turn is shown as failed. The
    // switch has no default, which lets a compiler warn when a new state is not handled.
    return TurnListModel::TurnState::Failed;
}

}  // namespace

// Compares the inputs of the roles rather than their computed values, which spares building texts
// for unchanged fields. The turn's id is not compared, because callers pair rows by that id. A
// role added to data or cardData needs its inputs compared here, or views keep showing the old
// value.
QList<int> TurnListModel::changedRoles(const Row& before, const Row& after) {
    const PLOVENTurn& a = before.turn;
    const PLOVENTurn& b = after.turn;
    QList<int> roles;
    if (a.requestID != b.requestID) roles << RequestIDRole;
    if (a.role != b.role) roles << SpeakerRole << RoleLabelRole;
    // The shown texts derive from the text, the raw output and the separated reasoning.
    const bool textChanged = a.text != b.text || a.rawModelOutput != b.rawModelOutput ||
                             a.reasoningSegments != b.reasoningSegments || a.reasoningPresentation != b.reasoningPresentation;
    if (textChanged) {
        // Qt::DisplayRole and FinalAnswerTextRole return the same value in data, so they are
        // announced together.
        roles << TextRole << FinalAnswerTextRole << Qt::DisplayRole << ReasoningTextRole << ReasoningSeparationNoticeRole
              << HasAnswerRole << HasReadableTextRole;
    }
    if (a.reasoningPresentation != b.reasoningPresentation) roles << ReasoningInitiallyExpandedRole;
    if (a.state != b.state) roles << StateRole << OutcomeStatusRole << OutcomeIsFailureRole << ShowsRetryRole;
    // The state counts here as well as the text, since the placeholder in displayText can differ
    // between a streaming and a finished reply whose text is equally empty.
    if (textChanged || a.state != b.state) {
        roles << DisplayTextRole << MessageOpenHtmlRole;
        const MessageSource shownBefore = messageSource(a);
        const MessageSource shownAfter = messageSource(b);
        // Only Markdown has a settled head: equal heads render alike.
        if (shownBefore.settled != shownAfter.settled) roles << MessageSettledHtmlRole;
    }
    if (a.modelID != b.modelID || a.modelRevision != b.modelRevision) roles << ModelIDRole << ModelDisplayNameRole << ModelHelpRole;
    if (a.createdAt != b.createdAt) roles << CreatedAtRole;
    if (a.completedAt != b.completedAt) roles << CompletedAtRole;
    // The timing line names the state's verb and the duration up to completion.
    if (a.createdAt != b.createdAt || a.completedAt != b.completedAt || a.state != b.state) roles << TimingTextRole << TimingHelpRole;
    // OutcomeStatusRole may already be in the list from the state comparison; the duplicate is
    // removed at the end.
    if (a.errorMessage != b.errorMessage) roles << ErrorMessageRole << OutcomeStatusRole;
    if (a.requestSnapshot != b.requestSnapshot)
        roles << FallbackNoticeRole << MemoryCapNoticeRole << AttachmentNamesRole;
    // Not at every streamed flush: the notice reads only the end of the generation.
    const auto stopReason = [](const PLOVENTurn& turn) {
        // Missing metrics and metrics without a stop reason both give an empty optional. The first
        // metrics to arrive thus cause no notification until they carry a reason.
        return turn.generationMetrics ? turn.generationMetrics->runtimeStopReason : std::nullopt;
    };
    if (a.state != b.state || stopReason(a) != stopReason(b)) roles << MemoryCapNoticeRole;
    // These values come from the workspace and not from the turn, so they can change while the
    // turn stays equal, for example when a model is loaded.
    if (before.retry != after.retry || before.retryModel != after.retryModel) {
        roles << CanRetryRole << RetryHelpRole << RetryNeedsModelRole << UseRetryModelTitleRole;
    }
    if (a.origin != b.origin) roles << IsLocalAnswerRole;
    std::ranges::sort(roles);
    const auto [first, last] = std::ranges::unique(roles);
    // Several comparisons can add the same role: a reply going from streaming to failed with an
    // error adds OutcomeStatusRole twice. Sorting puts equal roles side by side, unique moves the
    // surplus to the tail, and this erase cuts that tail off.
    roles.erase(first, last);
    return roles;
}

TurnListModel::TurnListModel(WorkspaceModel& workspace, QObject* parent)
    : RowReconciliation(parent), workspace_(workspace) {
    // This signal carries the id of the session written, so writes to other sessions are dropped
    // before any comparison.
    connect(&workspace_, &WorkspaceModel::sessionChanged, this, &TurnListModel::refreshIfShown);
    // Whole-list writes (loading, deleting, tests) and every other cause of a retry change: the
    // request tables, the session's worker status and its loaded model.
    for (const auto signal : {&WorkspaceModel::sessionsChanged, &WorkspaceModel::requestStateChanged,
                              &WorkspaceModel::runtimeStatusChanged, &WorkspaceModel::loadedModelIDsChanged}) {
        // These signals name no session, so each leads to a full comparison. The loop needs one
        // common pointer type, so a signal with other parameters has to be connected separately.
        connect(&workspace_, signal, this, &TurnListModel::refresh);
    }
}

QString TurnListModel::sessionID() const { return toQString(sessionID_); }

void TurnListModel::setSessionID(const QString& sessionID) {
    const std::optional<UUID> id = uuidFromQString(sessionID);
    // Two empty optionals are equal too, so setting no session twice does nothing and the view
    // keeps its rows and scroll position.
    if (id == sessionID_) return;
    sessionID_ = id;
    emit sessionIDChanged();
    // Another session's transcript shares no rows with this one.
    beginResetModel();
    // Clearing within the reset leaves refresh with an empty list to fill. Without it, refresh
    // would try to reconcile the new turns with rows of the previous session.
    rows_.clear();
    endResetModel();
    refresh();
}

void TurnListModel::refreshIfShown(const UUID& sessionID) {
    // With no session shown, the empty optional equals no id and the call ends here.
    if (sessionID_ == sessionID) refresh();
}

// Brings rows_ in line with the workspace. It can be called at any time and as often as wanted:
// when nothing differs it emits nothing. Retry values are recomputed for each turn on each call,
// because they depend on workspace state that the turn does not record.
void TurnListModel::refresh() {
    // Stays null when no session is set or its id is not in the list; the target below is then
    // empty and the rows are removed.
    const PLOVENSession* session = nullptr;
    if (sessionID_) {
        const auto& sessions = workspace_.sessions();
        const auto found = std::ranges::find(sessions, *sessionID_, &PLOVENSession::id);
        if (found != sessions.end()) session = &*found;
    }
    // The same turns in the same order (a streamed batch, a reply's end): only the rows that
    // changed are copied, not the whole transcript.
    if (session && session->turns.size() == rows_.size() &&
        std::ranges::equal(session->turns, rows_, [](const PLOVENTurn& turn, const Row& row) { return turn.id == row.turn.id; })) {
        // Index i means the same turn on both sides, as the ids were just found equal in order. No
        // row is inserted or removed here, so count stays as it is.
        for (std::size_t index = 0; index < rows_.size(); ++index) {
            const PLOVENTurn& turn = session->turns[index];
            const SessionMessageActions::Retry retry = retryOf(workspace_, turn, *session);
            const auto retryModel = retryModelOf(workspace_, turn, *session);
            // Compares whole turns, including fields without a role, before any copy is made. In a
            // streamed batch the finished turns stop here, and just the growing reply is copied.
            if (turn == rows_[index].turn && retry == rows_[index].retry && retryModel == rows_[index].retryModel)
                continue;
            const QList<int> roles = updateTurnRow(rows_[index], Row{turn, retry, retryModel});
            // The loop variable hides the model's index method, hence the explicit this.
            const QModelIndex changed = this->index(static_cast<int>(index));
            // The list is empty when only fields that no role shows have changed. The row has
            // taken them already, but an empty role list in dataChanged would tell views that
            // everything changed.
            if (!roles.isEmpty()) emit dataChanged(changed, changed, roles);
        }
        return;
    }
    // The turns differ in number or order, or there is no session: build the complete wanted list
    // and let reconcile work out the row changes.
    std::vector<Row> target;
    if (session) {
        target.reserve(session->turns.size());
        for (const PLOVENTurn& turn : session->turns) {
            target.push_back({turn, retryOf(workspace_, turn, *session), retryModelOf(workspace_, turn, *session)});
        }
    }
    const int before = count();
    // The turn id is the key that recognises a row across both lists. updateTurnRow serves as the
    // update step here too, so a surviving row keeps its rendered HTML as in the path above.
    reconcile({}, rows_, std::move(target), [](const Row& row) { return row.turn.id; }, updateTurnRow);
    // Replacing one turn by another leaves the count equal, and then count is not announced.
    if (count() != before) emit countChanged();
}

// Tries the immediate retry first, so afterLoadingModel is returned only when that one is refused.
// CanRetryRole is true for both.
SessionMessageActions::Retry TurnListModel::retryOf(const WorkspaceModel& workspace, const PLOVENTurn& turn,
                                                   const PLOVENSession& session) {
    using Retry = SessionMessageActions::Retry;
    if (workspace.canRetry(turn, session)) return Retry::now;
    return workspace.canRetryAfterLoadingModel(turn, session) ? Retry::afterLoadingModel : Retry::unavailable;
}

// Empty means there is no model to ask for: the turn shows no retry, has no snapshot of its
// request, belongs to an archived session, or the session already uses the right model.
std::optional<SessionMessageActions::RetryModel> TurnListModel::retryModelOf(const WorkspaceModel& workspace,
                                                                             const PLOVENTurn& turn,
                                                                             const PLOVENSession& session) {
    if (!SessionMessageActions::showsRetry(turn) || !turn.requestSnapshot || session.isArchived) return std::nullopt;
    const PLOVENRequestSnapshot& snapshot = *turn.requestSnapshot;
    const auto selected = workspace.selectedInstalledModel(session.id);
    // Id and revision must both match. The installed revision is optional, so the snapshot's is
    // wrapped for the comparison, and a model without a known revision does not count as the same.
    if (selected && selected->id == snapshot.modelID && selected->revision == std::optional(snapshot.modelRevision)) {
        return std::nullopt;
    }
    SessionMessageActions::RetryModel needed{snapshot.modelID, snapshot.fallbackFromModelID.has_value(),
                                             choosableRetryModel(workspace, turn).has_value()};
    // The name is filled in just when a catalogue is present and lists the model; otherwise it
    // keeps its default, and the id is still set.
    if (const auto& catalogue = workspace.localModels().catalogue()) {
        const auto model = std::ranges::find(catalogue->models, snapshot.modelID, &CuratedModel::id);
        if (model != catalogue->models.end()) needed.name = model->displayName;
    }
    return needed;
}

// Looks for the exact model of the request, id and revision, among the enabled installed ones. The
// same model at another revision is passed over.
std::optional<CuratedModel> TurnListModel::choosableRetryModel(const WorkspaceModel& workspace,
                                                               const PLOVENTurn& turn) {
    if (!turn.requestSnapshot) return std::nullopt;
    for (const CuratedModel& model : workspace.localModels().enabledInstalledModels()) {
        if (model.id == turn.requestSnapshot->modelID &&
            model.revision == std::optional(turn.requestSnapshot->modelRevision)) {
            return model;
        }
    }
    return std::nullopt;
}

int TurnListModel::indexOfTurn(const QString& turnID) const {
    const auto id = uuidFromQString(turnID);
    // Text that does not parse as an id gives the same -1 as an id that is not found.
    if (!id) return -1;
    const auto found = std::ranges::find_if(rows_, [&](const Row& row) { return row.turn.id == *id; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

// A list has no nested rows. Returning the count for a valid parent would make tree-aware views
// and proxies see children under each row.
int TurnListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TurnListModel::data(const QModelIndex& index, int role) const {
    // Turns away an invalid index, one of another model, one out of range, or one with a parent,
    // so the vector access below stays in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const PLOVENTurn& turn = row.turn;
    switch (role) {
    case TurnIDRole:
        return toQString(turn.id);
    case RequestIDRole:
        return toQString(turn.requestID);
    case SpeakerRole:
        return QVariant::fromValue(turn.role == PLOVENTurnRole::user ? Speaker::User : Speaker::Assistant);
    case TextRole:
        return toQString(turn.text);
    case Qt::DisplayRole:
    case FinalAnswerTextRole:
        return toQString(turn.finalAnswerText());
    case ReasoningTextRole:
        return toQString(turn.reasoningText());
    case StateRole:
        return QVariant::fromValue(turnStateOf(turn.state));
    case ModelIDRole:
        return toQString(turn.modelID);
    case CreatedAtRole:
        return toQDateTime(turn.createdAt);
    case CompletedAtRole:
        // An unfinished turn gives an invalid QDateTime inside the variant rather than an empty
        // variant, so the type of the role stays the same.
        return turn.completedAt ? QVariant(toQDateTime(*turn.completedAt)) : QVariant(QDateTime());
    case ErrorMessageRole:
        return toQString(turn.errorMessage);
    case CanRetryRole:
        return row.retry != SessionMessageActions::Retry::unavailable;
    case IsLocalAnswerRole:
        return turn.origin == PLOVENTurnOrigin::appModelDisclosure;
    default:
        // Roles that need the presentation helpers, the cached HTML or the retry model are
        // answered there; an unknown role ends there as an empty variant.
        return cardData(row, role);
    }
}

QVariant TurnListModel::cardData(const Row& row, int role) const {
    const PLOVENTurn& turn = row.turn;
    const bool isUser = turn.role == PLOVENTurnRole::user;
    switch (role) {
    case RoleLabelRole:
        return isUser ? QStringLiteral("You") : QStringLiteral("PLOVEN");
    case ModelDisplayNameRole:
    case ModelHelpRole:
    case TimingTextRole:
    case TimingHelpRole: {
        // One resolved presentation feeds all four roles. It is built anew for each request, with
        // the catalogue as it is at that moment.
        const auto presentation = SessionMessagePresentation::resolve(turn, workspace_.localModels().catalogue());
        if (role == ModelDisplayNameRole) return toQString(presentation.modelDisplayName);
        if (role == ModelHelpRole) return toQString(SessionMessageText::messageModelHelp(presentation));
        if (role == TimingHelpRole) return toQString(SessionMessageText::messageTimingHelp(presentation));
        return toQString(SessionMessageText::messageTimingLabel(presentation, QLocale(), QTimeZone::systemTimeZone()));
    }
    case DisplayTextRole:
        return toQString(SessionMessageText::displayText(turn));
    case MessageSettledHtmlRole:
    case MessageOpenHtmlRole: {
        // The row is const, but its two HTML parts are mutable, so a read can fill them in. The
        // reference picks the slot that the role asked for.
        std::optional<QString>& rendered = role == MessageSettledHtmlRole ? row.settledHtml : row.openHtml;
        if (!rendered) {
            const MessageSource source = messageSource(turn);
            const QString& part = role == MessageSettledHtmlRole ? source.settled : source.open;
            if (part.isEmpty()) {
                // Stores an empty string, which still counts as rendered. An optional left unset
                // would split the message again at each request.
                rendered = QString();
            } else {
                rendered = source.isMarkdown ? MessageMarkdown::toHtml(part) : MessageMarkdown::plainTextHtml(part);
            }
        }
        return *rendered;
    }
    case ReasoningInitiallyExpandedRole:
        // A turn without a reasoning presentation starts collapsed.
        return turn.reasoningPresentation && turn.reasoningPresentation->reasoningPanelExpanded;
    case ReasoningSeparationNoticeRole:
        return toQString(turn.reasoningSeparationNotice());
    case FallbackNoticeRole:
        return toQString(SessionMessageText::fallbackNotice(turn, workspace_.localModels().catalogue()));
    case MemoryCapNoticeRole: return toQString(SessionMessageText::memoryCapNotice(turn));
    case AttachmentNamesRole: {
        QStringList names;
        if (isUser && turn.requestSnapshot) {
            for (const auto& reference : turn.requestSnapshot->attachmentReferences) names << toQString(reference.displayName);
        }
        return names;
    }
    case OutcomeStatusRole:
    case OutcomeIsFailureRole: {
        const auto outcome = SessionMessageText::turnOutcomeStatus(turn);
        // No outcome gives false here and an empty text below, so both roles agree.
        if (role == OutcomeIsFailureRole) return outcome && outcome->isFailure;
        return outcome ? toQString(outcome->text) : QString();
    }
    case ShowsRetryRole:
        return SessionMessageActions::showsRetry(turn);
    case RetryHelpRole: return toQString(SessionMessageActions::retryHelp(row.retry, row.retryModel));
    case RetryNeedsModelRole:
        // A retry model can be present while retry is possible, as with afterLoadingModel. The
        // hint is limited to the case where Retry cannot run at all.
        return row.retry == SessionMessageActions::Retry::unavailable && row.retryModel.has_value();
    case UseRetryModelTitleRole:
        // Adds one condition to RetryNeedsModelRole: the model must be installed and enabled. When
        // it is not, the help can still name it, but no button title is offered.
        return row.retry == SessionMessageActions::Retry::unavailable && row.retryModel && row.retryModel->isChoosable
                   ? toQString(SessionMessageActions::useRetryModelTitle(*row.retryModel))
                   : QString();
    case HasAnswerRole:
        return !turn.finalAnswerText().empty();
    case HasReadableTextRole:
        return SessionMessageActions::hasReadableText(turn);
    default:
        return {};
    }
}

QHash<int, QByteArray> TurnListModel::roleNames() const {
    // These names are what QML delegates bind to, so renaming one breaks the bindings that use it.
    // A role missing here can still be read through data in C++, but not by name in QML.
    return {{TurnIDRole, "turnID"},
            {RequestIDRole, "requestID"},
            {SpeakerRole, "speaker"},
            {TextRole, "text"},
            {FinalAnswerTextRole, "finalAnswerText"},
            {Qt::DisplayRole, "display"},
            {ReasoningTextRole, "reasoningText"},
            {StateRole, "state"},
            {ModelIDRole, "modelID"},
            {CreatedAtRole, "createdAt"},
            {CompletedAtRole, "completedAt"},
            {ErrorMessageRole, "errorMessage"},
            {CanRetryRole, "canRetry"},
            {IsLocalAnswerRole, "isLocalAnswer"},
            {RoleLabelRole, "roleLabel"},
            {ModelDisplayNameRole, "modelDisplayName"},
            {ModelHelpRole, "modelHelp"},
            {TimingTextRole, "timingText"},
            {TimingHelpRole, "timingHelp"},
            {DisplayTextRole, "displayText"},
            {MessageSettledHtmlRole, "messageSettledHtml"},
            {MessageOpenHtmlRole, "messageOpenHtml"},
            {ReasoningInitiallyExpandedRole, "reasoningInitiallyExpanded"},
            {ReasoningSeparationNoticeRole, "reasoningSeparationNotice"},
            {FallbackNoticeRole, "fallbackNotice"},
            {MemoryCapNoticeRole, "memoryCapNotice"},
            {AttachmentNamesRole, "attachmentNames"},
            {OutcomeStatusRole, "outcomeStatus"},
            {OutcomeIsFailureRole, "outcomeIsFailure"},
            {ShowsRetryRole, "showsRetry"},
            {RetryHelpRole, "retryHelp"},
            {RetryNeedsModelRole, "retryNeedsModel"},
            {UseRetryModelTitleRole, "useRetryModelTitle"},
            {HasAnswerRole, "hasAnswer"},
            {HasReadableTextRole, "hasReadableText"}};
}

}  // namespace ploven
