#pragma once

// One embedding vector per token built from the n-grams that end at it: for every order 2 … ngram_size the
// token and its predecessors (never reaching back past an end-of-sequence token) are hashed with per-layer
// odd multipliers, mapped into prime-sized hash vocabularies (the heads), looked up in the shard tables and
// the heads' rows concatenated. Slot 3 of the layer's array cache keeps the last ngram_size − 1 ids of each
// sequence, so decoding token by token sees the n-grams a whole prefill sees.
//
// ids [B, L] (any integer type) → [B, L, embeddingDimension] in the tables' type (bfloat16 from a lazy
// storage). Shape violations are preconditions.

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/NN/Module.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpVerificationCapture.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpNGramShardTable.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ploven {

class Qwen4ExpNGramEmbedding : public nn::Module {
public:
    // Slot of the layer's array cache holding the token history.
    static constexpr int historySlot = 3;

    // `pleLayerIndex` counts the layers that carry one, from 0; it selects the heads' primes and the
    // multipliers. The decoder layer passes seed 1234 for the standard checkpoint and 0 otherwise.
    Qwen4ExpNGramEmbedding(const Qwen4ExpTextConfiguration& configuration, std::int64_t embeddingDimension,
                           std::int64_t pleLayerIndex, std::uint64_t seed,
                           const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                           std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyStorage);

    // With a sink, the window of ids behind every position is recorded as slot 3.
    tensor::Array operator()(const tensor::Array& ids, lm::ArraysCache* cache = nullptr,
                             const Qwen4ExpVerificationSink* verificationSink = nullptr) const;

    // n odd multipliers from SplitMix64, each below 2g where g = ((2^63 − 1) / V) / 2, so that a token id
    // below V times a multiplier stays within 63 bits.
    static tensor::Array buildLayerMultipliers(std::int64_t unigramVocabularySize, std::int64_t ngramSize,
                                               std::int64_t pleLayerIndex, std::uint64_t seed);

    std::int64_t ngramSize() const { return ngramSize_; }
    std::int64_t contextLength() const { return contextLength_; }
    std::int64_t headsPerNgram() const { return headsPerNgram_; }
    std::int64_t ngramHeads() const { return ngramHeads_; }
    std::int64_t embeddingDimension() const { return embeddingDimension_; }
    std::int32_t eosTokenID() const { return eosTokenID_; }
    const std::vector<std::int64_t>& headVocabSizes() const { return headVocabSizes_; }
    const std::vector<std::int64_t>& headOffsets() const { return headOffsets_; }
    const std::vector<std::int64_t>& shardSizes() const { return shardSizes_; }
    const std::vector<std::int64_t>& shardOffsets() const { return shardOffsets_; }
    const tensor::Array& layerMultipliers() const { return layerMultipliers_; }
    void setLayerMultipliers(tensor::Array multipliers) { layerMultipliers_ = std::move(multipliers); }
    const std::shared_ptr<Qwen4ExpNGramShardTable>& table() const { return ngramEmbedding_; }

    std::optional<Qwen4ExpNGramCacheStats> cacheStats() const { return ngramEmbedding_->cacheStats(); }
    std::optional<Qwen4ExpPLELookupStats> ngramLookupStats() const { return ngramEmbedding_->lookupStats(); }
    void resetNgramLookupStats() { ngramEmbedding_->resetLookupStats(); }

private:
    // [B, T] row-major token ids: position t becomes x[t − shift] while no end-of-sequence token lies in
    // between, the end-of-sequence id otherwise.
    std::vector<std::int64_t> shiftRightIgnoringEOS(const std::vector<std::int64_t>& x, std::int64_t batch,
                                                    std::int64_t length, std::int64_t shift) const;
    // Global row ids [B, L, heads] → [B, L, embeddingDimension].
    tensor::Array lookup(const std::vector<std::int64_t>& ids, std::int64_t batch, std::int64_t length) const;

    std::int64_t ngramSize_ = 0;
    std::int64_t contextLength_ = 0;
    std::int64_t headsPerNgram_ = 0;
    std::int64_t ngramHeads_ = 0;
    std::int64_t embeddingDimension_ = 0;
    std::int32_t eosTokenID_ = 0;
    std::vector<std::int64_t> headVocabSizes_;
    std::vector<std::int64_t> headOffsets_;
    std::vector<std::int64_t> shardSizes_;
    std::vector<std::int64_t> shardOffsets_;
    tensor::Array layerMultipliers_;
    tensor::Array ngramHeadsVocabSizes_;
    tensor::Array ngramHeadsOffsets_;
    std::shared_ptr<Qwen4ExpNGramShardTable> ngramEmbedding_;
};

} // namespace ploven
