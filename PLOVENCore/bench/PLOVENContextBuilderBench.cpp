#include "PLOVENCore/ContextAssembly/PLOVENContextBuilder.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ploven {

namespace {

constexpr int turnCount = 500;

// Prose-like text of about `characters` characters, with a few non-ASCII letters so that
// character counting takes its general path.
std::string prose(std::size_t characters, int seed) {
    static const std::vector<std::string> words{"the",   "model",      "context", "request", "caf\u00e9", "answer",
                                                "token", "na\u00efve", "memory",  "session", "turn",      "value"};
    std::string text;
    for (int i = seed; text.size() < characters; ++i) {
        if (!text.empty()) text += (i % 17 == 0) ? ". " : " ";
        text += words[static_cast<std::size_t>(i * 7 + seed) % words.size()];
    }
    return text;
}

// A 500-turn conversation: user prompts of about 200 characters, replies of about 1,200, every
// tenth reply a long one of about 4,000; each fiftieth prompt carried a stored attachment.
PLOVENSession benchSession() {
    PLOVENSession session;
    for (int i = 0; i < turnCount; ++i) {
        PLOVENTurn turn;
        turn.id = UUID::random();
        turn.requestID = UUID::random();
        const bool fromUser = i % 2 == 0;
        turn.role = fromUser ? PLOVENTurnRole::user : PLOVENTurnRole::assistant;
        turn.text = prose(fromUser ? 200 : (i % 20 == 1 ? 4000 : 1200), i);
        if (fromUser && i % 100 == 0) {
            PLOVENAcceptedAttachment attachment;
            attachment.id = UUID::random();
            attachment.displayName = "notes-" + std::to_string(i) + ".md";
            attachment.format = PLOVENAttachmentFormat::markdown;
            attachment.extractedText = prose(3000, i);
            attachment.byteCount = static_cast<std::int64_t>(attachment.extractedText.size());
            attachment.extractedCharacterCount = attachment.byteCount;
            attachment.contentSHA256 = std::string(63, 'a') + static_cast<char>('a' + i / 100);
            session.attachments.push_back(attachment);
            PLOVENRequestSnapshot snapshot;
            snapshot.attachmentReferences.push_back(
                {.id = attachment.id, .displayName = attachment.displayName, .transmissionState = "TRANSMITTED"});
            turn.requestSnapshot = snapshot;
        }
        session.turns.push_back(std::move(turn));
    }
    return session;
}

// Builds the snapshot of the next request on a 500-turn session. Items are the session's turns
// examined; bytes are those of the transmitted text.
void buildContext(benchmark::State& state, PLOVENContextStrategy strategy, PLOVENContextBuildPolicy policy) {
    const PLOVENSession session = benchSession();
    const std::string prompt = prose(300, 1);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const PLOVENRequestSnapshot snapshot =
            PLOVENContextBuilder::buildSnapshot(UUID::random(), Date::now(), "CM-BENCH", "rev", session, prompt,
                                                strategy, 0, {}, {}, policy, std::nullopt, std::nullopt);
        bytes += static_cast<std::int64_t>(snapshot.transmittedText.size());
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * turnCount);
    state.SetBytesProcessed(bytes);
    state.counters["transmittedBytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// The floor the builder stands on: one count of the characters of the whole-history text. The
// builder measures each line and then the whole text, so about half this rate is its ceiling.
void countCharactersOfWholeHistory(benchmark::State& state) {
    const std::string text =
        PLOVENContextBuilder::buildSnapshot(UUID::random(), Date::now(), "CM-BENCH", "rev", benchSession(),
                                            prose(300, 1), PLOVENContextStrategy::fullContext, 0, {}, {}, {1 << 30, 6},
                                            std::nullopt, std::nullopt)
            .transmittedText;
    for (auto _ : state) benchmark::DoNotOptimize(characterCount(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The policy in use: about a dozen newest turns fit.
BENCHMARK_CAPTURE(buildContext, fullContextProvisional, PLOVENContextStrategy::fullContext,
                  PLOVENContextBuildPolicy::provisionalV1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(buildContext, summaryPlusRecentProvisional, PLOVENContextStrategy::summaryPlusRecent,
                  PLOVENContextBuildPolicy::provisionalV1)
    ->Unit(benchmark::kMicrosecond);
// Every turn fits: the whole history is measured, joined and counted.
BENCHMARK_CAPTURE(buildContext, fullContextWholeHistory, PLOVENContextStrategy::fullContext,
                  (PLOVENContextBuildPolicy{1 << 30, 6}))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(countCharactersOfWholeHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace ploven
