/*
 * Translates the state of a voice call into values that QML can bind to, and passes the user's
 * controls on to the conversation and the call controller. It keeps no copy of that state: each
 * getter reads the sources again when asked. Signals from the conversation, its input, the call,
 * the preferences, the workspace and the reader all feed the single changed signal, so one change
 * anywhere makes the bindings read their values afresh.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionCallViewModel.hpp"

#include "PLOVENFaldimere/Companion/CompanionCallPresentation.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>

namespace ploven {

CompanionCallViewModel::CompanionCallViewModel(WorkspaceModel& model, ReaderService& reader, CompanionDesktopState& state,
                                               QObject* parent)
    : QObject(parent), model_(model), reader_(reader), state_(state) {
    CompanionVoiceConversation& voice = state.voice();
    // The list needs signals of one identical type; a signal with other parameters has to be
    // connected separately. Each is connected straight to changed, which re-emits it.
    for (const auto signal : {&CompanionVoiceConversation::conversationChanged, &CompanionVoiceConversation::captureChanged,
                              &CompanionVoiceConversation::replyChanged, &CompanionVoiceConversation::noticeChanged}) {
        connect(&voice, signal, this, &CompanionCallViewModel::changed);
    }
    for (const auto signal : {&CompanionVoiceInput::stateChanged, &CompanionVoiceInput::transcriptChanged,
                              &CompanionVoiceInput::noticeChanged}) {
        connect(&voice.input(), signal, this, &CompanionCallViewModel::changed);
    }
    connect(&state, &CompanionDesktopState::callChanged, this, &CompanionCallViewModel::changed);
    connect(&state.preferences(), &CompanionPreferences::configurationsChanged, this, &CompanionCallViewModel::changed);
    connect(&model, &WorkspaceModel::sessionsChanged, this, &CompanionCallViewModel::changed);
    connect(&model, &WorkspaceModel::sessionChanged, this, &CompanionCallViewModel::changed);
    connect(&reader, &ReaderService::activityChanged, this, &CompanionCallViewModel::changed);
}

// Finds the text of the reply now being given: the newest assistant turn in the call's session
// whose request is the reply's. It is nullopt while there is no reply, no such session or no
// matching turn yet, so an answer to an earlier request is not taken for the current one.
std::optional<std::string> CompanionCallViewModel::latestReplyAnswer() const {
    const auto& reply = state_.voice().reply();
    const auto session = model_.session(state_.callSessionID());
    if (!reply || !session) return std::nullopt;
    // Searched from the back, so that the latest turn wins if several carry the same request.
    const auto found = std::find_if(session->turns.rbegin(), session->turns.rend(), [&](const PLOVENTurn& turn) {
        return turn.role == PLOVENTurnRole::assistant && turn.requestID == reply->requestID;
    });
    if (found == session->turns.rend()) return std::nullopt;
    return found->finalAnswerText();
}

std::string CompanionCallViewModel::captionText() const {
    const CompanionVoiceConversation& voice = state_.voice();
    return CompanionCallPresentation::caption(voice.conversationPhase(), voice.conversationInputText(), latestReplyAnswer());
}

bool CompanionCallViewModel::showsTranscript() const {
    const CompanionPreferences& preferences = state_.preferences();
    // The decision takes both the current character's preference and the caption itself, so it can
    // change as the text does and not only when the setting is switched.
    return CompanionCallPresentation::showsTranscript(preferences.showsVoiceChatTranscript(preferences.character()), captionText());
}

QString CompanionCallViewModel::captionSpeaker() const {
    return toQString(CompanionCallPresentation::captionSpeaker(state_.voice().conversationPhase(), "PLOVEN"));
}

QString CompanionCallViewModel::caption() const { return toQString(captionText()); }

// The text, the icon and the recording flag each take a different field of the same status call
// with the same three inputs. Keep those inputs alike in all three getters, or the icon could
// contradict the text.
QString CompanionCallViewModel::statusText() const {
    const CompanionVoiceConversation& voice = state_.voice();
    return toQString(CompanionCallPresentation::status(voice.isConversationPaused(), voice.input().state(), voice.conversationPhase()).text);
}

QString CompanionCallViewModel::statusIcon() const {
    const CompanionVoiceConversation& voice = state_.voice();
    return toQString(CompanionCallPresentation::status(voice.isConversationPaused(), voice.input().state(), voice.conversationPhase()).symbol);
}

bool CompanionCallViewModel::isRecording() const {
    const CompanionVoiceConversation& voice = state_.voice();
    return CompanionCallPresentation::status(voice.isConversationPaused(), voice.input().state(), voice.conversationPhase()).isRecording;
}

QString CompanionCallViewModel::preparingNotice() const {
    const CompanionVoiceConversation& voice = state_.voice();
    // No notice becomes an empty string, which is how QML sees that there is nothing to show.
    return toQString(CompanionCallPresentation::preparingNotice(voice.isConversationPaused(), voice.input().state(), voice.input().notice())
                         .value_or(""));
}

QString CompanionCallViewModel::characterName() const { return QStringLiteral("PLOVEN"); }

QDateTime CompanionCallViewModel::callStartedAt() const {
    const auto& started = state_.callStartedAt();
    if (!started) return {};
    // Seconds become whole milliseconds and the cast drops the rest: 1.2345 seconds gives 1234.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(started->unixSeconds() * 1000.0));
}

bool CompanionCallViewModel::canSend() const { return state_.voice().canSendSpokenTurn(); }
bool CompanionCallViewModel::isPaused() const { return state_.voice().isConversationPaused(); }
bool CompanionCallViewModel::canPause() const { return state_.voice().isConversationActive(); }

void CompanionCallViewModel::sendSpokenTurn() { state_.voice().sendSpokenTurn(); }

void CompanionCallViewModel::togglePause() {
    CompanionVoiceConversation& voice = state_.voice();
    // The direction comes from the conversation's own state at the moment of the call, not from a
    // flag kept here, so it also holds after a pause or resume made elsewhere.
    if (voice.isConversationPaused()) {
        voice.resumeConversation(reader_);
    } else {
        voice.pauseConversation(reader_);
    }
}

void CompanionCallViewModel::endCall() { state_.callController().end(model_, state_); }

}  // namespace ploven
