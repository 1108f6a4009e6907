/*
 * Walks the selected shards and hands each listed tensor to a visitor as a read that happens only
 * when the visitor asks for it. forEach chooses per shard between the uncached reader and the lazy
 * loader, and gives both the same missingTensor error for an absent name. modelName and store are
 * static steps for the visitor's side: the first turns a raw name into a parameter name, the
 * second files the tensor under it. The model files are held by reference, so they must outlive
 * this object.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointShards.hpp"

#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpWeightSanitizer.hpp"

#include <cerrno>

namespace ploven {

Qwen4ExpCheckpointShards::Qwen4ExpCheckpointShards(const Qwen4ExpModelFiles& files, bool uncachedIO,
                                                   Qwen4ExpAllocationHook beforeAllocation)
    : files_(files), uncachedIO_(uncachedIO), beforeAllocation_(std::move(beforeAllocation)) {}

void Qwen4ExpCheckpointShards::forEach(const std::map<std::string, std::vector<std::string>>& namesByShard,
                                       const Visit& visit) const {
    for (const auto& [shard, names] : namesByShard) {
        const std::filesystem::path location = files_.location(shard);
        if (uncachedIO_) {
            const Qwen4ExpUncachedTensorReader reader(files_.open(shard), location);
            for (const std::string& name : names) {
                // The closure refers to the reader of this shard, which dies at the end of the
                // iteration, so a visitor must call `read` before it returns and never keep it. A
                // visitor that skips the call leaves the tensor unread.
                visit(shard, name, [&] {
                    try {
                        return reader.array(name, beforeAllocation_);
                    } catch (const Qwen4ExpUncachedTensorReaderError& error) {
                        // Only an absent name is translated; I/O errors and a refusal by the
                        // allocation hook keep their own type.
                        if (error.kind() != Qwen4ExpUncachedTensorReaderError::Kind::missingTensor) throw;
                        throw Qwen4ExpCheckpointSliceLoaderError::missingTensor(name);
                    }
                });
            }
            continue;
        }
        const FileDescriptor file = files_.open(shard);
        // errno is read straight after the open; the location was computed before it so that no
        // other call can overwrite the value.
        if (file.get() < 0) throw Qwen4ExpUncachedTensorReaderError::cannotOpen(location, errno);
        const tensor::SafetensorsContents contents = tensor::loadSafetensors(file.get(), location.string());
        for (const std::string& name : names) {
            visit(shard, name, [&] {
                const auto found = contents.arrays.find(name);
                if (found == contents.arrays.end()) throw Qwen4ExpCheckpointSliceLoaderError::missingTensor(name);
                return found->second;
            });
        }
    }
}

std::optional<std::string> Qwen4ExpCheckpointShards::modelName(const std::string& rawName, bool standardQwen4) {
    return Qwen4ExpWeightSanitizer::normalize(standardQwen4 ? "language_model." + rawName : rawName);
}

void Qwen4ExpCheckpointShards::store(std::map<std::string, tensor::Array>& parameters, const std::string& parameterName,
                                     const tensor::Array& tensor, bool standardQwen4) {
    // emplace would silently keep the first tensor and drop the second, so a taken name is refused
    // beforehand.
    if (parameters.count(parameterName) != 0) {
        throw Qwen4ExpCheckpointSliceLoaderError::duplicateTensor(parameterName);
    }
    // The test takes the parameter name, not the raw one. A stored weight of 1.25 becomes 0.25.
    if (standardQwen4 && Qwen4ExpWeightSanitizer::isShiftedZeroCenteredNormKey(parameterName)) {
        parameters.emplace(parameterName,
                           tensor::subtract(tensor::astype(tensor, tensor::Dtype::float32), tensor::Array(1.0f)));
    } else {
        parameters.emplace(parameterName, tensor);
    }
}

}  // namespace ploven
