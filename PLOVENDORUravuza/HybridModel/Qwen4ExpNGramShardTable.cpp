/*
 * Serves rows of the n-gram tables from one of two backends, chosen at construction and fixed from
 * then on. With a lazy storage, lookups and statistics are forwarded to it; otherwise rows come
 * from the embedding layers in shards_, and there are no statistics.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpNGramShardTable.hpp"

#include "Libraries/Tensor/ops/Join.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrequantizedEmbedding.hpp"

namespace ploven {

namespace {

const nn::Embedding& tableAt(const std::vector<std::shared_ptr<nn::Embedding>>& shards, std::int64_t shard) {
    qwen4ExpPrecondition(shard >= 0 && shard < std::int64_t(shards.size()),
                         "Qwen4ExpNGramShardTable: an n-gram table that does not exist");
    return *shards[std::size_t(shard)];
}

} // namespace

Qwen4ExpNGramShardTable::Qwen4ExpNGramShardTable(const std::vector<std::int64_t>& shardSizes, std::int64_t dimensions,
                                                 const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                                 std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyStorage)
    : lazyStorage_(std::move(lazyStorage)) {
    registerModules("shards", shards_);
    // With a storage shards_ stays empty, so the lookups must test lazyStorage_ before they reach
    // tableAt, which would reject any shard index.
    if (lazyStorage_) {
        return;
    }
    for (const std::int64_t size : shardSizes) {
        if (quantization) {
            shards_.push_back(std::make_shared<Qwen4ExpPrequantizedEmbedding>(size, dimensions, *quantization));
        } else {
            shards_.push_back(std::make_shared<nn::Embedding>(size, dimensions));
        }
    }
}

tensor::Array
Qwen4ExpNGramShardTable::lookupBatch(const std::vector<Qwen4ExpLazyNGramStorage::RowRequest>& requests) const {
    if (lazyStorage_) {
        return lazyStorage_->lookupBatch(requests);
    }
    std::vector<tensor::Array> rows;
    rows.reserve(requests.size());
    for (const auto& request : requests) {
        // Neighbouring requests may name different shards, so each is looked up alone as a single
        // row. Joining them along axis 0 in request order keeps row i matched to request i, which
        // the caller's reshape relies on.
        rows.push_back(tableAt(shards_, request.shard)(tensor::Array(std::vector<std::int32_t>{request.row}, {1})));
    }
    return tensor::concatenate(rows, 0);
}

tensor::Array Qwen4ExpNGramShardTable::lookup(std::int64_t shard, const std::vector<std::int32_t>& rows) const {
    if (lazyStorage_) {
        return lazyStorage_->lookup(shard, rows);
    }
    // All rows come from one shard here, so a single call on that table covers them.
    return tableAt(shards_, shard)(tensor::Array(rows, {std::int64_t(rows.size())}));
}

std::optional<Qwen4ExpNGramCacheStats> Qwen4ExpNGramShardTable::cacheStats() const {
    if (!lazyStorage_) {
        return std::nullopt;
    }
    return lazyStorage_->cacheStats();
}

std::optional<Qwen4ExpPLELookupStats> Qwen4ExpNGramShardTable::lookupStats() const {
    if (!lazyStorage_) {
        return std::nullopt;
    }
    return lazyStorage_->lookupStats();
}

void Qwen4ExpNGramShardTable::resetLookupStats() {
    // Does nothing for in-memory tables, so callers need not check which backend is in use.
    if (lazyStorage_) {
        lazyStorage_->resetLookupStats();
    }
}

} // namespace ploven
