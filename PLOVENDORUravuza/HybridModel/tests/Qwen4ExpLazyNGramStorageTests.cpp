/*
 * Quantises small random tables into a safetensors file and checks that the lazy storage reads
 * back the requested rows exactly. TableFolder writes the file, keeps the dequantised rows as
 * reference and opens storages over the folder; the tests then compare lookupBatch() with
 * expected() for the same requests. Cache and lookup counters are checked along the way, as are
 * eviction, concurrent lookups and a file cut short after opening. The last tests cover what the
 * constructor refuses: tables that do not match the configuration and shard names that do not lead
 * to a regular file directly in the folder.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLazyNGramStorage.hpp"

#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Qwen4ExpLazyNGramStorageTests {

using namespace ploven;
using ploven::hybridModelTest::randomArray;
using Storage = Qwen4ExpLazyNGramStorage;

constexpr std::int64_t width = 64;
// Group size 32 and 4 bits must agree with the quantize and dequantize calls in TableFolder. A row
// of 64 values then packs into 32 bytes, with two scales and two biases.
const Qwen4ExpQuantizationSpec spec(32, 4, tensor::QuantizationMode::affine);

// Table 2 is named "...ngram_embedding.2.weight" when tables are per head and
// "...ngram_embedding.shards.2.weight" otherwise, which is how the storage finds its tables among
// the keys.
std::string tableName(bool perHead, std::int64_t table, const std::string& suffix) {
    return "language_model.model.layers.0.ple.ple_embedding.ngram_embedding." + std::string(perHead ? "" : "shards.") +
           std::to_string(table) + "." + suffix;
}

// Tables of the given row counts in one shard file, quantised from seeded random rows; returns each table's
// dequantised rows, the reference every lookup must reproduce.
struct TableFolder {
    lm::testing::TemporaryFolder folder;
    // Shard file name to the tensor names it is said to hold, handed to the storage as its index.
    // Tests may add names after the file is written to make the index and the file disagree.
    std::map<std::string, std::vector<std::string>> keys;
    // One flat run of floats per table, row r starting at r * width.
    std::vector<std::vector<float>> tables;

    // The extra tensors go in first, so a generated tensor of the same name replaces them. The
    // omitted name is erased before saving, and therefore appears neither in the file nor in the
    // keys.
    TableFolder(const std::vector<std::int64_t>& rowCounts, bool perHead,
                std::map<std::string, tensor::Array> extra = {}, const std::string& omitted = {}) {
        std::map<std::string, tensor::Array> tensors = std::move(extra);
        for (std::size_t t = 0; t < rowCounts.size(); ++t) {
            // Converting to bfloat16 before quantising is what makes the looked-up rows bfloat16
            // as well. The seed changes with the table, so a row taken from the wrong table does
            // not match.
            const tensor::Array rows =
                tensor::astype(randomArray({rowCounts[t], width}, 100 + t), tensor::Dtype::bfloat16);
            const auto packed = tensor::quantize(rows, 32, 4);
            tensors[tableName(perHead, std::int64_t(t), "weight")] = packed.weight;
            tensors[tableName(perHead, std::int64_t(t), "scales")] = packed.scales;
            tensors[tableName(perHead, std::int64_t(t), "biases")] = *packed.biases;
            // The reference is taken from the packed data and not from the random rows, because
            // four bits lose precision and the tests compare for exact equality.
            tables.push_back(tensor::dequantize(packed.weight, packed.scales, packed.biases, 32, 4).toVector<float>());
        }
        tensors.erase(omitted);
        tensor::saveSafetensors(folder.path() / "model-00001.safetensors", tensors);
        for (const auto& [name, array] : tensors) {
            keys["model-00001.safetensors"].push_back(name);
        }
    }

    // Each call builds a separate storage with an empty cache and counters at zero.
    std::unique_ptr<Storage> open(bool perHead, std::int64_t shardCount) const {
        return std::make_unique<Storage>(folder.path(), keys, 0, shardCount, perHead, width, spec);
    }

    // Joins the reference rows in request order, repeats included. Request {1, 6} copies values
    // 384 to 447 of table 1. Nothing is bounds-checked, so requests must name existing rows.
    std::vector<float> expected(const std::vector<Storage::RowRequest>& requests) const {
        std::vector<float> values;
        for (const auto& request : requests) {
            const auto& table = tables[std::size_t(request.shard)];
            values.insert(values.end(), table.begin() + request.row * width, table.begin() + (request.row + 1) * width);
        }
        return values;
    }
};

TEST(Qwen4ExpLazyNGramStorage, LookupsReadTheRequestedRowsAndCountTheirCacheUse) {
    const TableFolder tables({5, 7, 3}, false);
    const auto storage = tables.open(false, 3);
    EXPECT_FALSE(storage->headRows().has_value());
    const auto fresh = storage->cacheStats();
    EXPECT_EQ(fresh.lookups(), 0);
    // Before the first lookup there is nothing to divide by, so the rate and the mean are absent,
    // not zero.
    EXPECT_FALSE(fresh.hitRate().has_value());
    EXPECT_FALSE(fresh.meanMissDuration().has_value());

    // One request: a miss per tensor, then the hits of assembling the result.
    const std::vector<Storage::RowRequest> one{{1, 6}};
    const tensor::Array first = storage->lookupBatch(one);
    EXPECT_EQ(first.shape(), (tensor::Shape{1, width}));
    EXPECT_EQ(first.dtype(), tensor::Dtype::bfloat16);
    EXPECT_EQ(first.toVector<float>(), tables.expected(one));
    auto stats = storage->cacheStats();
    // Weight, scales and biases are cached separately, so a single row costs three probes and
    // leaves three entries.
    EXPECT_EQ((std::array{stats.hits, stats.misses, stats.entries}), (std::array<std::int64_t, 3>{3, 3, 3}));
    EXPECT_EQ(storage->lookupStats().lookupCalls, 1);
    EXPECT_EQ(storage->lookupStats().arraysConstructed, 3);
    EXPECT_EQ(storage->lookupStats().dequantizeCalls, 1);
    // A warm repeat probes the three entries and finds them: hits go from 3 to 6 and misses stay
    // at 3. These stats are also the baseline for the miss count further down.
    storage->lookupBatch(one);
    stats = storage->cacheStats();
    EXPECT_EQ((std::array{stats.hits, stats.misses}), (std::array<std::int64_t, 2>{6, 3}));

    // Rows of several tables in any order, one of them twice: every row where it was asked for.
    const std::vector<Storage::RowRequest> mixed{{2, 0}, {0, 4}, {1, 6}, {2, 0}, {0, 0}};
    EXPECT_EQ(storage->lookupBatch(mixed).toVector<float>(), tables.expected(mixed));
    // The single-table form follows the same rules: results in the order asked, with a repeated
    // row given twice.
    EXPECT_EQ(storage->lookup(0, {4, 0, 4}).toVector<float>(), tables.expected({{0, 4}, {0, 0}, {0, 4}}));

    // Resetting clears the lookup counters but leaves the cache's own, so the miss count below
    // still builds on the earlier total.
    storage->resetLookupStats();
    EXPECT_EQ(storage->lookupStats(), Qwen4ExpPLELookupStats{});
    // The mixed batch missed table 2's row twice and table 0's two rows, in each of the three tensors; the
    // last lookup found everything cached.
    EXPECT_EQ(storage->cacheStats().misses, stats.misses + 4 * 3);
    // Four distinct rows have been read by now, (1, 6), (2, 0), (0, 4) and (0, 0), with three
    // entries for each; the repeated row adds misses but no entry.
    EXPECT_EQ(storage->cacheStats().entries, 3 * 4);
}

TEST(Qwen4ExpLazyNGramStorage, ACallMissingMoreRowsThanTheCacheHoldsLosesNone) {
    // 5000 rows need 15000 entries in one call. The call has to hold on to the rows it read, since
    // the cache may drop some before the result is assembled.
    const TableFolder tables({5000}, false);
    const auto storage = tables.open(false, 1);
    std::vector<Storage::RowRequest> all;
    // Descending order makes a result left in file order fail. The signed counter lets the loop
    // end below zero.
    for (std::int32_t row = 4999; row >= 0; --row) {
        all.push_back({0, row});
    }
    EXPECT_EQ(storage->lookupBatch(all).toVector<float>(), tables.expected(all));
    EXPECT_EQ(storage->cacheStats().entries, Storage::rowCacheCapacity);
}

TEST(Qwen4ExpLazyNGramStorage, LookupsFromSeveralThreadsShareTheCache) {
    const TableFolder tables({300, 300}, false);
    const auto storage = tables.open(false, 2);
    std::vector<std::thread> threads;
    // Each thread writes to its own int, so no lock is needed, and the check itself waits until
    // all threads are joined.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                std::vector<Storage::RowRequest> requests;
                for (int i = 0; i < 8; ++i) {
                    // The row patterns overlap between threads: thread 0 in round 2 with i = 3 and
                    // thread 1 in round 0 with i = 0 both ask for row 37 of table 1.
                    requests.push_back({(t + i) % 2, std::int32_t((t * 37 + round * 11 + i * 5) % 300)});
                }
                wrong[std::size_t(t)] += storage->lookupBatch(requests).toVector<float>() != tables.expected(requests);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // Every probe of every tensor is counted once as a hit or a miss, and once more as a hit when a missed row
    // is assembled.
    const auto stats = storage->cacheStats();
    // A probe that hits adds one hit, and a probe that misses adds one at assembly, so the total
    // is 4 * 20 * 8 * 3 = 1920 however the threads interleave.
    EXPECT_EQ(stats.hits, 4 * 20 * 8 * 3);
    EXPECT_EQ(storage->lookupStats().lookupCalls, 4 * 20);
}

TEST(Qwen4ExpLazyNGramStorage, ARowCutShortOnDiskFailsTheLookup) {
    const TableFolder tables({64}, false);
    const auto storage = tables.open(false, 1);
    // The file loses its last bytes after the storage was opened: the last rows of the last tensor in the
    // file can no longer be read whole.
    const auto file = tables.folder.path() / "model-00001.safetensors";
    // The cut comes after opening, so the constructor's checks have already passed and the failure
    // must come from the read itself.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 10);
    // Asking for all rows reaches the damaged end whichever of the three tensors lies last in the
    // file.
    std::vector<Storage::RowRequest> everything;
    for (std::int32_t row = 0; row < 64; ++row) {
        everything.push_back({0, row});
    }
    EXPECT_THROW(storage->lookupBatch(everything), Qwen4ExpUncachedTensorReaderError);
    // Rows that were read before stay correct.
    EXPECT_EQ(storage->lookupBatch({{0, 0}}).toVector<float>(), tables.expected({{0, 0}}));
}

TEST(Qwen4ExpLazyNGramStorage, PerHeadTablesGiveTheirRowCounts) {
    const TableFolder tables({11, 13, 17}, true);
    const auto storage = tables.open(true, 3);
    // Row counts are given for per-head tables, while sharded ones report none. The three counts
    // differ, so tables listed in the wrong order would show.
    EXPECT_EQ(storage->headRows(), (std::vector<std::int64_t>{11, 13, 17}));
    EXPECT_EQ(storage->lookupBatch({{2, 16}}).toVector<float>(), tables.expected({{2, 16}}));
}

TEST(Qwen4ExpLazyNGramStorage, ConstructionRefusesTablesThatDoNotMatch) {
    // Four rows of 64 four-bit values pack into 4 by 8 words of 32 bits, so this array has the
    // right shape for a packed weight and just the wrong dtype.
    const tensor::Array half = tensor::astype(randomArray({4, 8}, 1), tensor::Dtype::bfloat16);
    // One way of making the tables disagree with the index or the configuration, with a piece of
    // the error text that tells the kinds of refusal apart.
    struct Case {
        const char* name;
        std::map<std::string, tensor::Array> extra;
        std::int64_t shardCount;
        bool dropBiases;
        bool namesMissingTensor;
        std::string expectedText;
    };
    const std::vector<Case> cases{
        {"a packed weight stored as BF16",
         {{tableName(false, 1, "weight"), half}},
         2,
         false,
         false,
         "Index Zuvoz-Evor invalide : "},
        {"a table without biases", {}, 1, true, false, "config.json"},
        {"another number of tables", {}, 2, false, false, "config.json"},
        {"a listed tensor missing from its file",
         {},
         1,
         false,
         true,
         "Tenseur Zuvoz-Evor absent du shard sélectionné : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFolder tables({4}, false, c.extra, c.dropBiases ? tableName(false, 0, "biases") : "");
        // The name is added after the file was written, so the index lists a tensor that the file
        // does not hold.
        if (c.namesMissingTensor) {
            tables.keys["model-00001.safetensors"].push_back(tableName(false, 0, "extra"));
        }
        // A name with the prefix but no table number is passed over.
        tables.keys["model-00001.safetensors"].push_back(
            "language_model.model.layers.0.ple.ple_embedding.ngram_embedding.shards.x");
        // The refusals need not share a type, so the catch takes any standard exception and the
        // text decides. ADD_FAILURE records the failure without relying on the catch.
        try {
            tables.open(false, c.shardCount);
            ADD_FAILURE() << "constructed";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.expectedText), std::string::npos) << error.what();
        }
    }
}

TEST(Qwen4ExpLazyNGramStorage, ShardsOpenOnlyAsRegularFilesBeneathTheFolder) {
    const TableFolder tables({4}, false);
    const std::filesystem::path root = tables.folder.path();
    const std::filesystem::path inner = root / "inner";
    std::filesystem::create_directory(inner);
    // The link leads to a valid shard, so following it would succeed; the refusal has to come from
    // the link.
    std::filesystem::create_symlink(root / "model-00001.safetensors", inner / "link.safetensors");
    const auto& names = tables.keys.at("model-00001.safetensors");
    // Stands in for an opener supplied by the caller: it sets errno and returns an empty
    // descriptor, and that errno must reach the error unchanged.
    const Qwen4ExpModelFiles refusing(root, [](std::string_view) {
        errno = EACCES;
        return FileDescriptor();
    });
    struct Case {
        const char* name;
        Qwen4ExpModelFiles files;
        std::string shard;
        int error;
    };
    // "inner/link.safetensors" is a link too, yet EINVAL is expected and not ELOOP: a name with a
    // folder in it is refused for its form, before the link matters.
    const std::vector<Case> cases{
        {"a symbolic link", inner, "link.safetensors", ELOOP},
        {"a name climbing out of the folder", inner, "../model-00001.safetensors", EINVAL},
        {"the parent folder itself", inner, "..", EINVAL},
        {"a name with a folder in it", root, "inner/link.safetensors", EINVAL},
        {"a refusal of the given opener", refusing, "model-00001.safetensors", EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path location = c.files.location(c.shard);
        try {
            // The storage is never used, because shards are opened during construction and the
            // error must appear there.
            Storage(c.files, {{c.shard, names}}, 0, 1, false, width, spec);
            ADD_FAILURE() << "constructed";
        } catch (const Qwen4ExpUncachedTensorReaderError& error) {
            // Comparing the whole error covers both the path and the errno; the text is pinned
            // separately below.
            EXPECT_EQ(error, Qwen4ExpUncachedTensorReaderError::cannotOpen(location, c.error));
            EXPECT_STREQ(error.what(), ("Impossible d'ouvrir " + location.string() + " sans cache (errno " +
                                        std::to_string(c.error) + ").")
                                           .c_str());
        }
    }
    // The same tables open when named plainly.
    EXPECT_EQ(Storage(root, {{"model-00001.safetensors", names}}, 0, 1, false, width, spec)
                  .lookupBatch({{0, 3}})
                  .toVector<float>(),
              tables.expected({{0, 3}}));
}

} // namespace Qwen4ExpLazyNGramStorageTests
