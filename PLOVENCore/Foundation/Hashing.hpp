#pragma once

// Hashing of records field by field, in declaration order. Doubles hash by value, so negative and
// positive zero hash alike, as they compare equal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ploven {

class Hasher {
public:
    template <class T>
    Hasher& combine(const T& value) {
        mix(hashOf(value));
        return *this;
    }

    std::size_t finalize() const { return state_; }

private:
    void mix(std::size_t value) { state_ ^= value + 0x9E3779B97F4A7C15ULL + (state_ << 6) + (state_ >> 2); }

    template <class T>
    static std::size_t hashOf(const T& value) {
        if constexpr (std::is_floating_point_v<T>) {
            return std::hash<T>{}(value == 0 ? T(0) : value);
        } else if constexpr (std::is_enum_v<T>) {
            return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
        } else {
            return std::hash<T>{}(value);
        }
    }

    template <class T>
    static std::size_t hashOf(const std::optional<T>& value) {
        return value ? Hasher().combine(true).combine(*value).finalize() : std::size_t{0x5F3759DF};
    }

    template <class T>
    static std::size_t hashOf(const std::vector<T>& values) {
        Hasher hasher;
        hasher.combine(values.size());
        for (const T& value : values) hasher.combine(value);
        return hasher.finalize();
    }

    std::size_t state_ = 0xCBF29CE484222325ULL;
};

// For records: `template <> struct std::hash<R> : ploven::RecordHash<R> {};` with a member
// `void hash(Hasher&) const` on R that combines every field.
template <class R>
struct RecordHash {
    std::size_t operator()(const R& record) const {
        Hasher hasher;
        record.hash(hasher);
        return hasher.finalize();
    }
};

}  // namespace ploven
