#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// A 128-bit identifier. Its text is the canonical 8-4-4-4-12 form in upper case.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil identifier (all zero).
    UUID() = default;
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A random version-4 identifier from the system's random source.
    static UUID random();
    // Reads the canonical form, hex digits of either case; anything else gives no value.
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

}  // namespace ploven

template <>
struct std::hash<ploven::UUID> {
    std::size_t operator()(const ploven::UUID& id) const noexcept;
};
