/*
 * Relays the workspace's assistant turn updates as Qt strings, filtered by an optional session.
 * Nothing is buffered, so a listener gets only updates that arrive after it connects.
 */
#include "PLOVENFaldimere/Requests/AssistantReplyStream.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

AssistantReplyStream::AssistantReplyStream(WorkspaceModel& workspace, QObject* parent) : QObject(parent) {
    connect(&workspace, &WorkspaceModel::assistantTurnUpdated, this, &AssistantReplyStream::forward);
}

QString AssistantReplyStream::sessionID() const { return toQString(sessionID_); }

void AssistantReplyStream::setSessionID(const QString& sessionID) {
    // Text that yields no UUID clears the filter, which lets the replies of every session through.
    const std::optional<UUID> id = uuidFromQString(sessionID);
    if (id == sessionID_) return;
    sessionID_ = id;
    emit sessionIDChanged();
}

void AssistantReplyStream::forward(const UUID& sessionID, const UUID& turnID, const std::string& text, bool isStreaming) {
    // With no session set, the first test fails and the update passes.
    if (sessionID_ && *sessionID_ != sessionID) return;
    emit replyUpdated(toQString(sessionID), toQString(turnID), toQString(text), isStreaming);
}

}  // namespace ploven
