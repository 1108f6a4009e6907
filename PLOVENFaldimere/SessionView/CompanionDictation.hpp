#pragma once

// Dictation into the companion's composer: what the input bar's microphone asks for (start, stop and
// take the text, cancel) carried out on the companion's voice, and the hand-over of a dictated
// transcript into the session's draft whenever the voice input completes or stops, so that a
// recording the input ends by itself still reaches the draft. It also hands the voice's state to the
// surface, which decides what a press does and shows the draft with the live transcript merged in.
// Main thread.

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <vector>

namespace ploven {

class WorkspaceModel;

class CompanionDictation final : public QObject {
    Q_OBJECT

public:
    enum class Form { completed, interrupted };

    // The surface and the workspace model must outlive it.
    CompanionDictation(CompanionSurfaceViewModel& surface, WorkspaceModel& model, QObject* parent = nullptr);

    // The companion's state (none: the surface has no dictation); the first hand-over runs at once.
    void setCompanionState(CompanionDesktopState* state);
    void setReader(ReaderService* reader) { reader_ = reader; }

    // Takes the voice's text into the draft when the companion's context still names this session.
    void commitCompanionVoiceTranscript(Form form);

private:
    void start(const QString& startingDraft);
    void finish();
    void cancel();
    // The voice's state as the surface reads it, and the draft with a running dictation merged in.
    void mirror();
    void draftMayHaveEmptied();
    std::optional<UUID> sessionID() const;
    std::string draft() const;

    CompanionSurfaceViewModel& surface_;
    WorkspaceModel& model_;
    QPointer<CompanionDesktopState> state_;
    QPointer<ReaderService> reader_;
    std::vector<QMetaObject::Connection> stateConnections_;
    bool draftWasEmpty_ = true;
};

}  // namespace ploven
