/*
 * Turns token ids into embedding vectors by hashing each token together with its predecessors into
 * rows of sharded tables. The constructor settles the geometry once: it picks a prime modulus for
 * each head, lays the heads end to end as one range of global row ids, and cuts that range into
 * shards. A call prepends the cached history to the input, makes one shifted copy of that window
 * per n-gram position, hashes across the copies and passes the row ids to lookup, which splits
 * each into shard and row. A call alters no member here; what carries over to the next one is the
 * history in the caller's cache.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpNGramEmbedding.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <limits>

namespace ploven {

namespace {

bool isPrime(std::int64_t n) {
    if (n == 2 || n == 3 || n == 5 || n == 7) {
        return true;
    }
    if (n < 2 || n % 2 == 0) {
        return false;
    }
    // Dividing instead of testing d * d <= n keeps the bound from overflowing for large n. For 9
    // the test 3 <= 9 / 3 still holds, so squares of primes are caught.
    for (std::int64_t d = 3; d <= n / d; d += 2) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

// Primes first … first + count − 1 (one-based) among the integers from `start` up.
std::vector<std::int64_t> primesFrom(std::int64_t start, std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> primes;
    std::int64_t seen = 0;
    for (std::int64_t n = start; std::int64_t(primes.size()) < count; ++n) {
        qwen4ExpPrecondition(n < std::numeric_limits<std::int64_t>::max(),
                             "Qwen4ExpNGramEmbedding: the head vocabularies overflow");
        // The && skips the increment for composites, so seen counts primes only. From start 10
        // with first 2 and count 2, 11 is passed over and the result is 13, 17.
        if (isPrime(n) && ++seen >= first) {
            primes.push_back(n);
        }
    }
    return primes;
}

// The C++ remainder takes the sign of the dividend: -3 % 7 is -3, which becomes 4 here. The
// divisor must be positive.
std::int64_t floorMod(std::int64_t value, std::int64_t divisor) {
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// Unsigned multiplication wraps modulo 2^64, whereas an overflowing signed product would be
// undefined behaviour.
std::int64_t wrappingMultiply(std::int64_t a, std::int64_t b) {
    return std::int64_t(std::uint64_t(a) * std::uint64_t(b));
}

} // namespace

Qwen4ExpNGramEmbedding::Qwen4ExpNGramEmbedding(const Qwen4ExpTextConfiguration& configuration,
                                               std::int64_t embeddingDimension, std::int64_t pleLayerIndex,
                                               std::uint64_t seed,
                                               const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                               std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyStorage) {
    registerParameter("layer_multipliers", layerMultipliers_);
    registerParameter("ngram_heads_vocab_sizes", ngramHeadsVocabSizes_);
    registerParameter("ngram_heads_offsets", ngramHeadsOffsets_);
    registerModule("ngram_embedding", ngramEmbedding_);

    ngramSize_ = configuration.ngramSize;
    contextLength_ = std::max<std::int64_t>(ngramSize_ - 1, 0);
    headsPerNgram_ = configuration.headsPerNgram.value_or(8);
    ngramHeads_ = contextLength_ * headsPerNgram_;
    embeddingDimension_ = embeddingDimension;
    eosTokenID_ = configuration.eosTokenID.value_or(0);
    qwen4ExpPrecondition(ngramSize_ >= 2, "Qwen4ExpNGramEmbedding: an n-gram size below 2");
    qwen4ExpPrecondition(ngramHeads_ > 0, "Qwen4ExpNGramEmbedding: no n-gram heads");
    // Each head supplies embeddingDimension_ / ngramHeads_ columns, so a remainder would leave the
    // joined rows narrower than the promised width.
    qwen4ExpPrecondition(embeddingDimension_ % ngramHeads_ == 0,
                         "Qwen4ExpNGramEmbedding: the width does not split into the heads");

    const auto first = tensor::checkedAdd(*tensor::checkedMultiply(pleLayerIndex, ngramHeads_), 1);
    qwen4ExpPrecondition(pleLayerIndex >= 0 && first.has_value(),
                         "Qwen4ExpNGramEmbedding: a per-layer embedding index out of range");
    // With 16 heads, layer index 0 takes primes 1 to 16 and index 1 takes primes 17 to 32, so
    // layers of one configuration share no modulus. A different base or head count sends the same
    // n-gram to other rows.
    headVocabSizes_ = primesFrom(std::max<std::int64_t>(configuration.ngramVocabSizeBase, 2), *first, ngramHeads_);
    std::int64_t total = 0;
    for (const std::int64_t size : headVocabSizes_) {
        headOffsets_.push_back(total);
        total += size;
    }
    const std::int64_t multiple = configuration.makeNgramVocabSizeDivisibleBy.value_or(128);
    qwen4ExpPrecondition(multiple != 0, "Qwen4ExpNGramEmbedding: a zero vocabulary multiple");
    // Rounds up to the next multiple: a total of 1000 with multiple 128 gives 1127 / 128 * 128 =
    // 1024. The added rows lie past the last head, so no hash reaches them.
    const std::int64_t padded = (total + multiple - 1) / multiple * multiple;

    const std::int64_t parts = configuration.splitNgramParts;
    qwen4ExpPrecondition(parts > 0 && padded >= parts,
                         "Qwen4ExpNGramEmbedding: a split count the vocabulary cannot fill");
    // Row counts reported by the storage take precedence over the even split, because the shard
    // and row numbers computed in lookup must match its layout.
    if (lazyStorage && lazyStorage->headRows()) {
        shardSizes_ = *lazyStorage->headRows();
    } else {
        const std::int64_t quotient = padded / parts;
        const std::int64_t remainder = padded % parts;
        for (std::int64_t i = 0; i < parts; ++i) {
            // The first shards absorb the remainder: 10 rows in 4 parts become 3, 3, 2, 2.
            shardSizes_.push_back(quotient + (i < remainder ? 1 : 0));
        }
    }
    // Holds one entry more than shardSizes_; the last is the total row count, which lookup uses as
    // its upper bound.
    shardOffsets_.push_back(0);
    for (const std::int64_t size : shardSizes_) {
        shardOffsets_.push_back(shardOffsets_.back() + size);
    }

    layerMultipliers_ = buildLayerMultipliers(configuration.vocabSize, ngramSize_, pleLayerIndex, seed);
    // The hash reads the plain vectors headVocabSizes_ and headOffsets_; these arrays hold the
    // same numbers under their registered names. The multipliers differ: each call reads them from
    // their array.
    ngramHeadsVocabSizes_ = tensor::Array(headVocabSizes_, {ngramHeads_});
    ngramHeadsOffsets_ = tensor::Array(headOffsets_, {ngramHeads_});
    ngramEmbedding_ = std::make_shared<Qwen4ExpNGramShardTable>(shardSizes_, embeddingDimension_ / ngramHeads_,
                                                                quantization, std::move(lazyStorage));
}

tensor::Array Qwen4ExpNGramEmbedding::buildLayerMultipliers(std::int64_t unigramVocabularySize, std::int64_t ngramSize,
                                                            std::int64_t pleLayerIndex, std::uint64_t seed) {
    const auto layerSalt = tensor::checkedMultiply(pleLayerIndex, 10007);
    qwen4ExpPrecondition(layerSalt.has_value() && *layerSalt >= 0 && ngramSize >= 0,
                         "Qwen4ExpNGramEmbedding: multiplier arguments out of range");
    constexpr std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    // Up to V = 2^62 - 1 the quotient is at least 2, so g is at least 1; beyond that it would
    // halve to 0 and z % g would divide by zero, hence the fixed 1. The inner max covers a
    // vocabulary size of zero or less.
    const std::uint64_t g = unigramVocabularySize <= std::int64_t((1ull << 62) - 1)
                                ? (largest / std::uint64_t(std::max<std::int64_t>(unigramVocabularySize, 1))) / 2
                                : 1;
    std::uint64_t x = seed + std::uint64_t(*layerSalt) + 0x3C6EF372FE94F82Aull;
    std::vector<std::int64_t> multipliers;
    for (std::int64_t k = 0; k < ngramSize; ++k) {
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z = z ^ (z >> 31);
        // Doubling and setting the low bit makes the value odd: a remainder of 5 gives 11. An odd
        // factor is invertible modulo 2^64, so two different ids at one position never yield the
        // same product.
        multipliers.push_back(std::int64_t(((z % g) << 1) | 1));
        // The state depends only on the seed, the layer and k, so a larger n-gram size appends
        // multipliers without changing the earlier ones.
        x += 0x9E3779B97F4A7C15ull;
    }
    return tensor::Array(multipliers, {ngramSize});
}

std::vector<std::int64_t> Qwen4ExpNGramEmbedding::shiftRightIgnoringEOS(const std::vector<std::int64_t>& x,
                                                                        std::int64_t batch, std::int64_t length,
                                                                        std::int64_t shift) const {
    if (shift <= 0) {
        return x;
    }
    std::vector<std::int64_t> shifted(x.size(), eosTokenID_);
    for (std::int64_t b = 0; b < batch; ++b) {
        const std::int64_t* row = x.data() + b * length;
        std::int64_t* out = shifted.data() + b * length;
        // First position of the segment that position t belongs to: just after the latest end-of-sequence
        // token before t.
        std::int64_t segmentStart = 0;
        for (std::int64_t t = 0; t < length; ++t) {
            // An end-of-sequence token still belongs to the segment it closes; the next position
            // opens a new one. With end id 0 and shift 1, the row 5, 0, 7, 8 becomes 0, 5, 0, 7.
            if (t > 0 && row[t - 1] == eosTokenID_) {
                segmentStart = t;
            }
            if (t - shift >= segmentStart) {
                out[t] = row[t - shift];
            }
        }
    }
    return shifted;
}

tensor::Array Qwen4ExpNGramEmbedding::operator()(const tensor::Array& ids, lm::ArraysCache* cache,
                                                 const Qwen4ExpVerificationSink* verificationSink) const {
    qwen4ExpPrecondition(ids.ndim() == 2, "Qwen4ExpNGramEmbedding: token ids that are not [B, L]");
    const std::int64_t batch = ids.dim(0);
    const std::int64_t length = ids.dim(1);
    const std::int64_t windowLength = contextLength_ + length;

    std::vector<std::int64_t> history;
    if (cache != nullptr && (*cache)[historySlot]) {
        const tensor::Array& stored = *(*cache)[historySlot];
        qwen4ExpPrecondition(stored.shape() == tensor::Shape({batch, contextLength_}),
                             "Qwen4ExpNGramEmbedding: an n-gram history of another shape");
        history = stored.toVector<std::int64_t>();
    } else {
        // Without history every sequence starts behind end-of-sequence ids, so its first tokens
        // see no predecessors.
        history.assign(std::size_t(batch * contextLength_), eosTokenID_);
    }
    const std::vector<std::int64_t> tokens = ids.toVector<std::int64_t>();
    std::vector<std::int64_t> window(std::size_t(batch * windowLength));
    for (std::int64_t b = 0; b < batch; ++b) {
        std::copy_n(history.begin() + b * contextLength_, contextLength_, window.begin() + b * windowLength);
        std::copy_n(tokens.begin() + b * length, length, window.begin() + b * windowLength + contextLength_);
    }
    if (cache != nullptr) {
        std::vector<std::int64_t> kept(std::size_t(batch * contextLength_));
        for (std::int64_t b = 0; b < batch; ++b) {
            // Taken from the window rather than the input, so a call shorter than the context
            // keeps part of the old history: with context a, b and input c, the kept ids are b, c.
            std::copy_n(window.begin() + (b + 1) * windowLength - contextLength_, contextLength_,
                        kept.begin() + b * contextLength_);
        }
        cache->set(historySlot, tensor::Array(kept, {batch, contextLength_}));
    }
    if (verificationSink != nullptr) {
        verificationSink->record(historySlot, Qwen4ExpVerificationCapture::Window{
                                                  tensor::Array(window, {batch, windowLength}), contextLength_});
    }

    const std::vector<std::int64_t> multipliers = layerMultipliers_.toVector<std::int64_t>();
    // setLayerMultipliers can replace the array at any time, so its length is checked on each call
    // before indexing.
    qwen4ExpPrecondition(std::int64_t(multipliers.size()) >= ngramSize_,
                         "Qwen4ExpNGramEmbedding: fewer multipliers than n-gram positions");
    std::vector<std::vector<std::int64_t>> shifted;
    for (std::int64_t k = 0; k < ngramSize_; ++k) {
        shifted.push_back(shiftRightIgnoringEOS(window, batch, windowLength, k));
    }

    // Row ids of the input positions only: [B, L, heads], heads ordered by n-gram order.
    std::vector<std::int64_t> rowIDs(std::size_t(batch * length * ngramHeads_));
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t t = 0; t < length; ++t) {
            // Skips the history part of the window, whose ids serve only as predecessors and get
            // no output.
            const std::size_t position = std::size_t(b * windowLength + contextLength_ + t);
            std::int64_t* out = rowIDs.data() + (b * length + t) * ngramHeads_;
            std::int64_t hash = wrappingMultiply(shifted[0][position], multipliers[0]);
            for (std::int64_t order = 2; order <= ngramSize_; ++order) {
                // The hash accumulates over the orders, so order 3 extends the order 2 value by
                // one more term. With 8 heads per order, order 2 fills heads 0 to 7 and order 3
                // fills 8 to 15.
                hash ^=
                    wrappingMultiply(shifted[std::size_t(order - 1)][position], multipliers[std::size_t(order - 1)]);
                for (std::int64_t h = (order - 2) * headsPerNgram_; h < (order - 1) * headsPerNgram_; ++h) {
                    // The offset moves each head into its own range of global ids: for sizes 11
                    // and 13, remainder 5 in the second head becomes row 16.
                    out[h] = floorMod(hash, headVocabSizes_[std::size_t(h)]) + headOffsets_[std::size_t(h)];
                }
            }
        }
    }
    return lookup(rowIDs, batch, length);
}

tensor::Array Qwen4ExpNGramEmbedding::lookup(const std::vector<std::int64_t>& ids, std::int64_t batch,
                                             std::int64_t length) const {
    // Since there is at least one head, this means a zero batch or length; the table is not asked
    // for an empty batch.
    if (ids.empty()) {
        return tensor::zeros({batch, length, embeddingDimension_}, tensor::Dtype::float32);
    }
    const std::int64_t shardCount = std::int64_t(shardSizes_.size());
    std::vector<Qwen4ExpLazyNGramStorage::RowRequest> requests;
    requests.reserve(ids.size());
    for (const std::int64_t id : ids) {
        qwen4ExpPrecondition(id >= 0 && id < shardOffsets_.back(),
                             "Qwen4ExpNGramEmbedding: a row id outside the tables");
        std::int64_t low = 0;
        std::int64_t high = shardCount;
        // Keeps shardOffsets_[low] <= id < shardOffsets_[high]. With offsets 0, 3, 6, 8, 10, id 7
        // narrows to shard 2, row 1. Shards of zero rows are passed over.
        while (low + 1 < high) {
            const std::int64_t middle = (low + high) / 2;
            if (id < shardOffsets_[std::size_t(middle)]) {
                high = middle;
            } else {
                low = middle;
            }
        }
        const std::int64_t row = id - shardOffsets_[std::size_t(low)];
        qwen4ExpPrecondition(row <= std::numeric_limits<std::int32_t>::max(),
                             "Qwen4ExpNGramEmbedding: a row beyond 32 bits");
        requests.push_back({low, std::int32_t(row)});
    }
    const tensor::Array rows = ngramEmbedding_->lookupBatch(requests);
    qwen4ExpPrecondition(rows.shape() ==
                             tensor::Shape({std::int64_t(requests.size()), embeddingDimension_ / ngramHeads_}),
                         "Qwen4ExpNGramEmbedding: table rows of another width");
    // Requests run by sequence, position, then head, so the reshape alone places a token's head
    // rows side by side. Reordering rowIDs would mix tokens without any shape error.
    return tensor::reshape(rows, {batch, length, embeddingDimension_});
}

} // namespace ploven
