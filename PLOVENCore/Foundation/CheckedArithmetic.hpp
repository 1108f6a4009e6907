#pragma once

// Integer sums and products that report overflow instead of wrapping: no value on overflow.

#include <concepts>
#include <optional>

namespace ploven {

template <std::integral T>
constexpr std::optional<T> checkedAdd(T a, T b) {
    T result{};
    if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
    return result;
}

template <std::integral T>
constexpr std::optional<T> checkedMultiply(T a, T b) {
    T result{};
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

// a - b, or 0 when b exceeds a.
template <std::unsigned_integral T>
constexpr T saturatingSubtract(T a, T b) {
    return a >= b ? a - b : T{0};
}

}  // namespace ploven
