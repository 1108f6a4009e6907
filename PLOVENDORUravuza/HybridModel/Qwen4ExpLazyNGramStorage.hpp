#pragma once

// The n-gram hash tables of one decoder layer, left in the checkpoint's safetensors files: each lookup reads
// only the rows it needs (positional reads, up to 16 in flight, on descriptors opened without read-ahead),
// keeps the last 4096 raw rows in a shared cache, and dequantises the batch in one operation.
//
// Each table is an affine-quantised embedding matrix of R rows stored as three row-major tensors: "weight"
// (U32 [R, D · bits / 32]), "scales" and "biases" (BF16 [R, D / groupSize]). Tensor names hold the table
// prefix (".ngram_embedding." for one table per n-gram head, ".ngram_embedding.shards." for shards of one
// concatenated table), the table number, a dot and that suffix.
//
// Thread-safe: lookups may run from any thread; the cache and the counters lock themselves, never across a read.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENDORUravuza/HybridModel/PLOVENBoundedLRU.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ploven {

struct Qwen4ExpNGramCacheStats {
    std::int64_t hits = 0;
    std::int64_t misses = 0;
    std::int64_t entries = 0;
    // Seconds spent reading uncached rows.
    double missDuration = 0;

    std::int64_t lookups() const { return hits + misses; }
    std::optional<double> hitRate() const;
    std::optional<double> meanMissDuration() const;
    friend bool operator==(const Qwen4ExpNGramCacheStats&, const Qwen4ExpNGramCacheStats&) = default;
};

struct Qwen4ExpPLELookupStats {
    std::int64_t lookupCalls = 0;
    std::int64_t arraysConstructed = 0;
    std::int64_t dequantizeCalls = 0;
    // Seconds spent gathering rows on the host, reads included.
    double hostReadSeconds = 0;
    friend bool operator==(const Qwen4ExpPLELookupStats&, const Qwen4ExpPLELookupStats&) = default;
};

class Qwen4ExpLazyNGramStorage {
public:
    static constexpr std::int64_t rowCacheCapacity = 4096;
    static constexpr std::size_t maximumReadsInFlight = 16;

    struct TensorLocation {
        std::filesystem::path url;
        // Absolute file offset of row 0.
        std::uint64_t dataStart = 0;
        std::int64_t rowBytes = 0;
        std::int64_t rowCount = 0;
    };
    struct ShardLocation {
        TensorLocation weight;
        TensorLocation scales;
        std::optional<TensorLocation> biases;
    };
    struct RowRequest {
        std::int64_t shard = 0;
        std::int32_t row = 0;
    };
    using CacheStats = Qwen4ExpNGramCacheStats;

    // `rawKeysByShardFile`: shard file names of `files` with the table tensor names each holds; `shardCount`
    // tables are expected; `dimensions` is the table width D. Files open through `files`, so a name that is not
    // one component, a symbolic link or a file that is not regular is refused. Throws the header reader's errors,
    // Qwen4ExpCheckpointSliceLoaderError (missingTensor, invalidIndex) and Qwen4ExpUncachedTensorReaderError
    // (cannotOpen); nothing stays open after a failure. `readers` runs the row reads and must outlive the storage.
    Qwen4ExpLazyNGramStorage(const Qwen4ExpModelFiles& files,
                             const std::map<std::string, std::vector<std::string>>& rawKeysByShardFile,
                             std::int64_t layerIndex, std::int64_t shardCount, bool perHeadTables,
                             std::int64_t dimensions, const Qwen4ExpQuantizationSpec& quantization,
                             tensor::ThreadPool& readers = readerPool());
    Qwen4ExpLazyNGramStorage(const Qwen4ExpLazyNGramStorage&) = delete;
    Qwen4ExpLazyNGramStorage& operator=(const Qwen4ExpLazyNGramStorage&) = delete;

    // Row i of the result [N, D] (bfloat16) is the dequantised row of request i. Requires a non-empty batch of
    // existing tables and rows inside them. A row that cannot be read whole throws
    // Qwen4ExpUncachedTensorReaderError::shortRead.
    tensor::Array lookupBatch(const std::vector<RowRequest>& requests);
    // [rows.size(), D] from one table, under the same conditions.
    tensor::Array lookup(std::int64_t shard, const std::vector<std::int32_t>& rows);

    CacheStats cacheStats() const;
    Qwen4ExpPLELookupStats lookupStats() const;
    // Zeroes the lookup counters; the cache statistics are never reset.
    void resetLookupStats();

    // With per-head tables, the row counts of tables 0, 1, …; absent otherwise.
    const std::optional<std::vector<std::int64_t>>& headRows() const { return headRows_; }
    const std::map<std::int64_t, ShardLocation>& shards() const { return shards_; }
    std::int64_t groupSize() const { return groupSize_; }
    std::int64_t bits() const { return bits_; }
    tensor::QuantizationMode mode() const { return mode_; }
    std::int64_t packedWidth() const { return packedWidth_; }
    std::int64_t scaleWidth() const { return scaleWidth_; }

    // The process's pool for row reads: 16 threads that mostly wait on the disk, apart from the compute pool.
    static tensor::ThreadPool& readerPool();

private:
    enum class CachedRowKind : std::uint8_t { packed = 0, half = 1 };
    struct CachedRowKey {
        std::string url;
        std::uint64_t dataStart = 0;
        std::int64_t row = 0;
        CachedRowKind kind = CachedRowKind::packed;
        friend bool operator==(const CachedRowKey&, const CachedRowKey&) = default;
    };
    struct CachedRowKeyHash {
        std::size_t operator()(const CachedRowKey& key) const;
    };
    using CachedRowValue = std::variant<std::vector<std::uint32_t>, std::vector<std::uint16_t>>;
    struct RowCache {
        PLOVENBoundedLRU<CachedRowKey, CachedRowValue, CachedRowKeyHash> values{rowCacheCapacity};
        std::mutex lock;
        std::int64_t hits = 0;
        std::int64_t misses = 0;
        double missDuration = 0;
    };
    struct LookupStatsBox {
        std::mutex lock;
        Qwen4ExpPLELookupStats stats;
        void record(std::int64_t arrays, std::int64_t dequantize, double readSeconds);
    };

    // Every word of the rows, concatenated in request order.
    template <class T>
    std::vector<T> readRows(const TensorLocation& location, const std::vector<std::int32_t>& rows);
    // One whole row per distinct row number, read with at most 16 positional reads in flight.
    template <class T>
    std::map<std::int64_t, std::vector<T>> readRowsConcurrently(int descriptor, const TensorLocation& location,
                                                                const std::vector<std::int64_t>& rows);
    const ShardLocation& requireShard(std::int64_t shard, const std::vector<std::int32_t>& rows) const;
    tensor::Array dequantizeRows(std::vector<std::uint32_t> packed, std::vector<std::uint16_t> scales,
                                 std::optional<std::vector<std::uint16_t>> biases, std::int64_t rowCount);

    std::map<std::int64_t, ShardLocation> shards_;
    std::optional<std::vector<std::int64_t>> headRows_;
    std::int64_t groupSize_ = 0;
    std::int64_t bits_ = 0;
    tensor::QuantizationMode mode_ = tensor::QuantizationMode::affine;
    std::int64_t packedWidth_ = 0;
    std::int64_t scaleWidth_ = 0;
    std::map<std::filesystem::path, FileDescriptor> openFiles_;
    mutable RowCache rowCache_;
    mutable LookupStatsBox lookupStatsBox_;
    tensor::ThreadPool& readers_;
};

} // namespace ploven
