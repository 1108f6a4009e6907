// The voice's whole road with recorded speech: a microphone that captures as Qt's PulseAudio source
// does, the capture engine, the conversion and PocketSphinx, into the companion's composer
// (dictation) and into a call session that sends the turn to its scripted worker.

#include "PLOVENFaldimere/Companion/CompanionCallController.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/CompanionDictation.hpp"
#include "PLOVENFaldimere/VoiceInput/NativeCompanionVoiceInputDriver.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/RecordedAudioInputTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

namespace ploven::companionVoiceEndToEndTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;
using namespace ploven::recordedAudioTesting;
using eventLoopTesting::spinUntil;
using State = CompanionDesktopState;
using Phase = CompanionVoiceConversation::ConversationPhase;

constexpr std::chrono::milliseconds recognitionGuard{30'000};

Recording spoken(const std::string& name) { return readWAV(platform::test::buildTreePath(PLOVEN_SPOKEN_FIXTURE_FOLDER) / name); }

// Where the spoken phrase "what is the weather like today" is captured from.
struct Microphone {
    std::string name;
    std::string file;
    // Absent: the sound card prefers what it captures.
    std::optional<QAudioFormat> preferred;
};

const std::vector<Microphone>& microphones() {
    static const std::vector<Microphone> all{
        {"a sound server that hands 16 kHz mono as asked", "weather-16k-mono.wav", soundServerFormat()},
        {"a sound card that captures 48 kHz stereo float", "weather-48k-stereo.wav", std::nullopt},
    };
    return all;
}

bool heardThePhrase(const std::string& text) {
    return text.find("what") != std::string::npos && text.find("weather") != std::string::npos &&
           text.find("like") != std::string::npos;
}

bool hasEnglishModel() { return SpeechRecognitionModel::supporting("en-US").has_value(); }

// A settled workspace with local inference and the companion, voice input and reader features; the
// companion shown on its conversation, its voice recognising what `microphone` captures.
struct Companion {
    explicit Companion(const Microphone& microphone) {
        Recording recording = spoken(microphone.file);
        const QAudioFormat preferred = microphone.preferred.value_or(recording.format);
        input = std::make_shared<RecordedAudioInput>(std::move(recording), preferred);
        preferences.setModelChoice(CompanionModelChoice{"CM-A", revisionA}, CompanionCharacter::ploven);
        // The installed model's language, whatever the machine's locale.
        preferences.setVoiceLocaleIdentifier("en-US", CompanionCharacter::ploven);
        const std::shared_ptr<const QtAudioCaptureEngine::Input> microphoneInput = input;
        auto driver = std::make_shared<NativeCompanionVoiceInputDriver>(
            [microphoneInput] { return std::make_unique<QtAudioCaptureEngine>(microphoneInput); });
        state = std::make_unique<State>(UserDefaults(workspace.fixture.configurationFolder() / "companion.conf"), preferences,
                                        std::make_unique<CompanionVoiceConversation>(std::make_unique<CompanionVoiceInput>(
                                            driver, CompanionVoiceConversation::maximumRecordingDuration,
                                            CompanionVoiceEndpointPolicy::standard())));
        state->show();
        conversation = *state->ensureConversation(model());
        state->windowState().setSelectedSessionID(conversation);
        surface = std::make_unique<CompanionSurfaceViewModel>(model());
        surface->setSessionID(toQString(conversation));
        dictation = std::make_unique<CompanionDictation>(*surface, model());
        dictation->setReader(reader.get());
        dictation->setCompanionState(state.get());
    }
    ~Companion() {
        state->voice().endPresentation();
        // The capture and analysis threads wind down on their own.
        eventLoopTesting::spinFor(std::chrono::milliseconds(100));
    }

    WorkspaceModel& model() const { return *workspace.model; }
    bool played() const { return spinUntil([&] { return input->playback()->played.load(); }, recognitionGuard); }

    // Its session workers are scripted.
    SendingWorkspace workspace{{}, {"session.voiceInput"}};
    CompanionPreferences preferences{UserDefaults(workspace.fixture.configurationFolder() / "companion.conf")};
    std::shared_ptr<RecordedAudioInput> input;
    std::unique_ptr<State> state;
    readerTesting::ReaderFixture readers;
    std::unique_ptr<ReaderService> reader = readers.makeReader();
    UUID conversation;
    std::unique_ptr<CompanionSurfaceViewModel> surface;
    std::unique_ptr<CompanionDictation> dictation;
};

}  // namespace

// The microphone dictates: what was said is in the composer's draft once the user stops.
TEST(CompanionVoiceEndToEnd, DictationPutsWhatWasSaidInTheComposer) {
    if (!hasEnglishModel()) GTEST_SKIP() << "the en-US speech recognition model is not installed";
    for (const Microphone& microphone : microphones()) {
        SCOPED_TRACE(microphone.name);
        Companion c(microphone);
        c.state->windowState().setDraft("Note", c.conversation);
        c.surface->setWindowDraft("Note");
        c.surface->toggleRecording();
        ASSERT_TRUE(spinUntil([&] { return c.state->voice().input().state() == CompanionVoiceInputState::listening; }, recognitionGuard))
            << c.state->voice().input().notice().value_or("");
        ASSERT_TRUE(c.played());
        // The recogniser may still be catching up on a busy machine; stopping ends the turn with what it has.
        spinUntil([&] { return heardThePhrase(c.state->voice().input().transcript()); }, recognitionGuard);
        c.surface->toggleRecording();
        ASSERT_TRUE(spinUntil([&] { return !c.state->voice().capture(); }, recognitionGuard));
        const std::string draft = c.state->windowState().draft(c.conversation);
        EXPECT_TRUE(draft.starts_with("Note\n") && heardThePhrase(draft)) << draft;
        EXPECT_EQ(c.surface->dictationError(), "");
        EXPECT_EQ(c.input->playback()->captures, 1);
    }
}

// A call hears the phrase, ends the turn when the speaker falls silent and sends it to the call
// session's worker.
TEST(CompanionVoiceEndToEnd, ACallSendsTheSpokenTurn) {
    if (!hasEnglishModel()) GTEST_SKIP() << "the en-US speech recognition model is not installed";
    Companion c(microphones().front());
    ASSERT_TRUE(c.state->selectInteractionMode(State::InteractionMode::call));
    ASSERT_TRUE(c.state->callController().start(c.model(), *c.reader, *c.state, {}))
        << c.state->callController().endReason().value_or("");
    const UUID call = *c.state->callSessionID();
    ASSERT_TRUE(spinUntil([&] { return c.state->voice().conversationPhase() == Phase::listening; }, recognitionGuard))
        << c.state->voice().notice().value_or("");
    ASSERT_TRUE(spinUntil([&] { return c.workspace.runtime.workers.contains(call) && !c.workspace.runtime.worker(call).generations.empty(); },
                          recognitionGuard))
        << "phase " << int(c.state->voice().conversationPhase()) << ", heard \"" << c.state->voice().input().transcript()
        << "\", notice " << c.state->voice().notice().value_or("none") << ", call ended: "
        << c.state->callController().endReason().value_or("no");
    const auto session = c.model().session(call);
    ASSERT_TRUE(session);
    ASSERT_FALSE(session->turns.empty());
    EXPECT_EQ(session->turns.front().role, PLOVENTurnRole::user);
    EXPECT_TRUE(heardThePhrase(session->turns.front().text)) << session->turns.front().text;
    EXPECT_EQ(c.state->voice().conversationPhase(), Phase::waiting);
    // The worker ends its answer, so that the request is over before the call.
    for (auto& generation : c.workspace.runtime.worker(call).generations) generation.continuation.finish();
    ASSERT_TRUE(spinUntil([&] { return !c.model().isRequestActive(call); }));
}

}  // namespace ploven::companionVoiceEndToEndTests
