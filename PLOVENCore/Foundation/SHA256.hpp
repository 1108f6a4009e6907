#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ploven {

// Incremental SHA-256; digests are written as 64 lower-case hexadecimal digits.
class SHA256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    SHA256();
    ~SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;

    SHA256& update(std::span<const std::uint8_t> bytes);
    SHA256& update(std::string_view text);
    // Ends the hash; the object may not be updated afterwards.
    Digest finalize();
    std::string finalizeHex();

    static Digest digest(std::string_view data);
    static std::string hex(std::string_view data);
    static std::string hex(std::span<const std::uint8_t> data);
    // Streams the file in 1 MiB reads; throws std::system_error when it cannot be read.
    static std::string hexOfFile(const std::filesystem::path& path);
    // 64 characters, each 0-9 or a-f.
    static bool isLowerHexDigest(std::string_view text);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace ploven
