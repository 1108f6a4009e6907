/*
 * Links runtime dtypes to compile-time element types in both directions and converts single
 * elements between them. dispatchDtype() switches on the dtype and passes the callback an empty
 * tag naming the element type, so a generic lambda can instantiate its kernel for it. ElementType
 * and dtypeOf() serve code that already knows one side at compile time. convertElement() chooses
 * its branch at compile time, and the order of the branches matters because some types match
 * several.
 */
#pragma once

// The one place that maps a runtime dtype to its C++ element type. Kernels are templates over the element
// type; builders call `dispatchDtype` once instead of switching on dtypes themselves.

#include "Libraries/Tensor/Dtype.hpp"
#include "Libraries/Tensor/HalfTypes.hpp"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace tensor {

// Passes a type as an ordinary argument: the callback recovers it with typename
// decltype(tag)::type, and no element value has to be made.
template <class T>
struct TypeTag {
    using type = T;
};

// The primary template is only declared, so using the type of a dtype without a specialisation
// fails to compile. A new dtype needs a line here, one in dtypeOf() and a case in dispatchDtype(),
// all with the same pairing.
template <Dtype D> struct ElementType;
template <> struct ElementType<Dtype::bool_> { using type = bool; };
template <> struct ElementType<Dtype::uint8> { using type = std::uint8_t; };
template <> struct ElementType<Dtype::uint16> { using type = std::uint16_t; };
template <> struct ElementType<Dtype::uint32> { using type = std::uint32_t; };
template <> struct ElementType<Dtype::uint64> { using type = std::uint64_t; };
template <> struct ElementType<Dtype::int8> { using type = std::int8_t; };
template <> struct ElementType<Dtype::int16> { using type = std::int16_t; };
template <> struct ElementType<Dtype::int32> { using type = std::int32_t; };
template <> struct ElementType<Dtype::int64> { using type = std::int64_t; };
template <> struct ElementType<Dtype::float16> { using type = float16_t; };
template <> struct ElementType<Dtype::bfloat16> { using type = bfloat16_t; };
template <> struct ElementType<Dtype::float32> { using type = float; };
template <> struct ElementType<Dtype::float64> { using type = double; };

// Types match exactly, not by width: where std::int64_t is long, long long is a distinct type and
// has no dtype here.
template <class T> constexpr Dtype dtypeOf();
template <> constexpr Dtype dtypeOf<bool>() { return Dtype::bool_; }
template <> constexpr Dtype dtypeOf<std::uint8_t>() { return Dtype::uint8; }
template <> constexpr Dtype dtypeOf<std::uint16_t>() { return Dtype::uint16; }
template <> constexpr Dtype dtypeOf<std::uint32_t>() { return Dtype::uint32; }
template <> constexpr Dtype dtypeOf<std::uint64_t>() { return Dtype::uint64; }
template <> constexpr Dtype dtypeOf<std::int8_t>() { return Dtype::int8; }
template <> constexpr Dtype dtypeOf<std::int16_t>() { return Dtype::int16; }
template <> constexpr Dtype dtypeOf<std::int32_t>() { return Dtype::int32; }
template <> constexpr Dtype dtypeOf<std::int64_t>() { return Dtype::int64; }
template <> constexpr Dtype dtypeOf<float16_t>() { return Dtype::float16; }
template <> constexpr Dtype dtypeOf<bfloat16_t>() { return Dtype::bfloat16; }
template <> constexpr Dtype dtypeOf<float>() { return Dtype::float32; }
template <> constexpr Dtype dtypeOf<double>() { return Dtype::float64; }

template <class T>
inline constexpr bool isHalfType = std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>;

// std::is_floating_point_v is false for the half types, which are classes, so they are tested
// separately.
template <class T>
inline constexpr bool isFloatingType = isHalfType<T> || std::is_floating_point_v<T>;

// The type arithmetic on T is carried out in: halves compute in float.
template <class T>
using ComputeType = std::conditional_t<isHalfType<T>, float, T>;

// Calls f(TypeTag<T>{}) with T the element type of dtype.
template <class F>
decltype(auto) dispatchDtype(Dtype dtype, F&& f) {
    // Every case is instantiated whichever dtype arrives, so f must compile for all thirteen
    // element types and return the same type for each. Array::item() manages this by converting to
    // its T inside the callback.
    switch (dtype) {
    case Dtype::bool_: return f(TypeTag<bool>{});
    case Dtype::uint8: return f(TypeTag<std::uint8_t>{});
    case Dtype::uint16: return f(TypeTag<std::uint16_t>{});
    case Dtype::uint32: return f(TypeTag<std::uint32_t>{});
    case Dtype::uint64: return f(TypeTag<std::uint64_t>{});
    case Dtype::int8: return f(TypeTag<std::int8_t>{});
    case Dtype::int16: return f(TypeTag<std::int16_t>{});
    case Dtype::int32: return f(TypeTag<std::int32_t>{});
    case Dtype::int64: return f(TypeTag<std::int64_t>{});
    case Dtype::float16: return f(TypeTag<float16_t>{});
    case Dtype::bfloat16: return f(TypeTag<bfloat16_t>{});
    case Dtype::float32: return f(TypeTag<float>{});
    case Dtype::float64: return f(TypeTag<double>{});
    }
    // Reached only by a value that matches no enumerator, which is then handled as float.
    return f(TypeTag<float>{});
}

// Conversion between element types with C++ semantics for numbers and float for halves; bool is "non-zero".
template <class To, class From>
inline To convertElement(From value) {
    if constexpr (std::is_same_v<To, From>) {
        return value;
    } else if constexpr (std::is_same_v<To, bool>) {
        // Compares instead of truncating, so 0.5 and NaN are true and -0.0 is false. It must
        // precede the integral branch, which also accepts bool and would saturate -2.0 to false.
        return static_cast<ComputeType<From>>(value) != ComputeType<From>(0);
    } else if constexpr (isHalfType<To>) {
        // Halves are built from a float, so each source passes through one; a half source widens
        // first, which is how float16 reaches bfloat16.
        return To(static_cast<float>(static_cast<ComputeType<From>>(value)));
    } else if constexpr (isHalfType<From>) {
        // Starting again from float reuses the saturation below: a half infinity becomes the
        // largest int32.
        return convertElement<To>(static_cast<float>(value));
    } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
        // Out-of-range and NaN floats have no integer value; saturate instead of undefined behaviour.
        if (!(value == value)) {
            return To(0);
        }
        if (value <= static_cast<From>(std::numeric_limits<To>::lowest())) {
            return std::numeric_limits<To>::lowest();
        }
        // The limit can round up when converted: 2147483647 becomes 2147483648.0f. The >= catches
        // that value, which > would let through to an undefined cast; the next float below,
        // 2147483520, fits.
        if (value >= static_cast<From>(std::numeric_limits<To>::max())) {
            return std::numeric_limits<To>::max();
        }
        return static_cast<To>(value);
    } else {
        // Narrowing an integer keeps its low bits: 300 becomes 44 as uint8.
        return static_cast<To>(value);
    }
}

} // namespace tensor
