/*
 * Builds executors over the shared test checkpoint with a fake host and checks what construction
 * and loading accept, report and leave behind. Construction settles whether the checkpoint is the
 * expected one and whether the host can be read, while the weights become resident only through a
 * separate load call. The host sampler doubles as a probe: it is called during a load, so wrapping
 * it lets a test read the progress line or request a stop at a known point. A separate test checks
 * the token byte bound on small tokenizer documents without making an executor.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashCheckpointSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashRequestSupport.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace ploven::flashExecutorLoadingTests {

using flashcheckpoint::sharedCheckpoint;
using flashrequest::outcome;

// A fake host whose every reading also records the load's progress line at that moment.
struct RecordingHost {
    flashhost::FakeHost host;
    std::shared_ptr<PLOVENFlashLoadStatus> status = std::make_shared<PLOVENFlashLoadStatus>();
    std::vector<std::string> lines;
    PLOVENFlashHostEnvironment environment;

    RecordingHost() {
        environment = host.environment();
        // The original sampler is copied into the capture before the member is overwritten, so the
        // wrapper calls the original and not itself. The wrapper also keeps a pointer to this
        // object, which must therefore stay at its address for as long as the environment is used.
        environment.sampleHost = [this, sample = environment.sampleHost] {
            const auto message = status->message();
            // Repeats in a row are dropped, so several readings at one progress step give one
            // line. A message set and replaced between two readings would not be seen.
            if (message && (lines.empty() || lines.back() != *message)) lines.push_back(*message);
            return sample();
        };
    }
};

// The environment is passed on by address, so the caller keeps it alive while the executor uses
// it. The repository and revision come from the given checkpoint, so the names match by
// construction and a test can vary other values, such as the resident limit.
std::unique_ptr<PLOVENFlashExecutor> makeExecutor(const std::shared_ptr<PLOVENFlashLoadStatus>& status,
                                                  const PLOVENFlashHostEnvironment& environment,
                                                  PLOVENFlashExecutor::Checkpoint checkpoint = sharedCheckpoint().checkpoint(),
                                                  PLOVENFlashResidency::Device device = {}) {
    return std::make_unique<PLOVENFlashExecutor>(
        sharedCheckpoint().path(), checkpoint.repository, checkpoint.revision, status,
        PLOVENFlashExecutor::Options{.checkpoints = {checkpoint}, .environment = &environment, .residencyDevice = device});
}

TEST(FlashExecutorLoading, LoadsEveryLayerWithItsProgressLine) {
    RecordingHost recording;
    auto executor = makeExecutor(recording.status, recording.environment);
    EXPECT_EQ(executor->native().contextLimit(), flashcheckpoint::contextTokens);
    EXPECT_FALSE(executor->standardQwen4());
    std::size_t longest = 0;
    for (const std::string& token : flashcheckpoint::scriptedTokens()) longest = std::max(longest, token.size());
    // The bound is three times the byte length of the longest token.
    EXPECT_EQ(executor->maximumDecodedTokenBytes(), static_cast<std::int64_t>(3 * longest));
    // A new executor has checked its checkpoint but holds no weights yet.
    EXPECT_FALSE(executor->native().isResident());

    executor->load();
    EXPECT_TRUE(executor->native().isResident());
    // The comparison covers the full list in order. Four layers give steps of 25 percent, each
    // shown as its layer starts, so the last percentage is 75 and the finishing line follows it.
    EXPECT_EQ(recording.lines, (std::vector<std::string>{"Loading model…", "Loading model · 0%", "Loading model · 25%",
                                                         "Loading model · 50%", "Loading model · 75%",
                                                         "Loading model · Finishing…"}));
    EXPECT_EQ(executor->vocabulary(), nullptr) << "built only when a request needs a constraint";

    // Taken after the first load so that the second load's single extra reading can be counted.
    const auto samples = recording.host.samplesTaken;
    executor->load();
    EXPECT_TRUE(executor->native().isResident()) << "a second load loads nothing and checks once more";
    EXPECT_EQ(recording.host.samplesTaken, samples + 1);
}

TEST(FlashExecutorLoading, RefusesWhatIsNotTheAcceptedCheckpoint) {
    const auto status = std::make_shared<PLOVENFlashLoadStatus>();
    const PLOVENFlashExecutor::Checkpoint accepted = sharedCheckpoint().checkpoint();
    struct Case {
        const char* name;
        // Edits a copy of the accepted checkpoint, so each case differs from it in one value.
        std::function<void(PLOVENFlashExecutor::Checkpoint&)> change;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"another revision", [](auto& c) { c.revision = std::string(40, 'c'); }, "unsupported_checkpoint"},
        {"another repository", [](auto& c) { c.repository = "tests/other"; }, "unsupported_checkpoint"},
        {"a configuration digest of one other byte",
         [](auto& c) { c.configurationSHA256.back() = c.configurationSHA256.back() == '0' ? '1' : '0'; },
         "configuration_integrity"},
        {"the digest in upper case",
         [](auto& c) { for (char& ch : c.configurationSHA256) ch = static_cast<char>(std::toupper(ch)); },
         "configuration_integrity"},
        {"another context window", [](auto& c) { c.contextLimit = 262144; }, "context_configuration"},
    };
    // A host of its own, so that this computer's free memory and swap cannot refuse the load first.
    flashhost::FakeHost roomyHost;
    const PLOVENFlashHostEnvironment roomy = roomyHost.environment();
    for (const Case& test : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        PLOVENFlashExecutor::Checkpoint expected = accepted;
        test.change(expected);
        // The folder is named as the accepted one while the executor expects the changed values.
        EXPECT_EQ(outcome([&] {
                      PLOVENFlashExecutor(sharedCheckpoint().path(), accepted.repository, accepted.revision, status,
                                          {.checkpoints = {expected}, .environment = &roomy});
                  }),
                  test.expected)
            << test.name;
    }

    flashhost::FakeHost host;
    // Set before the environment is taken from the host. The refusal comes from construction
    // itself, as load is never called here.
    host.swap = std::nullopt;
    const PLOVENFlashHostEnvironment blind = host.environment();
    try {
        makeExecutor(status, blind);
        FAIL() << "an unreadable swap reading refuses the load";
    } catch (const PLOVENFlashLoadMemoryError& error) {
        // The error carries a variant, and its alternative tells an unreadable swap reading apart
        // from other memory refusals.
        EXPECT_TRUE(std::holds_alternative<PLOVENFlashLoadMemoryError::SwapReadingUnavailable>(error.errorCase()));
    }
}

TEST(FlashExecutorLoading, TokenByteBoundFromTheTokenizerFile) {
    // Returns either the bound as text or the error code, so that accepted and refused documents
    // fit in one table.
    const auto bound = [](const Json& tokenizer) {
        std::string result;
        try {
            result = std::to_string(PLOVENFlashExecutor::decodedTokenByteBound(tokenizer.dump()));
        } catch (const PLOVENFlashError& error) {
            result = error.code();
        }
        return result;
    };
    const Json decoder{{"type", "ByteLevel"}};
    // Wraps a vocabulary as a model section. The type can be overridden for the case that must be
    // refused.
    const auto model = [](Json vocab, const char* type = "BPE") { return Json{{"type", type}, {"vocab", vocab}}; };
    struct Case {
        const char* name;
        Json tokenizer;
        std::string expected;
    };
    // The longest key "abcd" has 4 bytes and gives 12, and the added token of 12 bytes gives 36.
    // Added entries with no content, or with a number as content, are passed over without an
    // error. A vocabulary whose only key is empty fails with a different code from a vocabulary
    // with no keys.
    const std::vector<Case> cases{
        {"vocabulary keys alone", {{"model", model({{"ab", 0}, {"abcd", 1}})}, {"decoder", decoder}}, "12"},
        {"a longer added token",
         {{"model", model({{"ab", 0}})},
          {"decoder", decoder},
          {"added_tokens", {{{"content", "<|im_start|>"}}, {{"id", 3}}, {{"content", 7}}}}},
         "36"},
        {"only the empty key", {{"model", model({{"", 0}})}, {"decoder", decoder}}, "tokenizer_byte_bound"},
        {"a unigram model", {{"model", model({{"ab", 0}}, "Unigram")}, {"decoder", decoder}}, "tokenizer_configuration"},
        {"another decoder", {{"model", model({{"ab", 0}})}, {"decoder", {{"type", "Metaspace"}}}}, "tokenizer_configuration"},
        {"no vocabulary", {{"model", model(Json::object())}, {"decoder", decoder}}, "tokenizer_configuration"},
        {"an array", Json::array(), "tokenizer_configuration"},
    };
    for (const Case& test : cases) EXPECT_EQ(bound(test.tokenizer), test.expected) << test.name;
}

TEST(FlashExecutorLoading, AFailedLoadLeavesNothingResident) {
    // Exactly the resident size passes; one byte less than it fails after every layer was read.
    std::uint64_t resident = 0;
    {
        RecordingHost recording;
        auto executor = makeExecutor(recording.status, recording.environment);
        executor->load();
        resident = executor->native().residentWeightBytes();
    }
    PLOVENFlashExecutor::Checkpoint exact = sharedCheckpoint().checkpoint();
    exact.residentLimit = static_cast<std::int64_t>(resident);
    RecordingHost recording;
    // Nothing is compared here: the load passes by not throwing, which shows that the limit is
    // inclusive.
    makeExecutor(recording.status, recording.environment, exact)->load();

    PLOVENFlashExecutor::Checkpoint tight = exact;
    tight.residentLimit -= 1;
    auto refused = makeExecutor(recording.status, recording.environment, tight);
    // Construction succeeds with the tight limit, and only the load can find the excess, since it
    // compares the bytes actually resident.
    EXPECT_EQ(outcome([&] { refused->load(); }), "resident_envelope");
    EXPECT_FALSE(refused->native().isResident());

    // Cancelled while the second layer starts loading.
    std::stop_source stop;
    RecordingHost watching;
    // Wraps the recording sampler once more, again holding a copy of the one it replaces. It still
    // returns the normal reading, so the load ends because of the stop request and not for lack of
    // memory.
    watching.environment.sampleHost = [&, sample = watching.environment.sampleHost] {
        // With four layers, 25 percent means that one layer is done and the second is starting, so
        // there are weights to give back.
        if (watching.status->message() == std::optional<std::string>("Loading model · 25%")) stop.request_stop();
        return sample();
    };
    auto cancelled = makeExecutor(watching.status, watching.environment);
    EXPECT_THROW(cancelled->load(stop.get_token()), std::system_error);
    EXPECT_FALSE(cancelled->native().isResident());
    // Zero bytes shows that the first layer was released too, which the resident flag alone would
    // not prove.
    EXPECT_EQ(cancelled->native().residentWeightBytes(), 0U);
}

}  // namespace ploven::flashExecutorLoadingTests
