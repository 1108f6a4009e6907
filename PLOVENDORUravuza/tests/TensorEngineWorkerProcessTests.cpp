// The shipped service executable in worker mode over a tiny installed model: the real engine from the
// pipe's first line to the model's tokens.

#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"
#include "PLOVENDORUravuza/tests/SessionWorkerClient.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

namespace ploven::tensorEngineWorkerProcessTests {

namespace {

using namespace serviceTest;
namespace fs = std::filesystem;

class TensorEngineWorkerProcessTests : public ::testing::Test {
protected:
    void SetUp() override {
        placeServiceWithTinyModel(platform::test::buildTreePath(PLOVEN_SERVICE_PATH), folder_.path());
        models_.install(modelID);
        worker_ = std::make_unique<SessionWorkerClient>(folder_.path() / "bin" / "PLOVENDORUravuza", models_.root(),
                                                        folder_.path());
    }

    // Writes `value` with the tiny model's revision; returns the line's identifier.
    UUID write(RuntimeCommand value, bool streamsEvents = false) {
        if (value.revision) value.revision = engineTestSupport::tinyRevision;
        return worker_->write(std::move(value), streamsEvents);
    }
    RuntimeEvent send(const RuntimeCommand& value) { return worker_->answerTo(write(value)); }
    // Reads the streamed run of `lineID`; `onToken` runs at its first token event.
    std::vector<RuntimeEvent> readRun(const UUID& lineID, const std::function<void()>& onToken = {}) {
        bool tokenSeen = false;
        return worker_->readRun(lineID, [&](const RuntimeEvent& event) {
            if (event.kind == RuntimeEventKind::token && !tokenSeen && onToken) onToken();
            tokenSeen = tokenSeen || event.kind == RuntimeEventKind::token;
        });
    }
    // Loads the model and prepares `requestID`; returns the prompt tokens the reservation was made for.
    std::int64_t prepare(const UUID& requestID, std::int64_t maxTokens) {
        EXPECT_EQ(send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
        const RuntimeEvent loaded = send(loadCommand());
        EXPECT_EQ(loaded.kind, RuntimeEventKind::ready) << loaded.message.value_or("");
        const RuntimeEvent preflighted = send(preflightCommand(requestID, worker_->session(), "say three words", maxTokens));
        EXPECT_EQ(preflighted.kind, RuntimeEventKind::preflighted) << preflighted.message.value_or("");
        if (!preflighted.outputBudget || !preflighted.outputBudget->exactPromptTokens) {
            throw std::runtime_error("no measured prompt");
        }
        return *preflighted.outputBudget->exactPromptTokens;
    }
    static std::size_t count(const std::vector<RuntimeEvent>& events, RuntimeEventKind kind) {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [kind](const RuntimeEvent& event) { return event.kind == kind; }));
    }

    TemporaryFolder folder_;
    engineTestSupport::InstalledModels models_;
    std::unique_ptr<SessionWorkerClient> worker_;
};

TEST_F(TensorEngineWorkerProcessTests, AnInstalledModelLoadsGeneratesItsReservationAndUnloads) {
    constexpr std::int64_t maxTokens = 4;
    const UUID requestID = UUID::random();
    const std::int64_t promptTokens = prepare(requestID, maxTokens);
    const std::vector<RuntimeEvent> events =
        readRun(write(generateCommand(requestID, worker_->session(), "say three words", maxTokens), true));
    EXPECT_NO_THROW(expectValidRun(requestID, events));
    ASSERT_FALSE(events.empty());
    EXPECT_GE(count(events, RuntimeEventKind::token), 1u);
    ASSERT_EQ(events.back().kind, RuntimeEventKind::completed) << events.back().message.value_or("");
    const RuntimeGenerationMetrics metrics = *events.back().generationMetrics;
    EXPECT_EQ(metrics.promptTokenCount, promptTokens);
    EXPECT_GE(metrics.generationTokenCount, 1);
    EXPECT_LE(metrics.generationTokenCount, maxTokens);

    RuntimeCommand unload = loadCommand();
    unload.kind = RuntimeCommandKind::unload;
    EXPECT_EQ(send(unload).kind, RuntimeEventKind::unloaded);
}

TEST_F(TensorEngineWorkerProcessTests, ACancelDuringTheStreamEndsItCancelled) {
    const UUID requestID = UUID::random();
    // Far more tokens than are made before the cancel, which is written at the first one.
    const std::int64_t maxTokens = 96;
    prepare(requestID, maxTokens);
    const UUID streamLine = write(generateCommand(requestID, worker_->session(), "say three words", maxTokens), true);
    UUID cancelLine;
    const std::vector<RuntimeEvent> events =
        readRun(streamLine, [&] { cancelLine = write(command(RuntimeCommandKind::cancel, requestID)); });
    EXPECT_NO_THROW(expectValidRun(requestID, events));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, RuntimeEventKind::cancelled) << events.back().message.value_or("");
    EXPECT_GE(count(events, RuntimeEventKind::token), 1u);
    // The cancel line is answered on its own, before the run's end or after it.
    std::vector<SessionWorkerMessage>& otherLines = worker_->otherLines();
    while (otherLines.size() < 2) otherLines.push_back(worker_->read());
    EXPECT_EQ(otherLines[0].requestID, cancelLine);
    ASSERT_TRUE(otherLines[0].event);
    EXPECT_EQ(otherLines[0].event->kind, RuntimeEventKind::cancelled);
    EXPECT_EQ(otherLines[1].kind, SessionWorkerMessageKind::finished);
}

}  // namespace

}  // namespace ploven::tensorEngineWorkerProcessTests
