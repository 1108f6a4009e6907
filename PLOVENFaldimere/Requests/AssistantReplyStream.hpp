#pragma once

// The assistant replies as they are written, for any number of listeners (read-aloud, the
// companion's reply observation, a transcript that follows the output): every streamed batch with
// `isStreaming` true, the start and the end of a generation and a reply the application gave itself
// with false. Listens beside the workspace's single reply handler, which keeps working.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#endif

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

namespace ploven {

class WorkspaceModel;

class AssistantReplyStream final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application over its workspace.")
    // Only this session's replies (upper-case UUID text); empty: every session's.
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)

public:
    explicit AssistantReplyStream(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString sessionID() const;
    void setSessionID(const QString& sessionID);

signals:
    // `text` is the reply's final answer text so far (reasoning split off).
    void replyUpdated(const QString& sessionID, const QString& turnID, const QString& text, bool isStreaming);
    void sessionIDChanged();

private:
    void forward(const UUID& sessionID, const UUID& turnID, const std::string& text, bool isStreaming);

    std::optional<UUID> sessionID_;
};

}  // namespace ploven
