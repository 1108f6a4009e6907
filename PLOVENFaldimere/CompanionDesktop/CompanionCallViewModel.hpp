#pragma once

// The voice-call surface of the companion's panel: the running transcript of the current turn, the
// call's status, and the send, pause and end controls, all read from the companion's voice
// conversation, its call and the reader, and every control handed to them.

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ploven {

class WorkspaceModel;

class CompanionCallViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the companion's panel.")

    Q_PROPERTY(bool showsTranscript READ showsTranscript NOTIFY changed)
    Q_PROPERTY(QString captionSpeaker READ captionSpeaker NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    // The input's notice while it prepares; empty otherwise (the name and the timer show instead).
    Q_PROPERTY(QString preparingNotice READ preparingNotice NOTIFY changed)
    Q_PROPERTY(QString characterName READ characterName CONSTANT)
    // When the call started; invalid without a start time.
    Q_PROPERTY(QDateTime callStartedAt READ callStartedAt NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY changed)
    Q_PROPERTY(bool canPause READ canPause NOTIFY changed)

public:
    // All three must outlive it.
    CompanionCallViewModel(WorkspaceModel& model, ReaderService& reader, CompanionDesktopState& state, QObject* parent = nullptr);

    bool showsTranscript() const;
    QString captionSpeaker() const;
    QString caption() const;
    QString statusText() const;
    QString statusIcon() const;
    bool isRecording() const;
    QString preparingNotice() const;
    QString characterName() const;
    QDateTime callStartedAt() const;
    bool canSend() const;
    bool isPaused() const;
    bool canPause() const;

    Q_INVOKABLE void sendSpokenTurn();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void endCall();

signals:
    void changed();

private:
    std::string captionText() const;
    std::optional<std::string> latestReplyAnswer() const;

    WorkspaceModel& model_;
    ReaderService& reader_;
    CompanionDesktopState& state_;
};

}  // namespace ploven
