#pragma once

// The n-gram hash tables of a layer as a module: rows come from a lazy storage that reads them from the
// checkpoint on demand, or, without one, from embedding layers held in memory under "shards.<i>".

#include "Libraries/NN/Embedding.hpp"
#include "Libraries/NN/Module.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLazyNGramStorage.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace ploven {

class Qwen4ExpNGramShardTable : public nn::Module {
public:
    Qwen4ExpNGramShardTable(const std::vector<std::int64_t>& shardSizes, std::int64_t dimensions,
                            const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                            std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyStorage);

    // [N, dimensions]: row i is request i's row.
    tensor::Array lookupBatch(const std::vector<Qwen4ExpLazyNGramStorage::RowRequest>& requests) const;
    tensor::Array lookup(std::int64_t shard, const std::vector<std::int32_t>& rows) const;

    // Absent without a lazy storage.
    std::optional<Qwen4ExpNGramCacheStats> cacheStats() const;
    std::optional<Qwen4ExpPLELookupStats> lookupStats() const;
    void resetLookupStats();

    const std::vector<std::shared_ptr<nn::Embedding>>& shards() const { return shards_; }
    const std::shared_ptr<Qwen4ExpLazyNGramStorage>& lazyStorage() const { return lazyStorage_; }

private:
    std::vector<std::shared_ptr<nn::Embedding>> shards_;
    std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyStorage_;
};

} // namespace ploven
