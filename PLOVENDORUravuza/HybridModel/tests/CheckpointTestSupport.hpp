#pragma once

// Checkpoint folders written by the tests in the layout of a real hybrid checkpoint: config.json,
// model.safetensors.index.json and safetensors shards, with random tensors of the real shapes and dtypes
// taken from the modules they load into.

#include "Libraries/NN/Module.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace ploven::checkpointTest {

// Random values of the parameter's shape and dtype (packed words, exponent scales and floats alike).
inline tensor::Array randomLike(const tensor::Array& parameter, std::uint64_t seed) {
    const tensor::Array key = tensor::random::key(seed);
    switch (parameter.dtype()) {
        case tensor::Dtype::uint32: return tensor::random::bits(parameter.shape(), key);
        case tensor::Dtype::uint8:
            return tensor::astype(tensor::random::uniform(parameter.shape(), 100, 140, tensor::Dtype::float32, key),
                                  tensor::Dtype::uint8);
        default: return tensor::random::normal(parameter.shape(), 0, 0.5, parameter.dtype(), key);
    }
}

// Every parameter of the module under `prefix` + its name, with random values.
inline std::map<std::string, tensor::Array> randomParameters(const nn::Module& module, const std::string& prefix,
                                                             std::uint64_t seed) {
    std::map<std::string, tensor::Array> out;
    for (const auto& [name, parameter] : module.parameters().flattened()) {
        out.emplace(prefix + name, randomLike(parameter, seed++));
    }
    return out;
}

class CheckpointFolder {
public:
    // shard file → tensor name → tensor
    std::map<std::string, std::map<std::string, tensor::Array>> shards;
    // Extra index entries that name no written tensor.
    std::map<std::string, std::string> extraIndexEntries;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_.path() / name; }

    void add(const std::string& shard, const std::map<std::string, tensor::Array>& tensors) {
        for (const auto& [name, tensor] : tensors) shards[shard].insert_or_assign(name, tensor);
    }

    // Writes every file; returns the digests that approve config.json and the index as written.
    Qwen4ExpApprovedDigests write(const Json& config) const {
        Json weightMap = Json::object();
        for (const auto& [shard, tensors] : shards) {
            tensor::saveSafetensors(folder_.path() / shard, tensors);
            for (const auto& [name, tensor] : tensors) weightMap[name] = shard;
        }
        for (const auto& [name, shard] : extraIndexEntries) weightMap[name] = shard;
        const std::string configText = plainText(config);
        const std::string indexText = plainText(Json{{"metadata", {{"total_size", 0}}}, {"weight_map", weightMap}});
        hybridModelTest::writeText(folder_.path() / "config.json", configText);
        hybridModelTest::writeText(folder_.path() / "model.safetensors.index.json", indexText);
        return {SHA256::hex(configText), SHA256::hex(indexText)};
    }

private:
    hybridModelTest::TemporaryFolder folder_;
};

// Every allocation the hook was told of, in order; refuses past `limit` when one is set.
struct AllocationLog {
    std::vector<std::uint64_t> bytes;
    std::optional<std::uint64_t> limit;

    std::function<void(std::uint64_t)> hook() {
        return [this](std::uint64_t requested) {
            bytes.push_back(requested);
            if (limit && requested > *limit) throw std::runtime_error("allocation refused");
        };
    }
};

// The module holds exactly the expected parameters, value for value.
inline void expectParameters(const nn::Module& module, const std::map<std::string, tensor::Array>& expected) {
    const auto installed = module.parameters().flattened();
    ASSERT_EQ(installed.size(), expected.size());
    for (const auto& [name, value] : installed) {
        ASSERT_EQ(expected.count(name), 1u) << name;
        const tensor::Array& want = expected.at(name);
        EXPECT_EQ(value.dtype(), want.dtype()) << name;
        EXPECT_EQ(value.shape(), want.shape()) << name;
        if (want.dtype() == tensor::Dtype::uint32) {
            EXPECT_EQ(value.toVector<std::uint32_t>(), want.toVector<std::uint32_t>()) << name;
        } else {
            EXPECT_EQ(value.toVector<float>(), want.toVector<float>()) << name;
        }
    }
}

// What the load throws, as its description; empty when it succeeds.
inline std::string failure(const std::function<void()>& load) {
    try {
        load();
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace ploven::checkpointTest
