/*
 * Answers questions about element types from one table and works out the common type of two
 * operands. Size, kind and name lookups index the table by enum value; the lookup by name scans
 * it. promoteTypes() settles equal types first, then bool, floats and integers of one signedness,
 * and each step relies on the earlier ones having returned.
 */
#include "Libraries/Tensor/Dtype.hpp"

#include <algorithm>
#include <array>

namespace tensor {
namespace {

struct DtypeInfo {
    Dtype dtype;
    std::string_view name;
    std::size_t size;
    DtypeKind kind;
};

// Rows must stand in enum order, since info() indexes by the enum's value and does not compare the
// dtype field. Two swapped rows would trade their sizes, kinds and names.
constexpr std::array<DtypeInfo, dtypeCount> infos{{
    {Dtype::bool_, "bool", 1, DtypeKind::boolean},
    {Dtype::uint8, "uint8", 1, DtypeKind::unsignedInteger},
    {Dtype::uint16, "uint16", 2, DtypeKind::unsignedInteger},
    {Dtype::uint32, "uint32", 4, DtypeKind::unsignedInteger},
    {Dtype::uint64, "uint64", 8, DtypeKind::unsignedInteger},
    {Dtype::int8, "int8", 1, DtypeKind::signedInteger},
    {Dtype::int16, "int16", 2, DtypeKind::signedInteger},
    {Dtype::int32, "int32", 4, DtypeKind::signedInteger},
    {Dtype::int64, "int64", 8, DtypeKind::signedInteger},
    {Dtype::float16, "float16", 2, DtypeKind::floating},
    {Dtype::bfloat16, "bfloat16", 2, DtypeKind::floating},
    {Dtype::float32, "float32", 4, DtypeKind::floating},
    {Dtype::float64, "float64", 8, DtypeKind::floating},
}};

const DtypeInfo& info(Dtype dtype) { return infos[static_cast<std::size_t>(dtype)]; }

Dtype signedOfSize(std::size_t size) {
    switch (size) {
    case 1: return Dtype::int8;
    case 2: return Dtype::int16;
    case 4: return Dtype::int32;
    default: return Dtype::int64;
    }
}

} // namespace

std::size_t sizeOf(Dtype dtype) { return info(dtype).size; }
DtypeKind kindOf(Dtype dtype) { return info(dtype).kind; }
std::string_view dtypeName(Dtype dtype) { return info(dtype).name; }

std::optional<Dtype> dtypeFromName(std::string_view name) {
    for (const DtypeInfo& entry : infos) {
        if (entry.name == name) {
            return entry.dtype;
        }
    }
    return std::nullopt;
}

Dtype promoteTypes(Dtype a, Dtype b) {
    if (a == b) {
        return a;
    }
    const DtypeKind ka = kindOf(a);
    const DtypeKind kb = kindOf(b);
    if (ka == DtypeKind::boolean) {
        return b;
    }
    if (kb == DtypeKind::boolean) {
        return a;
    }
    if (ka == DtypeKind::floating && kb == DtypeKind::floating) {
        // Both types take 2 bytes, so the size comparison below would return whichever operand
        // came first, and neither type holds every value of the other.
        if ((a == Dtype::float16 && b == Dtype::bfloat16) || (a == Dtype::bfloat16 && b == Dtype::float16)) {
            return Dtype::float32;
        }
        return sizeOf(a) >= sizeOf(b) ? a : b;
    }
    // The float wins whatever the integer's width: int64 with float16 gives float16.
    if (ka == DtypeKind::floating) {
        return a;
    }
    if (kb == DtypeKind::floating) {
        return b;
    }
    if (ka == kb) {
        return sizeOf(a) >= sizeOf(b) ? a : b;
    }
    // Doubling the unsigned size finds a wide enough signed type: uint8 with int8 gives int16,
    // uint32 with int8 gives int64, and uint8 with int32 stays int32. uint64 has to return first,
    // because 16 bytes would land on the int64 default of signedOfSize().
    const Dtype unsignedType = ka == DtypeKind::unsignedInteger ? a : b;
    const Dtype signedType = ka == DtypeKind::unsignedInteger ? b : a;
    if (unsignedType == Dtype::uint64) {
        return Dtype::float32;
    }
    // The signed result must hold every value of the unsigned operand.
    return signedOfSize(std::max(sizeOf(unsignedType) * 2, sizeOf(signedType)));
}

} // namespace tensor
