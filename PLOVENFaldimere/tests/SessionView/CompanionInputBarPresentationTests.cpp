#include "PLOVENFaldimere/SessionView/CompanionInputBarPresentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::companionInputBarPresentationTests {
namespace {

using State = CompanionVoiceInputState;
using Action = CompanionDictationAction;
using Form = CompanionSendControl::Form;

CompanionRequestFacts enabledRequest() {
    CompanionRequestFacts request;
    request.isCompanionFeatureEnabled = true;
    request.isVoiceInputFeatureEnabled = true;
    return request;
}

CompanionVoiceFacts voiceIn(State state, bool hasCapture = false) {
    return {.hasCompanionState = true, .inputState = state, .hasCapture = hasCapture};
}

}  // namespace

TEST(CompanionInputBarPresentation, TheMicrophoneFollowsTheVoiceInputAndWhatBlocksDictation) {
    struct Case {
        const char* name;
        CompanionVoiceFacts voice;
        CompanionRequestFacts request;
        std::string icon;
        std::string label;
        bool enabled;
    };
    CompanionRequestFacts archived = enabledRequest();
    archived.isArchived = true;
    CompanionRequestFacts active = enabledRequest();
    active.isRequestActive = true;
    CompanionRequestFacts preparing = enabledRequest();
    preparing.isPreparingAttachmentsForSend = true;
    CompanionRequestFacts companionPreparing = enabledRequest();
    companionPreparing.companionIsPreparingAttachments = true;
    CompanionRequestFacts noVoiceFeature = enabledRequest();
    noVoiceFeature.isVoiceInputFeatureEnabled = false;
    CompanionVoiceFacts conversation = voiceIn(State::idle);
    conversation.isConversationActive = true;
    const std::vector<Case> cases{
        {"idle", voiceIn(State::idle), enabledRequest(), "mic", "Dictate a message", true},
        {"ready", voiceIn(State::ready), enabledRequest(), "mic", "Dictate a message", true},
        {"failed", voiceIn(State::failed), enabledRequest(), "mic", "Dictate a message", true},
        {"preparing", voiceIn(State::preparing, true), enabledRequest(), "xmark-circle", "Cancel dictation", true},
        {"listening", voiceIn(State::listening, true), enabledRequest(), "stop-circle-fill", "Stop dictation", true},
        {"finalizing", voiceIn(State::finalizing, true), enabledRequest(), "xmark-circle", "Cancel dictation", true},
        {"archived", voiceIn(State::idle), archived, "mic", "Dictate a message", false},
        {"request active", voiceIn(State::idle), active, "mic", "Dictate a message", false},
        {"preparing a send", voiceIn(State::idle), preparing, "mic", "Dictate a message", false},
        {"companion preparing", voiceIn(State::idle), companionPreparing, "mic", "Dictate a message", false},
        {"voice input off", voiceIn(State::idle), noVoiceFeature, "mic", "Dictate a message", false},
        {"conversation", conversation, enabledRequest(), "mic", "Dictate a message", false},
    };
    for (const Case& testCase : cases) {
        const CompanionMicrophone microphone = CompanionInputBarPresentation::microphone(testCase.voice, testCase.request);
        EXPECT_EQ(microphone.icon, testCase.icon) << testCase.name;
        EXPECT_EQ(microphone.accessibilityLabel, testCase.label) << testCase.name;
        EXPECT_EQ(microphone.isEnabled, testCase.enabled) << testCase.name;
        EXPECT_EQ(microphone.isRecording, testCase.voice.hasCapture) << testCase.name;
    }

    // The editor: read-only while the voice is busy or the session archived.
    EXPECT_TRUE(CompanionInputBarPresentation::isEditorEditable(voiceIn(State::idle), false));
    EXPECT_FALSE(CompanionInputBarPresentation::isEditorEditable(voiceIn(State::listening, true), false));
    EXPECT_FALSE(CompanionInputBarPresentation::isEditorEditable(conversation, false));
    EXPECT_FALSE(CompanionInputBarPresentation::isEditorEditable(voiceIn(State::idle), true));
    EXPECT_TRUE(CompanionInputBarPresentation::isEditorEditable(CompanionVoiceFacts{.hasCapture = true}, false));
}

TEST(CompanionInputBarPresentation, TheSendControlShowsSendStopOrHardStop) {
    struct Case {
        const char* name;
        bool active;
        bool stopping;
        bool hardStop;
        bool canSubmit;
        std::string draft;
        Form form;
        std::string title;
        std::string accessibilityID;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"empty draft", false, false, false, false, "", Form::hidden, "", "", false},
        {"spaces only", false, false, false, true, "  \n", Form::hidden, "", "", false},
        {"draft", false, false, false, true, "hi", Form::send, "Send", "send-message", true},
        {"draft that cannot go", false, false, false, false, "hi", Form::send, "Send", "send-message", false},
        {"active, empty draft", true, false, false, false, "", Form::stop, "Stop", "stop-generation", true},
        {"stopping", true, true, false, false, "", Form::stopping, "Stopping\u2026", "stop-generation", false},
        {"hard stop offered", true, true, true, false, "", Form::hardStop, "Hard Stop", "hard-stop-generation", true},
    };
    for (const Case& testCase : cases) {
        CompanionRequestFacts request = enabledRequest();
        request.isRequestActive = testCase.active;
        request.isStopping = testCase.stopping;
        request.canHardStop = testCase.hardStop;
        request.canSubmit = testCase.canSubmit;
        const auto control = CompanionInputBarPresentation::sendControl(request, testCase.draft, std::nullopt, std::nullopt);
        EXPECT_EQ(control.form, testCase.form) << testCase.name;
        EXPECT_EQ(control.title, testCase.title) << testCase.name;
        EXPECT_EQ(control.accessibilityID, testCase.accessibilityID) << testCase.name;
        EXPECT_EQ(control.isEnabled, testCase.enabled) << testCase.name;
    }
    CompanionRequestFacts request = enabledRequest();
    EXPECT_EQ(CompanionInputBarPresentation::sendControl(request, "hi", std::nullopt, std::nullopt).help, "Send message");
    EXPECT_EQ(CompanionInputBarPresentation::sendControl(request, "hi", std::nullopt, std::string("B")).help, "B");
    EXPECT_EQ(CompanionInputBarPresentation::sendControl(request, "hi", std::string("A"), std::string("B")).help, "A");
    request.isRequestActive = true;
    request.canHardStop = true;
    EXPECT_EQ(CompanionInputBarPresentation::sendControl(request, "", std::nullopt, std::nullopt).help,
              "Force-stop this Session\u2019s worker, preserving partial output");

    EXPECT_EQ(CompanionInputBarPresentation::dictationErrorHelp("No speech was recognized. Please try again."),
              "No speech was recognized. Please try again. Click to dismiss.");
    EXPECT_EQ(CompanionInputBarPresentation::dictationErrorAccessibilityLabel("Mic off"), "Dictation error: Mic off. Dismiss.");
}

TEST(CompanionInputBarPresentation, AMicrophonePressStartsStopsOrCancelsOnlyInTheCompanionsSession) {
    const std::string session = "S";
    struct Case {
        const char* name;
        CompanionVoiceFacts voice;
        CompanionRequestFacts request;
        bool companionEnabled;
        std::optional<std::string> contextSession;
        Action action;
    };
    CompanionRequestFacts active = enabledRequest();
    active.isRequestActive = true;
    CompanionRequestFacts preparing = enabledRequest();
    preparing.isPreparingAttachmentsForSend = true;
    CompanionRequestFacts companionOff = enabledRequest();
    companionOff.isCompanionFeatureEnabled = false;
    CompanionVoiceFacts conversation = voiceIn(State::idle);
    conversation.isConversationActive = true;
    const std::vector<Case> cases{
        {"idle starts", voiceIn(State::idle), enabledRequest(), true, session, Action::start},
        {"ready starts", voiceIn(State::ready), enabledRequest(), true, session, Action::start},
        {"failed starts", voiceIn(State::failed), enabledRequest(), true, session, Action::start},
        {"listening finishes", voiceIn(State::listening, true), enabledRequest(), true, session, Action::finishAndCommit},
        {"preparing cancels", voiceIn(State::preparing, true), enabledRequest(), true, session, Action::cancel},
        {"finalizing cancels", voiceIn(State::finalizing, true), enabledRequest(), true, session, Action::cancel},
        // A running dictation can still be stopped while a request runs; a new one cannot start.
        {"request active: no start", voiceIn(State::idle), active, true, session, Action::ignore},
        {"request active: stop", voiceIn(State::listening, true), active, true, session, Action::finishAndCommit},
        {"preparing a send", voiceIn(State::idle), preparing, true, session, Action::ignore},
        {"another session", voiceIn(State::idle), enabledRequest(), true, std::string("T"), Action::ignore},
        {"no voice context", voiceIn(State::idle), enabledRequest(), true, std::nullopt, Action::ignore},
        {"companion switched off", voiceIn(State::idle), enabledRequest(), false, session, Action::ignore},
        {"feature off", voiceIn(State::idle), companionOff, true, session, Action::ignore},
        {"hands-free conversation", conversation, enabledRequest(), true, session, Action::ignore},
        {"no companion state", CompanionVoiceFacts{}, enabledRequest(), true, session, Action::ignore},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(CompanionInputBarPresentation::dictationAction(testCase.voice, testCase.request, testCase.companionEnabled,
                                                                 testCase.contextSession, session),
                  testCase.action)
            << testCase.name;
    }
}

}  // namespace ploven::companionInputBarPresentationTests
