/*
 * Holds a window's view state: a few values for the whole window, such as the selection and the
 * search text, and maps keyed by session for drafts, attachments, strategies and inspector turns.
 * Window-wide setters go through `assignIfChanged` with the signal to emit as a callback, while
 * most per-session setters write their map and emit without comparing. Reading a session that has
 * no entry gives a default and adds none. The text methods at the end turn strings into session
 * identifiers and then use the same setters and getters.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

#include <algorithm>
#include <unordered_set>

namespace ploven {

namespace {

// Empty text stands for no session and never reaches the parser.
std::optional<UUID> parseSessionText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return UUID::parse(text.toStdString());
}

}  // namespace

// The starting values go straight into the members, so neither a signal nor the selection callback
// reports them.
WorkspaceWindowState::WorkspaceWindowState(std::optional<UUID> selectedSessionID, bool isInspectorVisible,
                                           SelectionCallback selectionDidChange, QObject* parent)
    : QObject(parent),
      selectedSessionID_(selectedSessionID),
      isInspectorVisible_(isInspectorVisible),
      selectionDidChange_(std::move(selectionDidChange)) {}

WorkspaceWindowState::~WorkspaceWindowState() = default;

void WorkspaceWindowState::setSelectedSessionID(std::optional<UUID> id) {
    const bool changed = assignIfChanged(selectedSessionID_, std::move(id), [this] { emit selectedSessionIDChanged(); });
    // Runs after the signal and passes the stored member. If a directly connected slot answers a
    // change from A to B by selecting C, the inner call reports C and this one then reports C
    // again, never the outdated B.
    if (changed && selectionDidChange_) selectionDidChange_(selectedSessionID_);
}

void WorkspaceWindowState::setSessionSearchText(std::string text) {
    assignIfChanged(sessionSearchText_, std::move(text), [this] { emit sessionSearchTextChanged(); });
}

void WorkspaceWindowState::setAttachmentNotice(std::optional<std::string> notice) {
    assignIfChanged(attachmentNotice_, std::move(notice), [this] { emit attachmentNoticeChanged(); });
}

void WorkspaceWindowState::setShowsAttachmentImporter(bool shows) {
    assignIfChanged(showsAttachmentImporter_, shows, [this] { emit showsAttachmentImporterChanged(); });
}

void WorkspaceWindowState::setStartupRestorationPending(bool pending) {
    assignIfChanged(isStartupRestorationPending_, pending, [this] { emit isStartupRestorationPendingChanged(); });
}

// There is one request for the whole window: a request for another session replaces one not yet
// consumed, whose token is then no longer handed out.
void WorkspaceWindowState::setComposerFocusRequest(std::optional<ComposerFocusRequest> request) {
    assignIfChanged(composerFocusRequest_, std::move(request), [this] { emit composerFocusRequestChanged(); });
}

void WorkspaceWindowState::setInspectorVisible(bool visible) {
    assignIfChanged(isInspectorVisible_, visible, [this] { emit isInspectorVisibleChanged(); });
}

// A session without a draft and one whose draft was emptied read the same.
std::string WorkspaceWindowState::draft(const UUID& sessionID) const {
    const auto found = draftsBySession_.find(sessionID);
    return found == draftsBySession_.end() ? std::string() : found->second;
}

// Emits on every call, even for unchanged text. The signal names no session, so a listener has to
// read again the drafts it shows.
void WorkspaceWindowState::setDraft(std::string text, const UUID& sessionID) {
    draftsBySession_[sessionID] = std::move(text);
    emit draftsChanged();
}

// The default is given only on reading and is not stored, so a session without an entry follows
// whatever is written here.
PLOVENContextStrategy WorkspaceWindowState::contextStrategy(const UUID& sessionID) const {
    const auto found = contextStrategiesBySession_.find(sessionID);
    return found == contextStrategiesBySession_.end() ? PLOVENContextStrategy::summaryPlusRecent : found->second;
}

void WorkspaceWindowState::setContextStrategy(PLOVENContextStrategy strategy, const UUID& sessionID) {
    contextStrategiesBySession_[sessionID] = strategy;
    emit contextStrategiesChanged();
}

std::vector<PLOVENAcceptedAttachment> WorkspaceWindowState::pendingAttachments(const UUID& sessionID) const {
    const auto found = pendingAttachmentsBySession_.find(sessionID);
    return found == pendingAttachmentsBySession_.end() ? std::vector<PLOVENAcceptedAttachment>() : found->second;
}

// Adds by identifier, keeping the order and the copy queued first: with A and B queued, appending
// B, C, C leaves A, B, C.
void WorkspaceWindowState::appendAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments,
                                             const UUID& sessionID) {
    auto& queued = pendingAttachmentsBySession_[sessionID];
    std::unordered_set<UUID> seen;
    for (const auto& attachment : queued) seen.insert(attachment.id);
    for (const auto& attachment : attachments) {
        // `insert` reports whether the identifier was new, which also catches duplicates within
        // the incoming list itself.
        if (seen.insert(attachment.id).second) queued.push_back(attachment);
    }
    emit pendingAttachmentsChanged();
}

// A list emptied here stays in the map, which reads the same as no entry. The signal goes out even
// when nothing matched.
void WorkspaceWindowState::removeAttachment(const UUID& attachmentID, const UUID& sessionID) {
    const auto found = pendingAttachmentsBySession_.find(sessionID);
    if (found != pendingAttachmentsBySession_.end()) {
        std::erase_if(found->second, [&](const PLOVENAcceptedAttachment& a) { return a.id == attachmentID; });
    }
    emit pendingAttachmentsChanged();
}

// The signals go out between the steps: a slot directly connected to the first one still sees the
// old exclusions, rejections and notice. The notice belongs to the window, not to a session, so it
// goes whichever session it was about.
void WorkspaceWindowState::clearAttachments(const UUID& sessionID) {
    pendingAttachmentsBySession_.erase(sessionID);
    emit pendingAttachmentsChanged();
    excludedAutomaticAttachmentIDsBySession_.erase(sessionID);
    emit excludedAutomaticAttachmentIDsChanged();
    if (recentRejectionIDsBySession_.erase(sessionID) > 0) emit recentRejectionIDsChanged();
    setAttachmentNotice(std::nullopt);
}

std::set<UUID> WorkspaceWindowState::recentRejectionIDs(const UUID& sessionID) const {
    const auto found = recentRejectionIDsBySession_.find(sessionID);
    return found == recentRejectionIDsBySession_.end() ? std::set<UUID>() : found->second;
}

void WorkspaceWindowState::noteRecentRejections(const std::vector<UUID>& rejectionIDs, const UUID& sessionID) {
    // Leaves before the lookup below would make an empty entry, and without a signal.
    if (rejectionIDs.empty()) return;
    // The identifiers add up over several calls until `clearAttachments`: R1 and R2 followed by R2
    // and R3 give three.
    recentRejectionIDsBySession_[sessionID].insert(rejectionIDs.begin(), rejectionIDs.end());
    emit recentRejectionIDsChanged();
}

std::set<UUID> WorkspaceWindowState::excludedAutomaticAttachmentIDs(const UUID& sessionID) const {
    const auto found = excludedAutomaticAttachmentIDsBySession_.find(sessionID);
    return found == excludedAutomaticAttachmentIDsBySession_.end() ? std::set<UUID>() : found->second;
}

// Changes only the set of exclusions, never the pending attachments. Including an attachment again
// looks the session up first, so that it makes no entry for a session that excluded nothing.
void WorkspaceWindowState::setAutomaticAttachmentExcluded(bool excluded, const UUID& attachmentID,
                                                          const UUID& sessionID) {
    if (excluded) {
        excludedAutomaticAttachmentIDsBySession_[sessionID].insert(attachmentID);
    } else if (const auto found = excludedAutomaticAttachmentIDsBySession_.find(sessionID);
               found != excludedAutomaticAttachmentIDsBySession_.end()) {
        found->second.erase(attachmentID);
    }
    emit excludedAutomaticAttachmentIDsChanged();
}

std::optional<UUID> WorkspaceWindowState::inspectorTurnID(const UUID& sessionID) const {
    const auto found = inspectorTurnIDsBySession_.find(sessionID);
    if (found == inspectorTurnIDsBySession_.end()) return std::nullopt;
    return found->second;
}

// No turn is stored as no entry, so `inspectorTurnID` never finds an empty choice. The turn is not
// checked against the session's turns.
void WorkspaceWindowState::selectInspectorTurn(const std::optional<UUID>& turnID, const UUID& sessionID) {
    if (turnID) {
        inspectorTurnIDsBySession_[sessionID] = *turnID;
    } else {
        inspectorTurnIDsBySession_.erase(sessionID);
    }
    emit inspectorTurnIDsChanged();
}

std::optional<UUID> WorkspaceWindowState::composerFocusToken(const UUID& sessionID) const {
    if (!composerFocusRequest_ || composerFocusRequest_->sessionID != sessionID) return std::nullopt;
    return composerFocusRequest_->token;
}

void WorkspaceWindowState::consumeComposerFocusRequest(const UUID& token, const UUID& sessionID) {
    // Both must match: when a request with token T1 has been replaced by one with T2, a late call
    // with T1 leaves T2 pending.
    if (composerFocusRequest_ && composerFocusRequest_->sessionID == sessionID && composerFocusRequest_->token == token) {
        setComposerFocusRequest(std::nullopt);
    }
}

// No selection becomes empty text, which `setSelectedSessionIDText` turns back into no selection.
QString WorkspaceWindowState::selectedSessionIDText() const {
    return selectedSessionID_ ? QString::fromStdString(selectedSessionID_->uuidString()) : QString();
}

void WorkspaceWindowState::setSelectedSessionIDText(const QString& text) { setSelectedSessionID(parseSessionText(text)); }

// Empty text can mean an empty draft, no draft or no session given.
QString WorkspaceWindowState::draftText(const QString& sessionID) const {
    const auto id = parseSessionText(sessionID);
    return id ? QString::fromStdString(draft(*id)) : QString();
}

void WorkspaceWindowState::setDraftText(const QString& text, const QString& sessionID) {
    // Without a session identifier the text is dropped and no signal is sent.
    if (const auto id = parseSessionText(sessionID)) setDraft(text.toStdString(), *id);
}

}  // namespace ploven
