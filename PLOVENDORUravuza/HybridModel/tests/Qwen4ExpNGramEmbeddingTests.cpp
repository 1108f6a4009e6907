/*
 * Checks the n-gram embedding against a plain reimplementation of its hashing and row selection.
 * makeEmbedding() fills the in-memory tables with random rows and returns the same rows indexed by
 * global id, from which reference() builds the expected output. The tests run the same sequences
 * in one pass and split over several passes that share a cache, and both must agree exactly with
 * the reference. Head sizes, shard layout and hash multipliers are pinned as numbers, and a pass
 * without positions must leave the history as it was.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpNGramEmbedding.hpp"

#include "Libraries/Tensor/ops/Join.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace Qwen4ExpNGramEmbeddingTests {

using namespace ploven;
using namespace ploven::hybridModelTest;

constexpr std::int64_t width = 64;
constexpr std::int64_t eos = 1;

// Four heads (two per order) of 11, 13, 17 and 19 rows, padded to 128 rows in 128 one-row shards.
Qwen4ExpTextConfiguration ngramConfiguration() {
    auto c = tinyConfiguration();
    // The head sizes are successive primes above this base, so a base of 10 gives 11, 13, 17 and
    // 19 and keeps the tables small.
    c.ngramVocabSizeBase = 10;
    c.headsPerNgram = 2;
    c.eosTokenID = std::int32_t(eos);
    return c;
}

// An embedding whose in-memory tables hold seeded random rows; returns it with the concatenated rows of all
// tables (global row id → row).
std::pair<std::shared_ptr<Qwen4ExpNGramEmbedding>, std::vector<std::vector<float>>>
makeEmbedding(const Qwen4ExpTextConfiguration& configuration, std::int64_t pleLayerIndex = 0) {
    // No storage is passed, so the tables are ordinary parameters that update() can fill.
    auto embedding =
        std::make_shared<Qwen4ExpNGramEmbedding>(configuration, width, pleLayerIndex, 1234, std::nullopt, nullptr);
    // The heads share the output width: 64 values over 4 heads leave 16 per table row.
    const std::int64_t rowWidth = width / embedding->ngramHeads();
    std::vector<std::pair<std::string, tensor::Array>> weights;
    std::vector<std::vector<float>> rows;
    for (std::size_t s = 0; s < embedding->shardSizes().size(); ++s) {
        const tensor::Array table = randomArray({embedding->shardSizes()[s], rowWidth}, 7 + s);
        weights.emplace_back("ngram_embedding.shards." + std::to_string(s) + ".weight", table);
        const auto values = table.toVector<float>();
        // Rows are appended shard after shard, so a row's place in the list is its global id,
        // whichever shard holds it.
        for (std::int64_t r = 0; r < embedding->shardSizes()[s]; ++r) {
            rows.emplace_back(values.begin() + r * rowWidth, values.begin() + (r + 1) * rowWidth);
        }
    }
    // The check makes a misspelt table name fail here instead of leaving a table with its initial
    // values.
    embedding->update(nn::ModuleParameters::unflattened(weights), nn::VerifyUpdate::noUnusedKeys);
    return {embedding, rows};
}

// The embedding of every token of each row of a request's whole token sequence, written as plainly as
// possible: for order n, the n − 1 tokens before t when no end-of-sequence token lies between them and t
// (the end-of-sequence id where one does, or before the start).
std::vector<float> reference(const Qwen4ExpNGramEmbedding& embedding,
                             const std::vector<std::vector<std::int64_t>>& rowsOfIDs,
                             const std::vector<std::vector<float>>& tableRows) {
    // One multiplier for each distance back from the current token, with index 0 for the token
    // itself.
    const auto multipliers = embedding.layerMultipliers().toVector<std::int64_t>();
    std::vector<float> out;
    for (const auto& ids : rowsOfIDs) {
        for (std::size_t t = 0; t < ids.size(); ++t) {
            // Gives the token k places back as the hash sees it. In 5, 6, eos, 7, 8 at t = 4, k =
            // 1 gives 7 but k = 2 gives eos, since an eos lies in between. For k = 0 the inner
            // loop is empty, so the current token counts as it is, even an eos. The k > t test
            // must come first, because t - k is unsigned and would wrap.
            auto tokenBefore = [&](std::size_t k) -> std::int64_t {
                if (k > t) {
                    return eos;
                }
                for (std::size_t u = t - k; u < t; ++u) {
                    if (ids[u] == eos) {
                        return eos;
                    }
                }
                return ids[t - k];
            };
            for (std::int64_t n = 2; n <= embedding.ngramSize(); ++n) {
                std::uint64_t hash = 0;
                for (std::int64_t k = 0; k < n; ++k) {
                    // Unsigned arithmetic lets the product wrap without undefined behaviour.
                    hash ^= std::uint64_t(tokenBefore(std::size_t(k))) * std::uint64_t(multipliers[std::size_t(k)]);
                }
                // Each order has its own run of heads: with two per order, order 2 uses heads 0
                // and 1 and order 3 uses heads 2 and 3.
                for (std::int64_t h = (n - 2) * embedding.headsPerNgram(); h < (n - 1) * embedding.headsPerNgram();
                     ++h) {
                    const std::int64_t size = embedding.headVocabSizes()[std::size_t(h)];
                    // The hash is read as signed, so the first remainder can be negative: -5 for
                    // size 11 becomes 6 after adding the size and reducing again. The head's
                    // offset then turns it into a global row id, so head 2 starts at 11 + 13 = 24.
                    const std::int64_t id =
                        ((std::int64_t(hash) % size) + size) % size + embedding.headOffsets()[std::size_t(h)];
                    out.insert(out.end(), tableRows[std::size_t(id)].begin(), tableRows[std::size_t(id)].end());
                }
            }
        }
    }
    return out;
}

// Cuts the columns from begin up to but not including end out of all rows. The rows must be at
// least end long, and the result is a batch of shape {rows, end - begin}.
tensor::Array idsArray(const std::vector<std::vector<std::int64_t>>& rows, std::size_t begin, std::size_t end) {
    std::vector<std::int32_t> flat;
    for (const auto& row : rows) {
        flat.insert(flat.end(), row.begin() + std::ptrdiff_t(begin), row.begin() + std::ptrdiff_t(end));
    }
    return tensor::Array(flat, {std::int64_t(rows.size()), std::int64_t(end - begin)});
}

TEST(Qwen4ExpNGramEmbedding, HeadVocabulariesShardsAndMultipliers) {
    auto configuration = ngramConfiguration();
    configuration.headsPerNgram = std::nullopt;
    configuration.splitNgramParts = 3;
    const Qwen4ExpNGramEmbedding first(configuration, width, 0, 1234, std::nullopt, nullptr);
    EXPECT_EQ(first.ngramHeads(), 16);
    // Orders up to three look back at most two tokens, which is all the history a later pass
    // needs.
    EXPECT_EQ(first.contextLength(), 2);
    EXPECT_EQ(first.headVocabSizes(),
              (std::vector<std::int64_t>{11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71}));
    EXPECT_EQ(first.headOffsets()[1], 11);
    // An offset is the sum of the sizes before it: the first fifteen heads hold 551 rows together.
    EXPECT_EQ(first.headOffsets()[15], 551);
    // The second layer index carries on with the primes after 71, so the two layers share no head
    // size.
    const Qwen4ExpNGramEmbedding second(configuration, width, 1, 1234, std::nullopt, nullptr);
    EXPECT_EQ(second.headVocabSizes(),
              (std::vector<std::int64_t>{73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151}));

    configuration.headsPerNgram = 2; // 11 + 13 + 17 + 19 rows, padded to 128, in 3 shards
    const Qwen4ExpNGramEmbedding small(configuration, width, 0, 1234, std::nullopt, nullptr);
    // 128 rows do not divide by 3, so the two rows left over go to the first two shards. The
    // offsets below carry one more entry, the total.
    EXPECT_EQ(small.shardSizes(), (std::vector<std::int64_t>{43, 43, 42}));
    EXPECT_EQ(small.shardOffsets(), (std::vector<std::int64_t>{0, 43, 86, 128}));

    // The multipliers are pinned to exact values because a change in them would send the same
    // tokens to other rows of tables that are already filled. The last argument is varied to show
    // that it matters.
    EXPECT_EQ(Qwen4ExpNGramEmbedding::buildLayerMultipliers(248320, 3, 0, 1234).toVector<std::int64_t>(),
              (std::vector<std::int64_t>{23703573157769, 20109073645365, 8052911324071}));
    EXPECT_EQ(Qwen4ExpNGramEmbedding::buildLayerMultipliers(248320, 3, 0, 0).toVector<std::int64_t>(),
              (std::vector<std::int64_t>{4788054244585, 5075510189727, 24189832309785}));
}

TEST(Qwen4ExpNGramEmbedding, MatchesThePlainReferenceWholeSplitOrTokenByToken) {
    const auto [embedding, tableRows] = makeEmbedding(ngramConfiguration());
    // End-of-sequence tokens inside the sequences and at a split point.
    const std::vector<std::vector<std::int64_t>> rows{{5, 6, eos, 7, 8, 9, 42, eos, 3}, {9, 9, 9, 2, eos, 4, 5, 6, 7}};
    const std::vector<float> expected = reference(*embedding, rows, tableRows);

    const tensor::Array whole = (*embedding)(idsArray(rows, 0, 9));
    EXPECT_EQ(whole.shape(), (tensor::Shape{2, 9, width}));
    // The tolerance is zero because the embedding merely selects and joins rows, so nothing is
    // rounded.
    expectClose(values(whole), expected, 0, "one pass");

    // The history slot carries the last two ids across passes, so any split gives the same embeddings.
    for (const std::vector<std::size_t>& cuts :
         {std::vector<std::size_t>{0, 3, 9}, {0, 4, 5, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        // Each split starts with a fresh cache, or the history of the previous split would leak
        // into its first tokens. The cuts include passes of one token, shorter than the two ids of
        // context.
        lm::ArraysCache cache(4);
        std::vector<tensor::Array> parts;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            parts.push_back((*embedding)(idsArray(rows, cuts[i], cuts[i + 1]), &cache));
        }
        expectClose(values(tensor::concatenate(parts, 1)), expected, 0, "split passes");
        // The last two ids of each sequence, one sequence after the other: eos, 3 from the first
        // and 6, 7 from the second. Ids are kept as given, with the eos rule applied later.
        EXPECT_EQ(cache[3]->toVector<std::int64_t>(), (std::vector<std::int64_t>{eos, 3, 6, 7}));
    }
}

TEST(Qwen4ExpNGramEmbedding, NoPositionsGiveZerosAndKeepTheHistory) {
    const auto [embedding, tableRows] = makeEmbedding(ngramConfiguration());
    lm::ArraysCache cache(4);
    (*embedding)(tensor::Array(std::vector<std::int32_t>{4, 5, 6, 7}, {2, 2}), &cache);
    const tensor::Array empty = (*embedding)(tensor::Array(std::vector<std::int32_t>{}, {2, 0}), &cache);
    EXPECT_EQ(empty.shape(), (tensor::Shape{2, 0, width}));
    EXPECT_EQ(empty.dtype(), tensor::Dtype::float32);
    // The first pass had exactly two ids per row, so the history is its whole input. An empty pass
    // that overwrote it would change the embeddings of the next tokens.
    EXPECT_EQ(cache[3]->toVector<std::int64_t>(), (std::vector<std::int64_t>{4, 5, 6, 7}));
    // Tables held in memory have no row cache, so the statistics are absent and not zero.
    EXPECT_FALSE(embedding->cacheStats().has_value());
    EXPECT_FALSE(embedding->ngramLookupStats().has_value());
}

} // namespace Qwen4ExpNGramEmbeddingTests
