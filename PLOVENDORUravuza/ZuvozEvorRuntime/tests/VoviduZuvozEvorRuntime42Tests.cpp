/*
 * Exercises a small four-layer checkpoint from loading to decoding. Layers are made resident
 * first, then requests begin under an id or on the separate path without one, and steps extend
 * each request's caches and position. Most comparisons set a chunked, batched or restarted run
 * against a plain one over the same tokens. The others pin down which refusals leave a request
 * usable and which force it to begin again.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntime42.hpp"

#include "Libraries/Tensor/ops/Reduce.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <system_error>

namespace ploven::voviduZuvozEvorRuntime42Tests {

using zuvozEvorRuntimeTest::runtimeError;
using zuvozEvorRuntimeTest::sharedCheckpoint;
using Code = VoviduZuvozEvorRuntimeError42::Code;

// Ids step by 7 and wrap at the vocabulary size of 128: 3, 10, 17 and so on up to 122, then 129
// wraps to 1. As 7 and 128 share no factor, an id returns after 128 steps. A negative start could
// give negative ids.
std::vector<int> tokens(int count, int first = 3) {
    std::vector<int> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = (first + 7 * i) % 128;
    return out;
}

// Cuts the half-open range r to r + 1 on the first axis, so a {3, 128} batch yields the 128 logits
// of one request.
std::vector<float> row(const tensor::Array& logits, std::int64_t r) {
    return hybridModelTest::values(tensor::sliceAxis(logits, 0, r, r + 1));
}

TEST(VoviduZuvozEvorRuntime42, LoadsResidentLayerByLayerWithProgressOnce) {
    auto runtime = sharedCheckpoint().runtime();
    EXPECT_EQ(runtime->contextLimit(), 320);
    EXPECT_EQ(runtime->eosTokenIDs(), (std::set<std::int64_t>{248044, 248046}));
    // The id is the character's distance from the space: 97 − 32 = 65.
    EXPECT_EQ(runtime->tokenizer().tokenToID("a"), 'a' - ' ');
    std::vector<std::pair<std::int64_t, std::int64_t>> starts;
    std::vector<std::int64_t> done;
    std::vector<std::uint64_t> allocations;
    // Both loads append to the same vectors, so any layer or allocation repeated by the second one
    // would show in the counts.
    const auto load = [&] {
        runtime->loadResidentLayers([&](std::uint64_t bytes) { allocations.push_back(bytes); },
                                    [&](std::int64_t layer, std::int64_t count) { starts.emplace_back(layer, count); },
                                    [&](std::int64_t layers) { done.push_back(layers); });
    };
    load();
    // Layers are numbered from 1 in both callbacks, and the start callback also gets the total.
    EXPECT_EQ(starts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(done, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_GT(runtime->residentWeightBytes(), 0u);
    // The allocation hook is also called with 0 bytes, once per layer, which lets it refuse a
    // layer before anything is asked for. Calls with other sizes are not counted here.
    EXPECT_EQ(std::count(allocations.begin(), allocations.end(), 0u), 4) << "one pure check before each layer";
    const std::size_t announced = allocations.size();
    load();
    EXPECT_EQ(done.size(), 4u) << "a second load does nothing";
    EXPECT_EQ(allocations.size(), announced);
    runtime->unload();
    EXPECT_FALSE(runtime->isResident());
    EXPECT_EQ(runtime->residentWeightBytes(), 0u);
    // The lambda holds both calls, so the expected code may come from either of them.
    EXPECT_EQ(runtimeError([&] { runtime->beginRequest(); runtime->forward({1}, {}); }), Code::notLoaded);
}

TEST(VoviduZuvozEvorRuntime42, AFailedOrCancelledLoadLeavesNothingResident) {
    auto runtime = sharedCheckpoint().runtime();
    const std::runtime_error refusal("no memory");
    int calls = 0;
    try {
        // The 40th call falls partway through the load. This needs a checkpoint that makes at
        // least 40 hook calls; with fewer the load would succeed and reach FAIL.
        runtime->loadResidentLayers([&](std::uint64_t) { if (++calls == 40) throw refusal; }, {}, {});
        FAIL() << "the refusal passes on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no memory");
    }
    EXPECT_FALSE(runtime->isResident());
    EXPECT_EQ(runtime->residentWeightBytes(), 0u);

    std::stop_source stop;
    // The stop is requested from the start callback of layer 2, so loading is already under way
    // and what was loaded by then has to go. Cancellation arrives as std::system_error, unlike a
    // refusal by the hook, which keeps its own type.
    EXPECT_THROW(runtime->loadResidentLayers({}, [&](std::int64_t layer, std::int64_t) { if (layer == 2) stop.request_stop(); },
                                             {}, stop.get_token()),
                 std::system_error);
    EXPECT_FALSE(runtime->isResident());
    EXPECT_EQ(runtime->residentWeightBytes(), 0u);
    runtime->loadResidentLayers({}, {}, {});
    EXPECT_TRUE(runtime->isResident()) << "configuration, index and tokenizer stay for a new load";
}

TEST(VoviduZuvozEvorRuntime42, ChunkedPrefillThenDecodeGivesTheLogitsOfTheWholeForward) {
    const hybridModelTest::FloatActivations floatActivations;
    auto runtime = sharedCheckpoint().residentRuntime();
    const std::vector<int> prompt = tokens(23);
    const UUID whole = UUID::random();
    const UUID chunked = UUID::random();
    runtime->beginRequest(whole);
    runtime->beginRequest(chunked);
    const tensor::Array expected = runtime->forward(prompt, whole, {});
    // The 23 tokens are split 9 + 7 + 7. The last part goes through forward, because its logits
    // are compared.
    runtime->prefill({prompt.begin(), prompt.begin() + 9}, chunked, {});
    runtime->prefill({prompt.begin() + 9, prompt.begin() + 16}, chunked, {});
    const tensor::Array actual = runtime->forward({prompt.begin() + 16, prompt.end()}, chunked, {});
    // Seven tokens went in and one row comes out: forward gives the logits after the last token,
    // which makes this row comparable with that of the whole run.
    EXPECT_EQ(actual.shape(), (tensor::Shape{1, 128}));
    hybridModelTest::expectClose(row(actual, 0), row(expected, 0), 2e-3f, "prompt logits");
    EXPECT_EQ(runtime->position(chunked), 23);
    // Cache size must depend on the tokens held, not on how they were split into steps.
    EXPECT_EQ(runtime->cacheBytes(chunked), runtime->cacheBytes(whole));
    EXPECT_GT(runtime->maximumLayerCacheBytes(chunked), 0);

    // Decoding one token at a time through the caches picks what recomputing the whole sequence picks. The
    // layers' single-token paths round differently from their multi-token ones, so the logits agree closely,
    // not exactly.
    std::vector<int> sequence = prompt;
    // The chunked request sees just the new token and relies on its caches, while a fresh request
    // recomputes the full sequence of 24, 25 and then 26 tokens.
    for (const int next : {5, 77, 100}) {
        sequence.push_back(next);
        const tensor::Array step = runtime->forward({next}, chunked, {});
        const UUID fresh = UUID::random();
        runtime->beginRequest(fresh);
        const tensor::Array recomputed = runtime->forward(sequence, fresh, {});
        hybridModelTest::expectClose(row(step, 0), row(recomputed, 0), 3e-2f, "decode");
        // Closeness alone would still allow a different choice between two nearly equal logits, so
        // the pick is compared exactly.
        EXPECT_EQ(tensor::argmax(step, -1).toVector<std::int32_t>(), tensor::argmax(recomputed, -1).toVector<std::int32_t>());
        runtime->endRequest(fresh);
    }
}

TEST(VoviduZuvozEvorRuntime42, ABatchedStepGivesEachRequestItsOwnLogitsInIdOrder) {
    const hybridModelTest::FloatActivations floatActivations;
    auto runtime = sharedCheckpoint().residentRuntime();
    std::vector<UUID> ids;
    std::vector<tensor::Array> alone;
    for (int r = 0; r < 3; ++r) {
        ids.push_back(UUID::random());
        runtime->beginRequest(ids.back());
        // The prompts start at 0, 10 and 20 and so differ, but have the same length: a batch takes
        // only requests that stand at the same position.
        runtime->prefill(tokens(6, 10 * r), ids.back(), {});
    }
    const std::vector<int> next{4, 50, 90};
    // Row r belongs to ids[r]. The ids are random, so this is the order of the vector passed in,
    // not a sorted one.
    const tensor::Array batched = runtime->forwardBatch(next, ids, {});
    EXPECT_EQ(batched.shape(), (tensor::Shape{3, 128}));
    for (int r = 0; r < 3; ++r) {
        const UUID single = UUID::random();
        runtime->beginRequest(single);
        std::vector<int> sequence = tokens(6, 10 * r);
        // The reference runs prompt and next token in one step under an id of its own. For r = 1
        // that is 10, 17, 24, 31, 38, 45 and then 50.
        sequence.push_back(next[static_cast<std::size_t>(r)]);
        hybridModelTest::expectClose(row(batched, r), row(runtime->forward(sequence, single, {}), 0), 2e-3f, "row");
        EXPECT_EQ(runtime->position(ids[static_cast<std::size_t>(r)]), 7);
    }
}

TEST(VoviduZuvozEvorRuntime42, StepsOutsideTheBatchLimitsAreRefusedWithoutChangingState) {
    auto runtime = sharedCheckpoint().residentRuntime();
    // One id more than a batch may hold. The first 16 make up the accepted batch, while ids[16] is
    // kept for the single-request cases.
    std::vector<UUID> ids(17);
    for (UUID& id : ids) {
        id = UUID::random();
        runtime->beginRequest(id);
    }
    const UUID unknown = UUID::random();
    const UUID& first = ids.front();
    struct Case {
        const char* name;
        std::function<void()> step;
        std::optional<Code> expected;
    };
    // The order of the cases matters. The first one moves ids 0 to 15 to position 1, and ids[16]
    // stays at 0 until the last one. "Different positions" needs that gap, so it has to stand
    // between the two.
    const std::vector<Case> cases{
        {"16 states", [&] { runtime->forwardBatch(std::vector<int>(16, 1), {ids.begin(), ids.begin() + 16}, {}); },
         std::nullopt},
        {"17 states", [&] { runtime->forwardBatch(std::vector<int>(17, 1), ids, {}); }, Code::invalidTokens},
        {"no state", [&] { runtime->forwardBatch({}, {}, {}); }, Code::invalidTokens},
        {"fewer tokens than ids", [&] { runtime->forwardBatch({1}, {ids[1], ids[2]}, {}); }, Code::invalidTokens},
        {"an id twice", [&] { runtime->forwardBatch({1, 1}, {ids[1], ids[1]}, {}); }, Code::invalidTokens},
        {"unknown id in a batch", [&] { runtime->forwardBatch({1}, {unknown}, {}); }, Code::invalidTokens},
        {"unknown id alone", [&] { runtime->prefill({1}, unknown, {}); }, Code::notLoaded},
        {"unknown id forward", [&] { runtime->forward({1}, unknown, {}); }, Code::notLoaded},
        {"257 tokens", [&] { runtime->prefill(tokens(257), ids[16], {}); }, Code::invalidTokens},
        {"empty row", [&] { runtime->prefill({}, ids[16], {}); }, Code::invalidTokens},
        {"token vocabSize", [&] { runtime->prefill({128}, ids[16], {}); }, Code::invalidTokens},
        {"token -1", [&] { runtime->prefill({-1}, ids[16], {}); }, Code::invalidTokens},
        {"different positions", [&] { runtime->forwardBatch({1, 1}, {first, ids[16]}, {}); }, Code::invalidTokens},
        {"token vocabSize - 1", [&] { runtime->prefill({127}, ids[16], {}); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted step is expected as an empty optional, so one comparison covers both
        // outcomes.
        EXPECT_EQ(runtimeError(c.step), c.expected);
    }
    EXPECT_EQ(runtime->position(first), 1) << "only the accepted steps ran";
    EXPECT_EQ(runtime->position(ids[16]), 1);
}

TEST(VoviduZuvozEvorRuntime42, AStepMayEndExactlyAtTheContextLimit) {
    auto runtime = sharedCheckpoint().residentRuntime();
    const UUID id = UUID::random();
    runtime->beginRequest(id);
    // A step takes at most 256 tokens, so the limit of 320 has to be reached in several: 256 + 63
    // = 319.
    runtime->prefill(tokens(256), id, {});
    runtime->prefill(tokens(63), id, {});
    const std::int64_t bytes = runtime->cacheBytes(id);
    // 319 + 2 = 321 exceeds the limit by one. The whole step is refused, not cut to fit, and the
    // caches keep their size, so the single token below still goes in.
    EXPECT_EQ(runtimeError([&] { runtime->prefill(tokens(2), id, {}); }), Code::contextExceeded);
    EXPECT_EQ(runtime->cacheBytes(id), bytes);
    runtime->prefill(tokens(1), id, {});
    EXPECT_EQ(runtime->position(id), 320);
    runtime->endRequest(id);
    // Ending a request twice is allowed. Position and cache size of an id that has ended then read
    // as 0 instead of throwing.
    runtime->endRequest(id);
    EXPECT_EQ(runtime->position(id), 0);
    EXPECT_EQ(runtime->cacheBytes(id), 0);
}

TEST(VoviduZuvozEvorRuntime42, AFailureInsideTheLayersPoisonsTheRequestUntilItEnds) {
    const hybridModelTest::FloatActivations floatActivations;
    auto runtime = sharedCheckpoint().residentRuntime();
    const UUID id = UUID::random();
    runtime->beginRequest(id);
    runtime->prefill(tokens(5), id, {});
    const std::runtime_error stop("thermal");
    int calls = 0;
    // Before the layers (call 1), between layers (2, 3, ...): the third call falls inside the loop.
    try {
        // Stopping between layers leaves some caches with token 9 and others without it. They no
        // longer agree, so the request cannot simply be continued.
        runtime->forward({9}, id, [&] { if (++calls == 3) throw stop; });
        FAIL() << "the hook's error passes on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "thermal");
    }
    // The position still reads 5, the value before the failed step, so it does not reveal that the
    // request is unusable. The refusals that follow do.
    EXPECT_EQ(runtime->position(id), 5);
    EXPECT_EQ(runtimeError([&] { runtime->forward({9}, id, {}); }), Code::invalidTokens);
    EXPECT_EQ(runtimeError([&] { runtime->forwardBatch({9}, {id}, {}); }), Code::invalidTokens);

    // A failure before the first layer changes nothing: the request goes on.
    const UUID other = UUID::random();
    runtime->beginRequest(other);
    // The hook throws on its first call, ahead of the layers, so no cache has been touched and the
    // same step can be repeated.
    EXPECT_THROW(runtime->prefill(tokens(5), other, [&] { throw stop; }), std::runtime_error);
    EXPECT_NO_THROW(runtime->prefill(tokens(5), other, {}));

    runtime->endRequest(id);
    runtime->beginRequest(id);
    runtime->prefill(tokens(5), id, {});
    // Both requests hold the same five tokens, one after a restart and one after a failed first
    // try. Equal logits show that neither kept anything from its failure.
    hybridModelTest::expectClose(row(runtime->forward({9}, id, {}), 0), row(runtime->forward({9}, other, {}), 0), 2e-3f,
                                 "a fresh request under the same id");

    // The single-request path keeps its own caches and is poisoned the same way until it begins again.
    runtime->beginRequest();
    // The hook throws when the count is exactly 3. The earlier run left it at 3, so without this
    // reset the next call would make it 4 and nothing would be thrown.
    calls = 0;
    EXPECT_THROW(runtime->forward(tokens(3), [&] { if (++calls == 3) throw stop; }), std::runtime_error);
    EXPECT_EQ(runtime->position(), 0);
    EXPECT_EQ(runtimeError([&] { runtime->forward(tokens(3), {}); }), Code::invalidTokens);
    // Beginning again is enough to clear the failure on this path; no end call comes first.
    runtime->beginRequest();
    EXPECT_EQ(runtime->forward(tokens(3), {}).shape(), (tensor::Shape{1, 128}));
    EXPECT_EQ(runtime->position(), 3);
    EXPECT_GT(runtime->cacheBytes(), 0);
}

TEST(VoviduZuvozEvorRuntime42, CancellationBeforeTheStepChangesNothing) {
    auto runtime = sharedCheckpoint().residentRuntime();
    const UUID id = UUID::random();
    runtime->beginRequest(id);
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested before the call, so the step ends ahead of the layers and the request
    // is not poisoned: the same four tokens go in afterwards.
    EXPECT_THROW(runtime->prefill(tokens(4), id, {}, stop.get_token()), std::system_error);
    EXPECT_NO_THROW(runtime->prefill(tokens(4), id, {}));
    EXPECT_EQ(runtime->position(id), 4);
}

TEST(VoviduZuvozEvorRuntime42, TheStandardCheckpointIsCheckedAtConstructionAndTakesNoVideo) {
    // Construction reads the configuration, the index and the tokenizer, and no weight.
    const auto standardFolder = [](const std::function<void(Json&)>& change) {
        Json config = hybridModelTest::smallConfigJSON(true);
        config["architectures"] = {"Qwen4MoeForConditionalGeneration"};
        change(config);
        auto folder = std::make_unique<checkpointTest::CheckpointFolder>();
        // One tensor of four zeros is all the weight data in the folder, enough for an index to
        // exist.
        folder->add("model-00001-of-00001.safetensors", {{"model.layers.0.mlp.gate.weight", tensor::zeros({4})}});
        // The digests are taken after the change to the configuration. A changed config.json
        // therefore still matches them, and the refusal below comes from the rules, not from a
        // digest mismatch.
        const Qwen4ExpApprovedDigests digests = folder->write(config);
        lm::testing::writeTinyTokenizer(folder->path());
        VoviduZuvozEvorRuntime42::Acceptance acceptance = sharedCheckpoint().acceptance();
        acceptance.rules->headsPerNgram = 1;
        acceptance.digests = digests;
        // The folder is handed back with the acceptance so that its owner lives in the caller,
        // beside the runtime that uses its path.
        return std::pair{std::move(folder), acceptance};
    };
    const auto [folder, acceptance] = standardFolder([](Json&) {});
    const VoviduZuvozEvorRuntime42 runtime(folder->path(), true, acceptance);
    EXPECT_FALSE(runtime.isResident());
    try {
        // The refusal is a vision error, not a runtime error, so a caller that catches just the
        // runtime's type would miss it.
        runtime.videoConfiguration44();
        FAIL() << "read a video configuration";
    } catch (const ZuvozEvorVisionError44& error) {
        EXPECT_EQ(error.code(), ZuvozEvorVisionError44::Code::invalidVideoMetadata);
    }
    const auto [other, otherAcceptance] =
        standardFolder([](Json& config) { config["architectures"].push_back("Qwen4ExpForConditionalGeneration"); });
    // Construction itself throws, before any load is asked for: the standard kind allows a single
    // architecture and this folder lists two.
    EXPECT_EQ(runtimeError([&] { VoviduZuvozEvorRuntime42(other->path(), true, otherAcceptance); }),
              Code::unsupportedCheckpoint);
}

}  // namespace ploven::voviduZuvozEvorRuntime42Tests
