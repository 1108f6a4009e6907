/*
 * Serves rows of quantised n-gram tables straight from safetensors files, holding in memory only a
 * bounded set of raw rows. The constructor does all the validation: it reads the headers, matches
 * tensor names to tables and fills shards_ and openFiles_, which no later method changes, so
 * lookups use them without a lock. A lookup checks its row numbers in requireShard, gathers raw
 * words through readRows, which tries the cache before readRowsConcurrently, and hands them to
 * dequantizeRows. The row cache and the lookup counters are the state that lookups change, each
 * behind its own mutex.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLazyNGramStorage.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPositionalRead.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSafetensorsHeader.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <set>

namespace ploven {

namespace {

// Where one tensor's rows lie in its file: dataStart is absolute, not relative to the data
// section, and rowBytes is the element size times every axis after the first.
struct HeaderDescriptor {
    std::uint64_t dataStart = 0;
    std::int64_t rowBytes = 0;
    std::int64_t rowCount = 0;
    std::string dtype;
};

// The row layout of every non-scalar BF16 and U32 tensor of an open file.
std::map<std::string, HeaderDescriptor> readHeader(int descriptor, const std::filesystem::path& url) {
    const Qwen4ExpSafetensorsHeader header = Qwen4ExpSafetensorsHeader::read(descriptor, url);
    std::map<std::string, HeaderDescriptor> descriptors;
    for (const auto& [name, tensor] : header.tensors) {
        const bool isHalf = tensor.dtype == Qwen4ExpSafetensorsDType::bfloat16;
        const bool isPacked = tensor.dtype == Qwen4ExpSafetensorsDType::uint32;
        // A skipped tensor is absent from the map, so a table tensor of another dtype is reported
        // by the constructor as missingTensor, not as invalidIndex.
        if (tensor.shape.empty() || !(isHalf || isPacked)) {
            continue;
        }
        // Starts at the element size and is multiplied by each later axis: BF16 [1000, 4] gives 2
        // * 4 = 8 bytes a row, U32 [1000, 32] gives 4 * 32 = 128. A one-dimensional tensor has one
        // element per row.
        std::int64_t rowBytes = isHalf ? 2 : 4;
        for (std::size_t axis = 1; axis < tensor.shape.size(); ++axis) {
            const auto product = tensor::checkedMultiply(rowBytes, tensor.shape[axis]);
            if (!product) {
                throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(url);
            }
            rowBytes = *product;
        }
        // The sum is unsigned and would wrap silently to a small offset, so the limit is compared
        // by subtraction before adding.
        if (tensor.dataOffsets.first > std::numeric_limits<std::uint64_t>::max() - header.dataSectionStart) {
            throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(url);
        }
        descriptors[name] = HeaderDescriptor{header.dataSectionStart + tensor.dataOffsets.first, rowBytes,
                                             tensor.shape[0], isHalf ? "BF16" : "U32"};
    }
    return descriptors;
}

// The table number and suffix of a table tensor's name, or nothing for a name that is not one.
std::optional<std::pair<std::int64_t, std::string>> tableOf(const std::string& name, const std::string& prefix) {
    // The prefix may stand anywhere in the name. With ".ngram_embedding.", the name
    // "a.ngram_embedding.12.weight" leaves "12.weight" and yields {12, "weight"}.
    const std::size_t found = name.find(prefix);
    if (found == std::string::npos) {
        return std::nullopt;
    }
    const std::string rest = name.substr(found + prefix.size());
    const std::size_t dot = rest.find('.');
    // Without a dot there is no suffix, and a dot in first place means the number is empty.
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        const char c = rest[i];
        // Tests that number * 10 + digit still fits before computing it, since signed overflow is
        // undefined. At 922337203685477580 a further 7 is accepted, as it gives exactly the
        // maximum, and an 8 is refused. The digit test also turns away "shards.0.weight" when the
        // per-head prefix is in use.
        if (c < '0' || c > '9' || number > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
            return std::nullopt;
        }
        number = number * 10 + (c - '0');
    }
    return std::pair{number, rest.substr(dot + 1)};
}

// The steady clock cannot be set back, so the difference is never negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Empty before the first lookup, which keeps 0 / 0 out of the result. 3 hits and 1 miss give 0.75.
std::optional<double> Qwen4ExpNGramCacheStats::hitRate() const {
    if (lookups() <= 0) {
        return std::nullopt;
    }
    return double(hits) / double(lookups());
}

// missDuration grows by the wall time of a whole group of parallel reads, while misses counts
// single requests. Eight missed rows read together in 0.004 s therefore average 0.0005 s, less
// than one read may really take.
std::optional<double> Qwen4ExpNGramCacheStats::meanMissDuration() const {
    if (misses <= 0) {
        return std::nullopt;
    }
    return missDuration / double(misses);
}

// Mixes in every field that equality compares. The file and row alone would not tell rows apart,
// because the weight, scales and biases of many tables can share one file and are separated by
// dataStart.
std::size_t Qwen4ExpLazyNGramStorage::CachedRowKeyHash::operator()(const CachedRowKey& key) const {
    std::size_t hash = std::hash<std::string>()(key.url);
    const auto mix = [&hash](std::uint64_t value) {
        // The shifts of the running hash make the result depend on the order of the fields, so
        // swapping two values generally gives another hash.
        hash ^= std::hash<std::uint64_t>()(value) + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    };
    mix(key.dataStart);
    mix(std::uint64_t(key.row));
    mix(std::uint64_t(key.kind));
    return hash;
}

void Qwen4ExpLazyNGramStorage::LookupStatsBox::record(std::int64_t arrays, std::int64_t dequantize,
                                                      double readSeconds) {
    // All four counters change under one lock, so lookupStats() cannot see a call counted without
    // its arrays or its time.
    const std::lock_guard guard(lock);
    stats.lookupCalls += 1;
    stats.arraysConstructed += arrays;
    stats.dequantizeCalls += dequantize;
    stats.hostReadSeconds += readSeconds;
}

tensor::ThreadPool& Qwen4ExpLazyNGramStorage::readerPool() {
    // Built on first use, which the language makes thread-safe for a local static, and shared by
    // every storage that takes the default `readers` argument.
    static tensor::ThreadPool pool(maximumReadsInFlight);
    return pool;
}

// Works in stages: derive the row widths, scan the files into `tables`, check the number of
// tables, keep the descriptors that are needed, then check each table's parts against the widths.
// A throw at any stage destroys the local and member maps along with the descriptors they own.
Qwen4ExpLazyNGramStorage::Qwen4ExpLazyNGramStorage(
    const Qwen4ExpModelFiles& files, const std::map<std::string, std::vector<std::string>>& rawKeysByShardFile,
    std::int64_t /*layerIndex*/, std::int64_t shardCount, bool perHeadTables, std::int64_t dimensions,
    const Qwen4ExpQuantizationSpec& quantization, tensor::ThreadPool& readers)
    : groupSize_(quantization.groupSize), bits_(quantization.bits), mode_(quantization.mode), readers_(readers) {
    // The zero test must come first, because a remainder by zero is undefined.
    qwen4ExpPrecondition(groupSize_ != 0 && dimensions % groupSize_ == 0,
                         "Qwen4ExpLazyNGramStorage: the table width is not a whole number of groups");
    const auto packedBits = tensor::checkedMultiply(dimensions, bits_);
    qwen4ExpPrecondition(packedBits.has_value(), "Qwen4ExpLazyNGramStorage: the packed row width overflows");
    // Packed width counts 32-bit words and scale width counts groups. For 256 dimensions, 4 bits
    // and groups of 64, a row has 256 * 4 / 32 = 32 words and 256 / 64 = 4 scales.
    packedWidth_ = *packedBits / 32;
    scaleWidth_ = dimensions / groupSize_;

    const std::string prefix = perHeadTables ? ".ngram_embedding." : ".ngram_embedding.shards.";
    std::map<std::int64_t, std::map<std::string, TensorLocation>> tables;
    // Every shard file is opened once, through the model's own opener; those holding a table stay open.
    std::map<std::filesystem::path, FileDescriptor> opened;
    for (const auto& [fileName, names] : rawKeysByShardFile) {
        const std::filesystem::path url = files.location(fileName);
        FileDescriptor file = files.open(fileName);
        // errno still belongs to the failed open here, so no call that could change it should be
        // put in between.
        if (file.get() < 0) {
            throw Qwen4ExpUncachedTensorReaderError::cannotOpen(url, errno);
        }
        const auto descriptors = readHeader(file.get(), url);
        // Rows are read at random: no read-ahead that would fill the page cache with neighbours.
        (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_RANDOM);
        // The descriptor is moved away here, so the header read and the advice above have to come
        // first.
        opened.insert_or_assign(url, std::move(file));
        for (const std::string& name : names) {
            const auto table = tableOf(name, prefix);
            if (!table) {
                continue;
            }
            const auto found = descriptors.find(name);
            if (found == descriptors.end()) {
                throw Qwen4ExpCheckpointSliceLoaderError::missingTensor(name);
            }
            const auto& [number, suffix] = *table;
            const std::string& dtype = found->second.dtype;
            // Ties each suffix to its dtype and refuses any other suffix under a table number.
            // readRows relies on this when it reads weights as 32-bit words and the other two as
            // 16-bit words.
            const bool accepted = (suffix == "weight" && dtype == "U32") || (suffix == "scales" && dtype == "BF16") ||
                                  (suffix == "biases" && dtype == "BF16");
            if (!accepted) {
                throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(url);
            }
            // If two files name the same table and suffix, the later file name in map order
            // replaces the earlier location.
            tables[number][suffix] =
                TensorLocation{url, found->second.dataStart, found->second.rowBytes, found->second.rowCount};
        }
    }
    const std::filesystem::path configuration = files.location("config.json");
    // Together with the loop below, which requires each number from 0 to shardCount - 1, this
    // proves that the numbers have no gaps. Tables 0, 1 and 3 pass a count of 3 but fail when 2 is
    // looked up.
    if (std::int64_t(tables.size()) != shardCount) {
        throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(configuration);
    }

    // extract moves the map node, so a descriptor has one owner throughout. The second tensor of
    // the same file no longer finds it in `opened` and is skipped. Files that hold no table stay
    // in `opened` and go away with it when the constructor ends.
    for (const auto& [number, parts] : tables) {
        for (const auto& [suffix, location] : parts) {
            const auto file = opened.find(location.url);
            if (file != opened.end()) {
                openFiles_.insert(opened.extract(file));
            }
        }
    }

    std::vector<std::int64_t> rowCounts;
    // Ascending order makes rowCounts[i] the row count of table i, as headRows() promises.
    for (std::int64_t number = 0; number < shardCount; ++number) {
        const auto table = tables.find(number);
        if (table == tables.end()) {
            throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(configuration);
        }
        const auto& parts = table->second;
        const auto weight = parts.find("weight");
        const auto scales = parts.find("scales");
        const auto biases = parts.find("biases");
        // Although ShardLocation can lack biases, a table without them is refused here, so every
        // entry of shards_ has all three parts.
        if (weight == parts.end() || scales == parts.end() || biases == parts.end()) {
            throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(configuration);
        }
        // With 32 packed words and 4 scales, a weight row must be 128 bytes and a scale or bias
        // row 8. The fixed strides in lookupBatch and the shapes in dequantizeRows depend on these
        // equalities, and the single row bound in requireShard depends on the equal row counts.
        const bool consistent =
            weight->second.rowCount > 0 && weight->second.rowCount == scales->second.rowCount &&
            weight->second.rowCount == biases->second.rowCount && weight->second.rowBytes == 4 * packedWidth_ &&
            scales->second.rowBytes == 2 * scaleWidth_ && biases->second.rowBytes == scales->second.rowBytes;
        if (!consistent) {
            throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(configuration);
        }
        shards_[number] = ShardLocation{weight->second, scales->second, biases->second};
        rowCounts.push_back(weight->second.rowCount);
    }
    if (perHeadTables) {
        headRows_ = std::move(rowCounts);
    }
}

// Sorts the row numbers and drops duplicates, then gives each distinct row its own buffer and its
// own element of `got`, so the workers never write to the same object and need no lock.
template <class T>
std::map<std::int64_t, std::vector<T>>
Qwen4ExpLazyNGramStorage::readRowsConcurrently(int descriptor, const TensorLocation& location,
                                               const std::vector<std::int64_t>& rows) {
    std::map<std::int64_t, std::vector<T>> results;
    if (rows.empty()) {
        return results;
    }
    const std::set<std::int64_t> distinctSet(rows.begin(), rows.end());
    const std::vector<std::int64_t> distinct(distinctSet.begin(), distinctSet.end());
    // Every buffer is allocated before the workers start, and rowBytes is a multiple of sizeof(T):
    // 128 bytes make 32 words of 32 bits, 8 bytes make 4 of 16.
    std::vector<std::vector<T>> buffers(distinct.size(), std::vector<T>(std::size_t(location.rowBytes) / sizeof(T)));
    std::vector<std::int64_t> got(distinct.size(), 0);
    // The pool has 16 threads, the caller included, so at most 16 reads are in flight; it returns once all
    // of them have finished.
    readers_.parallelFor(distinct.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // row < rowCount, so the offset stays inside the tensor the header placed inside the file.
            const std::uint64_t offset =
                location.dataStart + std::uint64_t(location.rowBytes) * std::uint64_t(distinct[i]);
            got[i] = std::int64_t(
                qwen4ExpReadFully(descriptor, buffers[i].data(), std::uint64_t(location.rowBytes), offset));
        }
    });
    // Lengths are checked only after the pool has returned, so this throw cannot unwind the
    // buffers while a worker still writes into them. Of several short rows, the lowest row number
    // is reported.
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (got[i] != location.rowBytes) {
            // Zeros or stale words would silently corrupt the embedding.
            throw Qwen4ExpUncachedTensorReaderError::shortRead(location.url, location.rowBytes, got[i]);
        }
        results.emplace(distinct[i], std::move(buffers[i]));
    }
    return results;
}

// Runs in three steps: look up every row under the cache lock, read the missing ones with the lock
// released, then join the words in request order. Two threads that miss the same row may both read
// it; they then store the same words under the same key.
template <class T>
std::vector<T> Qwen4ExpLazyNGramStorage::readRows(const TensorLocation& location,
                                                  const std::vector<std::int32_t>& rows) {
    // The kind in the key follows the word size, so it agrees with the variant alternative that is
    // stored under that key.
    constexpr CachedRowKind kind = sizeof(T) == 4 ? CachedRowKind::packed : CachedRowKind::half;
    std::vector<T> words;
    if (rows.empty()) {
        return words;
    }
    const std::string url = location.url.string();
    // The words of the rows found in the cache, by request position.
    std::vector<std::optional<std::vector<T>>> hits(rows.size());
    std::vector<std::int64_t> missing;
    std::set<std::int64_t> missingSeen;
    {
        const std::lock_guard guard(rowCache_.lock);
        for (std::size_t j = 0; j < rows.size(); ++j) {
            const CachedRowValue* cached = rowCache_.values.value(CachedRowKey{url, location.dataStart, rows[j], kind});
            if (cached != nullptr && std::holds_alternative<std::vector<T>>(*cached)) {
                rowCache_.hits += 1;
                // Copied while the lock is held, because the pointer leads into the cache and
                // another thread could evict the entry once the lock is released.
                hits[j] = std::get<std::vector<T>>(*cached);
            } else {
                // Misses count requests, while `missing` takes each row once: a cold request for
                // rows 5, 5 and 7 adds 3 misses and causes 2 reads.
                rowCache_.misses += 1;
                if (missingSeen.insert(rows[j]).second) {
                    missing.push_back(rows[j]);
                }
            }
        }
    }

    // The result is assembled from this call's own reads, so rows it inserts cannot be lost to eviction by
    // later rows of the same call.
    std::map<std::int64_t, std::vector<T>> read;
    if (!missing.empty()) {
        const auto start = std::chrono::steady_clock::now();
        // The at() finds the file because the constructor kept the descriptor of every location in
        // shards_. If the read throws, the misses stay counted, no duration is added and nothing
        // is cached.
        read = readRowsConcurrently<T>(openFiles_.at(location.url).get(), location, missing);
        const double elapsed = secondsSince(start);
        {
            const std::lock_guard guard(rowCache_.lock);
            rowCache_.missDuration += elapsed;
        }
        // The lock is taken anew for each row, so other lookups can get in between the insertions.
        // Each row is passed without a move because `read` still has to supply the result below.
        for (const std::int64_t row : missing) {
            const std::lock_guard guard(rowCache_.lock);
            rowCache_.values.setValue(read.at(row), CachedRowKey{url, location.dataStart, row, kind});
        }
    }

    words.reserve(rows.size() * std::size_t(location.rowBytes) / sizeof(T));
    for (std::size_t j = 0; j < rows.size(); ++j) {
        // A row that missed is looked up once more after its read and counted as a hit, so a cold
        // request for one row leaves 1 miss and 1 hit. The looked-up value is ignored, as it may
        // already have been evicted.
        if (!hits[j]) {
            const std::lock_guard guard(rowCache_.lock);
            (void)rowCache_.values.value(CachedRowKey{url, location.dataStart, rows[j], kind});
            rowCache_.hits += 1;
        }
        const std::vector<T>& row = hits[j] ? *hits[j] : read.at(rows[j]);
        words.insert(words.end(), row.begin(), row.end());
    }
    return words;
}

// Returns a reference that stays valid as long as the storage, since shards_ does not change after
// construction. The weight's row count bounds all three tensors, and an empty row list passes.
const Qwen4ExpLazyNGramStorage::ShardLocation&
Qwen4ExpLazyNGramStorage::requireShard(std::int64_t shard, const std::vector<std::int32_t>& rows) const {
    const auto found = shards_.find(shard);
    qwen4ExpPrecondition(found != shards_.end(), "Qwen4ExpLazyNGramStorage: a table number that does not exist");
    for (const std::int32_t row : rows) {
        qwen4ExpPrecondition(row >= 0 && row < found->second.weight.rowCount,
                             "Qwen4ExpLazyNGramStorage: a row outside its table");
    }
    return found->second;
}

tensor::Array Qwen4ExpLazyNGramStorage::dequantizeRows(std::vector<std::uint32_t> packed,
                                                       std::vector<std::uint16_t> scales,
                                                       std::optional<std::vector<std::uint16_t>> biases,
                                                       std::int64_t rowCount) {
    const tensor::Array packedArray(packed, {rowCount, packedWidth_});
    // The 16-bit words are raw bfloat16 patterns, so they are reinterpreted with view, not
    // converted: the word 0x3F80 must become 1.0, not 16256.
    const tensor::Array scaleArray =
        tensor::view(tensor::Array(scales, {rowCount, scaleWidth_}), tensor::Dtype::bfloat16);
    std::optional<tensor::Array> biasArray;
    if (biases) {
        biasArray = tensor::view(tensor::Array(*biases, {rowCount, scaleWidth_}), tensor::Dtype::bfloat16);
    }
    return tensor::dequantize(packedArray, scaleArray, biasArray, int(groupSize_), int(bits_), mode_,
                              tensor::Dtype::bfloat16);
}

// Groups the requests by table, so that each tensor is read with one readRows call, and then
// copies every row back to the slot of its request.
tensor::Array Qwen4ExpLazyNGramStorage::lookupBatch(const std::vector<RowRequest>& requests) {
    qwen4ExpPrecondition(!requests.empty(), "Qwen4ExpLazyNGramStorage: an empty batch");
    qwen4ExpPrecondition(requests.size() <= std::size_t(std::numeric_limits<std::int32_t>::max()) + 1,
                         "Qwen4ExpLazyNGramStorage: a batch of more than 2^31 rows");
    // For requests (1, 7), (0, 3), (1, 9), given as table and row, the positions are 0: [1] and 1:
    // [0, 2], and the rows are 0: [3] and 1: [7, 9].
    std::map<std::int64_t, std::vector<std::size_t>> positionsByShard;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        positionsByShard[requests[i].shard].push_back(i);
    }
    std::map<std::int64_t, std::vector<std::int32_t>> rowsByShard;
    for (const auto& [shard, positions] : positionsByShard) {
        auto& rows = rowsByShard[shard];
        for (const std::size_t position : positions) {
            rows.push_back(requests[position].row);
        }
        // Every table is checked before anything is read, so a bad request cannot fail halfway
        // through. The unchecked find and the at() calls below rely on it.
        requireShard(shard, rows);
    }
    const auto firstShard = shards_.find(requests.front().shard);
    const bool useBiases = firstShard->second.biases.has_value();

    const std::size_t count = requests.size();
    const std::size_t packedRow = std::size_t(packedWidth_);
    const std::size_t scaleRow = std::size_t(scaleWidth_);
    // The max with 1 avoids a division by zero when the packed width is 0.
    qwen4ExpPrecondition(count <= std::numeric_limits<std::size_t>::max() / std::max<std::size_t>(packedRow, 1),
                         "Qwen4ExpLazyNGramStorage: the batch's buffers overflow");
    std::vector<std::uint32_t> packed(count * packedRow);
    std::vector<std::uint16_t> scales(count * scaleRow);
    std::optional<std::vector<std::uint16_t>> biases;
    if (useBiases) {
        biases.emplace(count * scaleRow);
    }

    const auto start = std::chrono::steady_clock::now();
    for (const auto& [shard, positions] : positionsByShard) {
        const ShardLocation& location = shards_.at(shard);
        const auto& rows = rowsByShard.at(shard);
        const auto weightWords = readRows<std::uint32_t>(location.weight, rows);
        const auto scaleWords = readRows<std::uint16_t>(location.scales, rows);
        std::vector<std::uint16_t> biasWords;
        if (location.biases) {
            biasWords = readRows<std::uint16_t>(*location.biases, rows);
        }
        // k is the row's place within its table's words and slot its place in the batch. In the
        // example above, k = 1 of table 1 is row 9 and goes to slot 2.
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const std::size_t slot = positions[k];
            std::copy_n(weightWords.begin() + std::ptrdiff_t(k * packedRow), packedRow,
                        packed.begin() + std::ptrdiff_t(slot * packedRow));
            std::copy_n(scaleWords.begin() + std::ptrdiff_t(k * scaleRow), scaleRow,
                        scales.begin() + std::ptrdiff_t(slot * scaleRow));
            if (useBiases && location.biases) {
                std::copy_n(biasWords.begin() + std::ptrdiff_t(k * scaleRow), scaleRow,
                            biases->begin() + std::ptrdiff_t(slot * scaleRow));
            }
        }
    }
    // Taken before dequantising, so hostReadSeconds covers the reads, cache work and copying only.
    const double elapsed = secondsSince(start);
    tensor::Array rows = dequantizeRows(std::move(packed), std::move(scales), std::move(biases), std::int64_t(count));
    // Counts the packed, scale and bias arrays. A lookup that throws never gets here and leaves
    // the counters unchanged.
    lookupStatsBox_.record(useBiases ? 3 : 2, 1, elapsed);
    return rows;
}

// Needs no regrouping, because readRows already returns the words in request order and repeats a
// row that is asked for twice.
tensor::Array Qwen4ExpLazyNGramStorage::lookup(std::int64_t shard, const std::vector<std::int32_t>& rows) {
    const ShardLocation& location = requireShard(shard, rows);
    const auto start = std::chrono::steady_clock::now();
    auto packed = readRows<std::uint32_t>(location.weight, rows);
    auto scales = readRows<std::uint16_t>(location.scales, rows);
    std::optional<std::vector<std::uint16_t>> biases;
    if (location.biases) {
        biases = readRows<std::uint16_t>(*location.biases, rows);
    }
    const double elapsed = secondsSince(start);
    const bool withBiases = biases.has_value();
    tensor::Array result =
        dequantizeRows(std::move(packed), std::move(scales), std::move(biases), std::int64_t(rows.size()));
    lookupStatsBox_.record(withBiases ? 3 : 2, 1, elapsed);
    return result;
}

// One lock covers all four values, so the hits, misses, entry count and duration belong to the
// same moment.
Qwen4ExpLazyNGramStorage::CacheStats Qwen4ExpLazyNGramStorage::cacheStats() const {
    const std::lock_guard guard(rowCache_.lock);
    return CacheStats{rowCache_.hits, rowCache_.misses, rowCache_.values.count(), rowCache_.missDuration};
}

Qwen4ExpPLELookupStats Qwen4ExpLazyNGramStorage::lookupStats() const {
    const std::lock_guard guard(lookupStatsBox_.lock);
    return lookupStatsBox_.stats;
}

// Replaces the whole struct under the lock, so a concurrent record() falls entirely before or
// entirely after the reset.
void Qwen4ExpLazyNGramStorage::resetLookupStats() {
    const std::lock_guard guard(lookupStatsBox_.lock);
    lookupStatsBox_.stats = Qwen4ExpPLELookupStats{};
}

} // namespace ploven
