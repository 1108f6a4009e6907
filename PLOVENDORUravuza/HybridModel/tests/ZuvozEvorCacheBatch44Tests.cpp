/*
 * Checks how the caches of several requests are joined into one batch cache for a layer and split
 * back afterwards. Gather refuses unsuitable sets, a layer's writes are imitated on the joined
 * cache, and scatter hands each request its own row. Both sparse attention caches and slot caches
 * are covered, and numbered fill values show which request and position an element came from. The
 * last test checks the byte counts of a request's state.
 */
#include "PLOVENDORUravuza/HybridModel/ZuvozEvorCacheBatch44.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"
#include "PLOVENDORUravuza/HybridModel/ZuvozEvorRequestState44.hpp"

#include <gtest/gtest.h>

namespace ZuvozEvorCacheBatch44Tests {

using namespace ploven;
using tensor::Array;
using Batch = ZuvozEvorCacheBatch44;
using Case = ZuvozEvorCacheBatchError44::Case;
using Caches = std::vector<std::shared_ptr<lm::KVCache>>;

// Values that tell the requests (and the positions within a request) apart.
Array filled(const tensor::Shape& shape, float base, tensor::Dtype dtype = tensor::Dtype::float32) {
    // Values count up from base in row-major order, so an element's value gives its index: in a
    // [2, 3] array from 50, row 1 starts at 53. They are built as floats and then cast, which is
    // exact for the small whole numbers used here as int32.
    std::vector<float> values(std::size_t(tensor::elementCount(shape, "test")));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + float(i);
    return tensor::astype(Array(values, shape), dtype);
}

// Builds one request's cache with block size 4, budget 8 and compress ratio 2. Keys start at base,
// values at base + 100, indexer keys at base + 200 and positions at base + 300. Zero tokens leaves
// it fresh. Positions come in two layouts, with the batch on axis 1 when there are three
// components and on axis 0 otherwise.
std::shared_ptr<Qwen4ExpQSAKVCache> qsa(int tokens, float base, bool indexer = false, bool threeComponents = false) {
    auto cache = std::make_shared<Qwen4ExpQSAKVCache>(4, 8, 2);
    if (tokens > 0) {
        cache->update(filled({1, 1, tokens, 4}, base), filled({1, 1, tokens, 4}, base + 100));
    }
    if (indexer) {
        cache->updateIndexer(filled({1, tokens, 2}, base + 200),
                             threeComponents ? filled({3, 1, tokens}, base + 300, tensor::Dtype::int32)
                                             : filled({1, tokens}, base + 300, tensor::Dtype::int32));
    }
    return cache;
}

// Returns the case of the error that call raises; an exception of another type passes through and
// fails the test.
Case errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ZuvozEvorCacheBatchError44& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no error";
    // Only satisfies the return type; the failure recorded above already fails the test, even
    // where alias is the expected case.
    return Case::alias;
}

TEST(ZuvozEvorCacheBatch44, RefusesBatchesThatCannotBeJoined) {
    const auto first = qsa(5, 0);
    auto slots2 = std::make_shared<lm::MambaCache>();
    slots2->set(0, filled({1, 3}, 0));
    auto slots4 = std::make_shared<lm::ArraysCache>(4);
    slots4->set(0, filled({1, 3}, 0));
    Caches seventeen;
    // The seventeen caches are distinct objects with equal offsets, so their number is what gets
    // them refused.
    for (int i = 0; i < 17; ++i) seventeen.push_back(qsa(5, float(i)));
    const std::vector<std::pair<const char*, Caches>> aliases{
        {"seventeen caches", seventeen}, {"no cache", {}}, {"one cache twice", {first, first}}};
    for (const auto& [name, batch] : aliases) {
        SCOPED_TRACE(name);
        // A plain reference for the lambda to capture, since structured bindings cannot be
        // captured before C++20.
        const Caches& caches = batch;
        EXPECT_EQ(errorOf([&] { Batch::gather(caches); }), Case::alias);
    }
    auto halfSlots = std::make_shared<lm::MambaCache>();
    halfSlots->set(0, filled({1, 3}, 0, tensor::Dtype::float16));
    // Each pair differs in the one property its label names. Sparse and slot caches are tried in
    // both orders, so the kind check cannot depend on which comes first.
    const std::vector<std::pair<const char*, Caches>> incompatible{
        {"offsets 5 and 6", {first, qsa(6, 1)}},     {"with and without indexer state", {qsa(5, 0, true), first}},
        {"sparse then slot cache", {first, slots2}}, {"slot then sparse cache", {slots2, first}},
        {"two and four slots", {slots2, slots4}},    {"float32 and float16 states", {slots2, halfSlots}},
    };
    for (const auto& [name, batch] : incompatible) {
        SCOPED_TRACE(name);
        const Caches& caches = batch;
        EXPECT_EQ(errorOf([&] { Batch::gather(caches); }), Case::incompatible);
    }
}

TEST(ZuvozEvorCacheBatch44, SparseCachesJoinAndSplitAlongTheirBatchAxes) {
    for (const bool threeComponents : {true, false}) {
        SCOPED_TRACE(threeComponents ? "[3, batch, tokens] positions" : "[batch, tokens] positions");
        const Caches requests{qsa(5, 0, true, threeComponents), qsa(5, 1000, true, threeComponents)};
        const auto joined = Batch::gather(requests);
        const auto* batched = dynamic_cast<const Qwen4ExpQSAKVCache*>(joined.get());
        ASSERT_NE(batched, nullptr);
        EXPECT_EQ(batched->offset(), 5);
        EXPECT_EQ(batched->budget(), 8);
        const auto state = joined->state();
        ASSERT_EQ(state.size(), 4u);
        EXPECT_EQ(state[0].shape(), (tensor::Shape{2, 1, 5, 4}));
        // The batch axis of the positions depends on their layout: rows join on axis 1 of [3,
        // batch, tokens] but on axis 0 of [batch, tokens].
        EXPECT_EQ(state[3].shape(), (threeComponents ? tensor::Shape{3, 2, 5} : tensor::Shape{2, 5}));

        // The layer appends a token for both rows; each request gets its own row back.
        joined->update(filled({2, 1, 1, 4}, 5000), filled({2, 1, 1, 4}, 6000));
        Batch::scatter(*joined, requests);
        for (std::size_t i = 0; i < 2; ++i) {
            const auto own = requests[i]->state();
            EXPECT_EQ(own[0].shape(), (tensor::Shape{1, 1, 6, 4}));
            EXPECT_EQ(requests[i]->offset(), 6);
            EXPECT_EQ(own[0].toVector<float>()[0], 1000.0f * float(i));
            // Five tokens of 4 values come first, so index 20 is the start of the appended token.
            // Row 1 of the appended keys starts at 5000 + 4.
            EXPECT_EQ(own[0].toVector<float>()[20], 5000.0f + 4 * float(i));
            EXPECT_EQ(own[3].shape(), (threeComponents ? tensor::Shape{3, 1, 5} : tensor::Shape{1, 5}));
            EXPECT_EQ(own[3].toVector<std::int32_t>()[0], std::int32_t(300 + 1000 * i));
        }
    }
    // Fresh caches join into a fresh cache with the first one's parameters.
    const auto fresh = Batch::gather({std::make_shared<Qwen4ExpQSAKVCache>(4, 16, 3), qsa(0, 0)});
    const auto* empty = dynamic_cast<const Qwen4ExpQSAKVCache*>(fresh.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->state().empty());
    EXPECT_EQ((std::array{empty->blockSize(), empty->budget(), empty->compressRatio()}),
              (std::array<std::int64_t, 3>{4, 16, 3}));
}

TEST(ZuvozEvorCacheBatch44, SlotCachesKeepTheirSlotsAndOwnOffsets) {
    // Only slot 1 is set: it must come back in slot 1, not in the first slot.
    auto a = std::make_shared<lm::MambaCache>();
    auto b = std::make_shared<lm::MambaCache>();
    a->set(1, filled({1, 2, 2}, 0));
    b->set(1, filled({1, 2, 2}, 10));
    // Reached the same position through passes of different batch sizes.
    a->advance(7);
    const Caches requests{a, b};
    const auto joined = Batch::gather(requests);
    auto* batched = dynamic_cast<lm::ArraysCache*>(joined.get());
    ASSERT_NE(batched, nullptr);
    EXPECT_FALSE((*batched)[0].has_value());
    EXPECT_EQ((*batched)[1]->shape(), (tensor::Shape{2, 2, 2}));
    EXPECT_EQ(batched->offset(), 0);

    // Slot 0 was empty in both requests; filling it in the batch must create it in each of them.
    batched->set(0, filled({2, 3}, 50));
    batched->set(1, filled({2, 2, 2}, 70));
    Batch::scatter(*joined, requests);
    EXPECT_EQ((*a)[0]->toVector<float>(), (std::vector<float>{50, 51, 52}));
    // Row 1 of the [2, 2, 2] array from 70 starts after 4 elements, hence 74 to 77.
    EXPECT_EQ((*b)[1]->toVector<float>(), (std::vector<float>{74, 75, 76, 77}));
    EXPECT_EQ(a->offset(), 7);
    EXPECT_EQ(b->offset(), 0);
    // A batch of one is the request's own cache, and scattering into it does nothing.
    EXPECT_EQ(Batch::gather({a}), a);
    // The source b holds 53 to 55 in slot 0, so a would change if the single row were copied.
    Batch::scatter(*b, {a});
    EXPECT_EQ((*a)[0]->toVector<float>(), (std::vector<float>{50, 51, 52}));
}

TEST(ZuvozEvorCacheBatch44, ScatterRefusesTargetsItCannotFillBeforeWritingAny) {
    const Caches three{qsa(5, 0), qsa(5, 100), qsa(5, 200)};
    const auto joined = Batch::gather(three);
    const Caches two{qsa(5, 300), qsa(5, 400)};
    EXPECT_EQ(errorOf([&] { Batch::scatter(*joined, two); }), Case::incompatible);
    // Still 300: had row 0 been written before the row count was checked, it would be 0.
    EXPECT_EQ(two[0]->state()[0].toVector<float>()[0], 300.0f);

    // A target of another kind is refused, and the sparse target before it is left as it was.
    const Caches mixed{qsa(5, 500), std::make_shared<lm::ArraysCache>(4)};
    const auto pair = Batch::gather({qsa(5, 600), qsa(5, 700)});
    EXPECT_EQ(errorOf([&] { Batch::scatter(*pair, mixed); }), Case::incompatible);
    EXPECT_EQ(mixed[0]->state()[0].toVector<float>()[0], 500.0f);
    auto four = std::make_shared<lm::ArraysCache>(4);
    auto slots = std::make_shared<lm::ArraysCache>(2);
    four->set(0, filled({2, 3}, 0));
    // The two rows match the two targets here; the slot counts, 4 against 2, do not.
    EXPECT_EQ(errorOf([&] {
                  Batch::scatter(*four, {slots, std::make_shared<lm::ArraysCache>(2)});
              }),
              Case::incompatible);
}

TEST(ZuvozEvorCacheBatch44, RequestStateCountsItsBytes) {
    ZuvozEvorRequestState44 state({std::make_shared<lm::MambaCache>(), qsa(0, 0)}, 0);
    EXPECT_EQ(state.cacheBytes(), 0);
    EXPECT_EQ(state.mediaBytes(), 0);
    state.caches.push_back(qsa(5, 0, true));
    // Keys and values hold 20 floats each, the indexer keys 10 floats and the positions 5 int32:
    // 160 + 40 + 20 = 220 bytes. The two fresh caches add nothing.
    EXPECT_EQ(state.cacheBytes(), 2 * 20 * 4 + 10 * 4 + 5 * 4);
    state.visualFeatures = tensor::zeros({3, 8});
    ZuvozEvorVisionPrompt44 prompt;
    prompt.positionIDs = tensor::zeros({3, 1, 6}, tensor::Dtype::int32);
    state.mediaPrompt = prompt;
    // Media bytes are the visual features plus the prompt's position ids: 96 + 72 = 168.
    EXPECT_EQ(state.mediaBytes(), 3 * 8 * 4 + 18 * 4);
}

} // namespace ZuvozEvorCacheBatch44Tests
