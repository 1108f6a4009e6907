/*
 * Reads a safetensors header and turns its JSON into checked tensor descriptors. Both read()
 * overloads end in parse(), which gets its bytes through a callback that throws on a short read.
 * parse() bounds the length prefix, decodes the JSON, has descriptorOf() check each entry on its
 * own, and last compares the byte ranges with one another. A single bad entry makes the whole
 * header invalid, so a caller never gets a partial result.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSafetensorsHeader.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPositionalRead.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

namespace ploven {

namespace {

// One row per dtype: its code in the header and its bytes per element.
struct DTypeInfo {
    std::string_view code;
    std::uint64_t width;
};

// Indexed by the enum's value, so the rows must stay in the order of Qwen4ExpSafetensorsDType; a
// new dtype goes to the same place in both.
constexpr std::array<DTypeInfo, 13> dtypeInfo{{{"U8", 1},
                                               {"I8", 1},
                                               {"I16", 2},
                                               {"U16", 2},
                                               {"I32", 4},
                                               {"U32", 4},
                                               {"I64", 8},
                                               {"U64", 8},
                                               {"F16", 2},
                                               {"BF16", 2},
                                               {"F32", 4},
                                               {"F64", 8},
                                               {"BOOL", 1}}};

// The first value that no longer fits std::int64_t, used as an exclusive bound for extents and
// byte counts.
constexpr std::uint64_t below63 = std::uint64_t{1} << 63;

using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t count)>;

// A JSON number that is a whole number from 0 to 2^64 − 1; true, false and text are not.
std::optional<std::uint64_t> wholeNumber(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signedValue = value.get<std::int64_t>();
        if (signedValue < 0) return std::nullopt;
        return static_cast<std::uint64_t>(signedValue);
    }
    if (value.is_number_float()) {
        // Floats count when they are whole, so 1e3 is read as 1000 and 1.5 is refused. The negated
        // comparison also refuses NaN, and the range test must come before the cast, which is
        // undefined for values outside the target type.
        const double number = value.get<double>();
        // 2^64 is the first double past the range.
        if (!(number >= 0) || number >= 18446744073709551616.0 ||
            number != static_cast<double>(static_cast<std::uint64_t>(number))) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

// `invalid` must throw: the lines after each check dereference what it tested.
Qwen4ExpSafetensorsTensorDescriptor descriptorOf(const Json& entry, std::uint64_t dataLength,
                                                 const std::function<void()>& invalid) {
    if (!entry.is_object()) invalid();
    const auto dtypeValue = entry.find("dtype");
    if (dtypeValue == entry.end() || !dtypeValue->is_string()) invalid();
    const auto dtype = qwen4ExpSafetensorsDTypeFromCode(dtypeValue->get_ref<const std::string&>());
    if (!dtype) invalid();

    const auto shapeValue = entry.find("shape");
    if (shapeValue == entry.end() || !shapeValue->is_array()) invalid();
    std::vector<std::int64_t> shape;
    // Starts at the element width and is multiplied by each extent: F32 with shape [2, 3] goes 4,
    // 8, 24, so its offsets must span 24 bytes. An empty shape is a scalar and keeps the width
    // alone.
    std::uint64_t bytes = qwen4ExpSafetensorsByteWidth(*dtype);
    // An empty tensor's other extents must still make an array: their product has to fit 63 bits.
    std::int64_t nonZeroExtents = 1;
    for (const Json& dimension : *shapeValue) {
        const std::optional<std::uint64_t> extent = wholeNumber(dimension);
        if (!extent || *extent >= below63) invalid();
        const std::optional<std::uint64_t> product = checkedMultiply(bytes, *extent);
        // A zero extent is left out of this product, since it would hide the others: [2^40, 2^40,
        // 0] has 0 bytes but is refused, as 2^80 does not fit.
        const std::optional<std::int64_t> nonZero =
            *extent == 0 ? nonZeroExtents : checkedMultiply(nonZeroExtents, static_cast<std::int64_t>(*extent));
        if (!product || !nonZero) invalid();
        bytes = *product;
        nonZeroExtents = *nonZero;
        shape.push_back(static_cast<std::int64_t>(*extent));
    }

    const auto offsets = entry.find("data_offsets");
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) invalid();
    const std::optional<std::uint64_t> start = wholeNumber((*offsets)[0]);
    const std::optional<std::uint64_t> end = wholeNumber((*offsets)[1]);
    // start ≤ end is tested before the subtraction, which would otherwise wrap around.
    if (!start || !end || *start > *end || *end > dataLength || *end - *start >= below63) invalid();
    if (bytes != *end - *start) invalid();
    return {*dtype, std::move(shape), {*start, *end}};
}

Qwen4ExpSafetensorsHeader parse(const std::filesystem::path& url, std::uint64_t fileSize, const ReadAt& readAt) {
    const auto invalid = [&] { throw Qwen4ExpSafetensorsHeaderError::invalidJSON(url); };
    const std::string prefix = readAt(0, 8);
    std::uint64_t length = 0;
    // Goes from the last byte to the first, as the lowest byte is stored first: bytes 10 01
    // followed by six zeros (hex) give 0x0110, or 272. This works on hosts of either byte order.
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(prefix[static_cast<std::size_t>(i)]);
    // The order matters: fileSize − 8 is formed only once the file is known to have 8 bytes, and
    // the bounds hold before the text is allocated.
    if (fileSize < 8 || length < 1 || length > Qwen4ExpSafetensorsHeader::maximumHeaderBytes || length > fileSize - 8) {
        invalid();
    }
    const std::string text = readAt(8, static_cast<std::size_t>(length));
    Json header;
    try {
        header = parseJSON(text);
    } catch (const JSONDecodingError&) {
        invalid();
    }
    if (!header.is_object()) invalid();

    // What is left after prefix and JSON; the offsets of each tensor are checked against it.
    const std::uint64_t dataLength = fileSize - 8 - length;
    Qwen4ExpSafetensorsHeader result;
    result.dataSectionStart = 8 + length;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") continue;
        result.tensors.insert_or_assign(name, descriptorOf(entry, dataLength, invalid));
    }

    // Empty tensors occupy no bytes, so they cannot overlap anything and are left out.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& [name, descriptor] : result.tensors) {
        if (descriptor.dataOffsets.first < descriptor.dataOffsets.second) ranges.push_back(descriptor.dataOffsets);
    }
    std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint64_t previousEnd = 0;
    for (const auto& [start, end] : ranges) {
        // Ranges may touch or leave gaps but not overlap: 0–24 then 24–32 passes, 0–24 then 16–32
        // does not.
        if (start < previousEnd) invalid();
        previousEnd = end;
    }
    return result;
}

}  // namespace

std::string_view qwen4ExpSafetensorsDTypeCode(Qwen4ExpSafetensorsDType dtype) {
    return dtypeInfo[static_cast<std::size_t>(dtype)].code;
}

// Compares exactly, case included: "f32" gives nothing.
std::optional<Qwen4ExpSafetensorsDType> qwen4ExpSafetensorsDTypeFromCode(std::string_view code) {
    for (std::size_t i = 0; i < dtypeInfo.size(); ++i) {
        if (dtypeInfo[i].code == code) return static_cast<Qwen4ExpSafetensorsDType>(i);
    }
    return std::nullopt;
}

std::uint64_t qwen4ExpSafetensorsByteWidth(Qwen4ExpSafetensorsDType dtype) {
    return dtypeInfo[static_cast<std::size_t>(dtype)].width;
}

// The product cannot overflow for a descriptor made by parse(), which has already checked that the
// non-zero extents multiply to less than 2^63.
std::int64_t Qwen4ExpSafetensorsTensorDescriptor::elementCount() const {
    std::int64_t count = 1;
    for (const std::int64_t extent : shape) count *= extent;
    return count;
}

Qwen4ExpSafetensorsHeaderError Qwen4ExpSafetensorsHeaderError::truncated(const std::filesystem::path& location) {
    return {Kind::truncated, "En-tête safetensors tronqué : " + location.string(), location};
}

Qwen4ExpSafetensorsHeaderError Qwen4ExpSafetensorsHeaderError::invalidJSON(const std::filesystem::path& location) {
    return {Kind::invalidJSON, "En-tête safetensors invalide : " + location.string(), location};
}

Qwen4ExpSafetensorsHeader Qwen4ExpSafetensorsHeader::read(const std::filesystem::path& url) {
    const FileDescriptor file(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw std::system_error(errno, std::generic_category(), url.string());
    return read(file.get(), url);
}

// The size is taken once, and the checks in parse() rest on it. A file that shrinks afterwards
// shows up as a short read and is reported as truncated.
Qwen4ExpSafetensorsHeader Qwen4ExpSafetensorsHeader::read(int fileDescriptor, const std::filesystem::path& url) {
    struct stat status {};
    if (::fstat(fileDescriptor, &status) != 0 || status.st_size < 8)
        throw Qwen4ExpSafetensorsHeaderError::truncated(url);
    const auto readAt = [&](std::uint64_t offset, std::size_t count) {
        std::string bytes(count, '\0');
        if (qwen4ExpReadFully(fileDescriptor, bytes.data(), count, offset) != count)
            throw Qwen4ExpSafetensorsHeaderError::truncated(url);
        return bytes;
    };
    return parse(url, static_cast<std::uint64_t>(status.st_size), readAt);
}

// The sums cannot wrap for a header made by read(), as each end lies within the file's size.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Qwen4ExpSafetensorsHeader::absoluteRange(
    const std::string& name) const {
    const auto found = tensors.find(name);
    if (found == tensors.end()) return std::nullopt;
    return std::pair{dataSectionStart + found->second.dataOffsets.first,
                     dataSectionStart + found->second.dataOffsets.second};
}

}  // namespace ploven
