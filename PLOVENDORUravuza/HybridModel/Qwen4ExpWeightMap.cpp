/*
 * Parses the checkpoint index into a tensor-to-shard map and regroups that map by shard. read
 * returns only once every check that applies has passed, so a failure leaves no partial map.
 * namesByShard works from the map alone, without going back to the file.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpWeightMap.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"

#include <optional>

namespace ploven {

Qwen4ExpWeightMap Qwen4ExpWeightMap::read(const Qwen4ExpModelFiles& files, bool standardQwen4,
                                          const Qwen4ExpApprovedDigests& digests) {
    const auto invalid = [&] { return Qwen4ExpCheckpointSliceLoaderError::invalidIndex(files.location(fileName)); };
    const std::optional<std::string> bytes = files.read(fileName);
    if (!bytes) throw invalid();
    Json index;
    try {
        index = parseJSON(*bytes);
    } catch (const JSONDecodingError&) {
        throw invalid();
    }
    // For a non-object, end() is a placeholder that the next line's first test rejects before it
    // is dereferenced.
    const auto weightMap = index.is_object() ? index.find("weight_map") : index.end();
    if (!index.is_object() || weightMap == index.end() || !weightMap->is_object()) throw invalid();
    Qwen4ExpWeightMap result;
    for (const auto& [name, shard] : weightMap->items()) {
        if (!shard.is_string()) throw invalid();
        result.shardByTensor.insert_or_assign(name, shard.get<std::string>());
    }
    // Checks the same bytes that were parsed above, so the digest covers what the map was built
    // from.
    if (standardQwen4) Qwen4ExpConfiguration::verifyStandardMetadata(*bytes, digests.index);
    for (const auto& [name, shard] : result.shardByTensor) {
        if (!Qwen4ExpModelFiles::isSingleComponent(shard)) throw invalid();
    }
    return result;
}

std::map<std::string, std::vector<std::string>> Qwen4ExpWeightMap::namesByShard(
    const std::function<bool(const std::string& name)>& select) const {
    std::map<std::string, std::vector<std::string>> result;
    // shardByTensor is in name order, so every list is built sorted.
    for (const auto& [name, shard] : shardByTensor) {
        // A shard gets its key with its first accepted name, so one with none is absent, not
        // empty.
        if (select(name)) result[shard].push_back(name);
    }
    return result;
}

}  // namespace ploven
