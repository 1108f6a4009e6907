#pragma once

// Why a checkpoint loader refused an index or shard that does not match what the model expects;
// what() is the sentence callers show and log.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ploven {

class Qwen4ExpCheckpointSliceLoaderError : public std::runtime_error {
public:
    enum class Kind { invalidIndex, unsupportedLayer, missingTensor, duplicateTensor };

    // The location of the index or shard file.
    static Qwen4ExpCheckpointSliceLoaderError invalidIndex(const std::filesystem::path& location);
    static Qwen4ExpCheckpointSliceLoaderError unsupportedLayer(std::int64_t layer);
    static Qwen4ExpCheckpointSliceLoaderError missingTensor(const std::string& name);
    // `name` is the parameter two tensors were given for.
    static Qwen4ExpCheckpointSliceLoaderError duplicateTensor(const std::string& name);

    Kind kind() const { return kind_; }
    const std::filesystem::path& location() const { return location_; }
    std::int64_t layer() const { return layer_; }
    const std::string& name() const { return name_; }

    friend bool operator==(const Qwen4ExpCheckpointSliceLoaderError& a, const Qwen4ExpCheckpointSliceLoaderError& b) {
        return a.kind_ == b.kind_ && a.location_ == b.location_ && a.layer_ == b.layer_ && a.name_ == b.name_;
    }

private:
    Qwen4ExpCheckpointSliceLoaderError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    std::filesystem::path location_;
    std::int64_t layer_ = 0;
    std::string name_;
};

}  // namespace ploven
