#pragma once

// The header of one safetensors file of a hybrid checkpoint (weight shards and n-gram shards): where
// each tensor's bytes lie. The file comes from outside and is never trusted: the length prefix is
// bounded, and every dtype, shape and byte range is checked against the file before it is believed.
// No tensor data is read. Any thread may read headers; nothing is kept between calls.
//
// Layout: 8 bytes N (little-endian), N bytes of JSON (one object of tensor name → {"dtype", "shape",
// "data_offsets"}, "__metadata__" skipped), then the data section that the offsets are relative to.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ploven {

enum class Qwen4ExpSafetensorsDType { uint8, int8, int16, uint16, int32, uint32, int64, uint64, float16, bfloat16,
                                      float32, float64, boolean };

// "U8", "I8", ... "BOOL": exact codes.
std::string_view qwen4ExpSafetensorsDTypeCode(Qwen4ExpSafetensorsDType dtype);
std::optional<Qwen4ExpSafetensorsDType> qwen4ExpSafetensorsDTypeFromCode(std::string_view code);
std::uint64_t qwen4ExpSafetensorsByteWidth(Qwen4ExpSafetensorsDType dtype);

struct Qwen4ExpSafetensorsTensorDescriptor {
    Qwen4ExpSafetensorsDType dtype;
    // Each at least 0 and below 2^63.
    std::vector<std::int64_t> shape;
    // Relative to the data section; start ≤ end ≤ the section's length, and the byte width times every
    // dimension equals end − start.
    std::pair<std::uint64_t, std::uint64_t> dataOffsets;

    std::int64_t byteCount() const { return static_cast<std::int64_t>(dataOffsets.second - dataOffsets.first); }
    // 1 for a scalar.
    std::int64_t elementCount() const;

    friend bool operator==(const Qwen4ExpSafetensorsTensorDescriptor&,
                           const Qwen4ExpSafetensorsTensorDescriptor&) = default;
};

class Qwen4ExpSafetensorsHeaderError : public std::runtime_error {
public:
    enum class Kind { truncated, invalidJSON };

    static Qwen4ExpSafetensorsHeaderError truncated(const std::filesystem::path& location);
    static Qwen4ExpSafetensorsHeaderError invalidJSON(const std::filesystem::path& location);

    Kind kind() const { return kind_; }
    const std::filesystem::path& location() const { return location_; }
    friend bool operator==(const Qwen4ExpSafetensorsHeaderError& a, const Qwen4ExpSafetensorsHeaderError& b) {
        return a.kind_ == b.kind_ && a.location_ == b.location_;
    }

private:
    Qwen4ExpSafetensorsHeaderError(Kind kind, const std::string& description, std::filesystem::path location)
        : std::runtime_error(description), kind_(kind), location_(std::move(location)) {}

    Kind kind_;
    std::filesystem::path location_;
};

struct Qwen4ExpSafetensorsHeader {
    // The header length N is at most this (128 MiB), which bounds what a damaged file can make us allocate.
    static constexpr std::uint64_t maximumHeaderBytes = std::uint64_t{1} << 27;

    // 8 + N.
    std::uint64_t dataSectionStart = 0;
    std::map<std::string, Qwen4ExpSafetensorsTensorDescriptor> tensors;

    // Opens the file for itself and closes it whatever happens. Throws Qwen4ExpSafetensorsHeaderError,
    // or std::system_error when the file cannot be opened.
    static Qwen4ExpSafetensorsHeader read(const std::filesystem::path& url);
    // Through a descriptor the caller owns, with positional reads only: its file position is neither
    // used nor moved. `url` names the file in errors.
    static Qwen4ExpSafetensorsHeader read(int fileDescriptor, const std::filesystem::path& url);

    // (dataSectionStart + start, dataSectionStart + end), or nothing for a name not in the header.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> absoluteRange(const std::string& name) const;
};

}  // namespace ploven
