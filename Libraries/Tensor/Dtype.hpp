#pragma once

// Element types and their promotion rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tensor {

enum class Dtype : std::uint8_t {
    bool_,
    uint8,
    uint16,
    uint32,
    uint64,
    int8,
    int16,
    int32,
    int64,
    float16,
    bfloat16,
    float32,
    float64,
};

inline constexpr int dtypeCount = 13;

enum class DtypeKind : std::uint8_t { boolean, unsignedInteger, signedInteger, floating };

std::size_t sizeOf(Dtype dtype);
DtypeKind kindOf(Dtype dtype);
inline bool isFloating(Dtype dtype) { return kindOf(dtype) == DtypeKind::floating; }
inline bool isInteger(Dtype dtype) {
    const DtypeKind kind = kindOf(dtype);
    return kind == DtypeKind::unsignedInteger || kind == DtypeKind::signedInteger;
}

// Names as written in code ("float32", "bool").
std::string_view dtypeName(Dtype dtype);
std::optional<Dtype> dtypeFromName(std::string_view name);

// The common type of two operands: bool gives way to anything; integers of one signedness widen; mixed
// signedness takes the next wider signed type (uint64 with a signed type becomes float32); an integer with a
// float becomes that float; float16 with bfloat16 becomes float32; floats widen.
Dtype promoteTypes(Dtype a, Dtype b);

// The type that floating-point math on `dtype` computes in and returns: floats keep their type, the rest
// become float32.
inline Dtype floatingResultType(Dtype dtype) { return isFloating(dtype) ? dtype : Dtype::float32; }

} // namespace tensor
