#pragma once

// Integer arithmetic that wraps on overflow (computed in the unsigned type, where it is defined) and passes
// through to ordinary arithmetic for floats.

#include <type_traits>

namespace tensor::kernels {

template <class T>
using UnsignedOf = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>>;

template <class T>
inline constexpr bool isWrappingInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T, class F>
T wrapping(T x, T y, F f) {
    if constexpr (isWrappingInteger<T>) {
        return static_cast<T>(f(static_cast<UnsignedOf<T>>(x), static_cast<UnsignedOf<T>>(y)));
    } else {
        return f(x, y);
    }
}

template <class T>
T wrappingAdd(T x, T y) {
    if constexpr (std::is_same_v<T, bool>) {
        return x || y;
    } else {
        return wrapping(x, y, [](auto p, auto q) { return static_cast<decltype(p)>(p + q); });
    }
}

template <class T>
T wrappingMultiply(T x, T y) {
    if constexpr (std::is_same_v<T, bool>) {
        return x && y;
    } else {
        return wrapping(x, y, [](auto p, auto q) { return static_cast<decltype(p)>(p * q); });
    }
}

} // namespace tensor::kernels
