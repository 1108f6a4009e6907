#pragma once

// Reads single tensors of one safetensors shard straight into arrays, past the system's file cache,
// asking the caller's allocation hook before every allocation so that a load under a memory budget
// can refuse a tensor that would not fit. One reader serves one shard; reads are positional, so a
// reader has no mutable state after construction and reads do not disturb one another.

#include "Libraries/Tensor/Array.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSafetensorsHeader.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace ploven {

// Receives the bytes an allocation is about to take; throws to refuse it.
using Qwen4ExpAllocationHook = std::function<void(std::uint64_t bytes)>;

class Qwen4ExpUncachedTensorReaderError : public std::runtime_error {
public:
    enum class Kind { cannotOpen, missingTensor, shortRead };

    static Qwen4ExpUncachedTensorReaderError cannotOpen(const std::filesystem::path& location, int error);
    static Qwen4ExpUncachedTensorReaderError missingTensor(const std::string& name);
    static Qwen4ExpUncachedTensorReaderError shortRead(const std::filesystem::path& location, std::int64_t expected,
                                                       std::int64_t got);

    Kind kind() const { return kind_; }
    const std::filesystem::path& location() const { return location_; }
    // The system error number of cannotOpen.
    int error() const { return error_; }
    const std::string& name() const { return name_; }
    std::int64_t expected() const { return expected_; }
    std::int64_t got() const { return got_; }

    friend bool operator==(const Qwen4ExpUncachedTensorReaderError& a, const Qwen4ExpUncachedTensorReaderError& b) {
        return a.kind_ == b.kind_ && a.location_ == b.location_ && a.error_ == b.error_ && a.name_ == b.name_ &&
               a.expected_ == b.expected_ && a.got_ == b.got_;
    }

private:
    Qwen4ExpUncachedTensorReaderError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    std::filesystem::path location_;
    int error_ = 0;
    std::string name_;
    std::int64_t expected_ = 0;
    std::int64_t got_ = 0;
};

class Qwen4ExpUncachedTensorReader {
public:
    // Opens the shard read-only. Throws cannotOpen with the system's error number, or the header's error.
    explicit Qwen4ExpUncachedTensorReader(const std::filesystem::path& url);
    // Takes a descriptor opened elsewhere (beneath the model folder, or through the integrity check); a
    // descriptor holding -1 is cannotOpen with the current errno.
    Qwen4ExpUncachedTensorReader(FileDescriptor file, const std::filesystem::path& url);
    Qwen4ExpUncachedTensorReader(const Qwen4ExpUncachedTensorReader&) = delete;
    Qwen4ExpUncachedTensorReader& operator=(const Qwen4ExpUncachedTensorReader&) = delete;

    const std::filesystem::path& url() const { return url_; }
    const Qwen4ExpSafetensorsHeader& header() const { return header_; }

    // The tensor as an evaluated array of its stored dtype and shape. Before anything is allocated or
    // read the hook gets twice the stored size (the most this read holds at once); zero-length tensors
    // cost nothing and are not announced. Throws missingTensor (hook not called), the hook's error,
    // or shortRead when the file ends before the tensor does; the reader stays usable after each.
    tensor::Array array(const std::string& name, const Qwen4ExpAllocationHook& beforeAllocation) const;

private:
    std::filesystem::path url_;
    FileDescriptor file_;
    Qwen4ExpSafetensorsHeader header_;
};

}  // namespace ploven
