/*
 * Feeds small handmade files to the safetensors header reader and checks which are accepted and
 * which kind of error the others raise. A common helper writes the bytes to a temporary file,
 * reads them by path and by open descriptor, and requires the same outcome from both. The tests go
 * from the framing, which is an 8-byte length before the JSON, to single tensor entries, then to
 * the relations between byte ranges and the data section. Accepted headers are handed back where a
 * test needs to look inside.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSafetensorsHeader.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ploven::qwen4ExpSafetensorsHeaderTests {

using hybridModelTest::safetensorsBytes;
using hybridModelTest::TemporaryFolder;
using hybridModelTest::writeText;
using Kind = Qwen4ExpSafetensorsHeaderError::Kind;

// Reads the file through both readers, which must agree; returns the failure kind or nothing.
std::optional<Kind> failure(const std::string& bytes, Qwen4ExpSafetensorsHeader* header = nullptr) {
    // The folder must outlive both reads, since the path and the descriptor refer to a file in it.
    TemporaryFolder folder;
    const auto path = folder.path() / "shard.safetensors";
    writeText(path, bytes);
    std::optional<Kind> byURL;
    try {
        const Qwen4ExpSafetensorsHeader read = Qwen4ExpSafetensorsHeader::read(path);
        // The caller's header is written only when the read by path succeeds; on failure it keeps
        // its earlier content.
        if (header) *header = read;
    } catch (const Qwen4ExpSafetensorsHeaderError& error) {
        EXPECT_EQ(error.location(), path);
        byURL = error.kind();
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::optional<Kind> byDescriptor;
    try {
        // The path is passed along with the descriptor although the file is already open. The
        // result is dropped because only the kind of failure is compared.
        Qwen4ExpSafetensorsHeader::read(fd, path);
    } catch (const Qwen4ExpSafetensorsHeaderError& error) {
        byDescriptor = error.kind();
    }
    // The descriptor's position is neither used nor moved.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "the descriptor stays open";
    ::close(fd);
    EXPECT_EQ(byURL, byDescriptor);
    return byURL;
}

std::string tensor(const std::string& dtype, const std::string& shape, const std::string& offsets) {
    // Builds a header with one tensor named t. Shape and offsets are pasted in as raw JSON, which
    // lets the cases use wrong types, negative numbers and wrong counts.
    return R"({"t":{"dtype":")" + dtype + R"(","shape":)" + shape + R"(,"data_offsets":)" + offsets + "}}";
}

TEST(Qwen4ExpSafetensorsHeader, FramingFaultsAreTruncatedOrInvalid) {
    // Five bytes cannot hold the 8-byte length, and this is the case reported as truncated.
    EXPECT_EQ(failure("12345"), Kind::truncated);
    EXPECT_EQ(failure(std::string(8, '\0')), Kind::invalidJSON);
    // The length says 1 but the file ends right after it. A body that runs past the end counts as
    // invalid JSON, not as truncation.
    EXPECT_EQ(failure(std::string("\x01") + std::string(7, '\0')), Kind::invalidJSON);
    // A length past 128 MiB is refused before anything that large is read.
    std::string huge(16, ' ');
    // The length is little-endian: byte 3 gives 0x08000000, which is 128 MiB, and byte 0 adds 1,
    // so this is the smallest length over the limit.
    huge[0] = 0x01;
    huge[3] = 0x08;
    EXPECT_EQ(failure(huge), Kind::invalidJSON);
    EXPECT_EQ(failure(safetensorsBytes("[1,2]")), Kind::invalidJSON);
    EXPECT_EQ(failure(safetensorsBytes("{\"t\":")), Kind::invalidJSON);

    Qwen4ExpSafetensorsHeader header;
    const std::string metadataOnly = R"( {"__metadata__":{"format":"pt"}} )";
    EXPECT_EQ(failure(safetensorsBytes(metadataOnly), &header), std::nullopt);
    EXPECT_TRUE(header.tensors.empty());
    // The data section starts after the length and the whole JSON text, including the spaces
    // around the object.
    EXPECT_EQ(header.dataSectionStart, 8 + metadataOnly.size());
}

TEST(Qwen4ExpSafetensorsHeader, LengthAtTheCeilingIsAccepted) {
    // An opening brace, spaces and a closing brace form a valid empty object of exactly the
    // permitted size.
    std::string text(Qwen4ExpSafetensorsHeader::maximumHeaderBytes, ' ');
    text[0] = '{';
    text.back() = '}';
    EXPECT_EQ(failure(safetensorsBytes(text)), std::nullopt);
    // The extra space keeps the JSON valid, so only the size can cause the refusal.
    text.push_back(' ');
    EXPECT_EQ(failure(safetensorsBytes(text)), Kind::invalidJSON);
}

TEST(Qwen4ExpSafetensorsHeader, EveryTensorEntryIsChecked) {
    // With 64 data bytes, the U8 entry of 64 elements just fits, while the one of 65 agrees with
    // its own offsets but leaves the section.
    const std::string data(64, 'x');
    // An entry passes when its offsets span exactly the extents' product times the element width:
    // F32 [2,3] needs 6 * 4 = 24 bytes. An empty shape is a scalar of one element, so F32 needs 4
    // bytes there, and a zero extent needs none.
    const std::vector<std::pair<std::string, std::optional<Kind>>> cases{
        {tensor("F32", "[2,3]", "[0,24]"), std::nullopt},
        {tensor("F8_E4M3", "[2]", "[0,2]"), Kind::invalidJSON},
        {tensor("f16", "[2]", "[0,4]"), Kind::invalidJSON},
        {tensor("F32", "[2,-1]", "[0,0]"), Kind::invalidJSON},
        {tensor("F32", "[2.5]", "[0,10]"), Kind::invalidJSON},
        {tensor("F32", "[\"2\"]", "[0,8]"), Kind::invalidJSON},
        {tensor("F32", "[true]", "[0,4]"), Kind::invalidJSON},
        {tensor("F32", "[9223372036854775808]", "[0,0]"), Kind::invalidJSON},
        {tensor("F32", "[]", "[0,4]"), std::nullopt},
        {tensor("F32", "[]", "[0,8]"), Kind::invalidJSON},
        {tensor("F32", "[1]", "[0,4,8]"), Kind::invalidJSON},
        {tensor("F32", "[1]", "[10,4]"), Kind::invalidJSON},
        {tensor("F32", "[0,7]", "[0,0]"), std::nullopt},
        {tensor("BF16", "[2,3]", "[0,12]"), std::nullopt},
        {tensor("BF16", "[2,3]", "[0,11]"), Kind::invalidJSON},
        {tensor("BF16", "[2,3]", "[0,13]"), Kind::invalidJSON},
        {tensor("U8", "[64]", "[0,64]"), std::nullopt},
        {tensor("U8", "[65]", "[0,65]"), Kind::invalidJSON},
        // Dimensions whose byte product leaves 64 bits.
        {tensor("U8", "[4294967296,4294967296]", "[0,0]"), Kind::invalidJSON},
        // No bytes, but no array either: the other extents' product leaves 63 bits.
        {tensor("U8", "[3,0,9223372036854775807]", "[0,0]"), Kind::invalidJSON},
        {tensor("U8", "[0,9223372036854775807]", "[0,0]"), std::nullopt},
        {R"({"t":{"shape":[1],"data_offsets":[0,4]}})", Kind::invalidJSON},
        {R"({"t":[1]})", Kind::invalidJSON},
    };
    for (const auto& [header, expected] : cases) EXPECT_EQ(failure(safetensorsBytes(header, data)), expected) << header;
}

TEST(Qwen4ExpSafetensorsHeader, OverlappingRangesAreRefusedAndGapsAllowed) {
    const auto two = [](const std::string& a, const std::string& b) {
        return safetensorsBytes(R"({"a":{"dtype":"U8","shape":[16],"data_offsets":)" + a +
                                    R"(},"b":{"dtype":"U8","shape":[16],"data_offsets":)" + b + "}}",
                                std::string(48, 'x'));
    };
    // Bytes 8 to 16 would belong to both tensors.
    EXPECT_EQ(failure(two("[0,16]", "[8,24]")), Kind::invalidJSON);
    // Ranges that only touch are allowed, and they need not follow the order of the names: b lies
    // before a here.
    EXPECT_EQ(failure(two("[16,32]", "[0,16]")), std::nullopt);
    // Bytes 16 to 32 belong to no tensor, which is accepted.
    EXPECT_EQ(failure(two("[0,16]", "[32,48]")), std::nullopt);
    EXPECT_EQ(failure(two("[0,16]", "[0,16]")), Kind::invalidJSON);
}

TEST(Qwen4ExpSafetensorsHeader, RangesAreBoundedByTheDataSection) {
    // The end offset is exclusive, so the range ending at 100 needs 100 data bytes; 99 is one too
    // few.
    const std::string header = tensor("U8", "[16]", "[84,100]");
    EXPECT_EQ(failure(safetensorsBytes(header, std::string(99, 'x'))), Kind::invalidJSON);
    Qwen4ExpSafetensorsHeader read;
    EXPECT_EQ(failure(safetensorsBytes(header, std::string(100, 'x')), &read), std::nullopt);
    const std::uint64_t start = 8 + header.size();
    // Offsets in the header count from the data section, while absoluteRange counts from the start
    // of the file. A name that is not in the header gives nothing.
    EXPECT_EQ(read.absoluteRange("t"), (std::pair<std::uint64_t, std::uint64_t>{start + 84, start + 100}));
    EXPECT_EQ(read.absoluteRange("u"), std::nullopt);
    EXPECT_EQ(read.tensors.at("t"),
              (Qwen4ExpSafetensorsTensorDescriptor{Qwen4ExpSafetensorsDType::uint8, {16}, {84, 100}}));
    EXPECT_EQ(read.tensors.at("t").byteCount(), 16);
}

TEST(Qwen4ExpSafetensorsHeader, DTypeCodesAreExact) {
    // The loop casts integers and stops at boolean, so a type added after that enumerator would
    // escape this round trip.
    for (int i = 0; i <= static_cast<int>(Qwen4ExpSafetensorsDType::boolean); ++i) {
        const auto dtype = static_cast<Qwen4ExpSafetensorsDType>(i);
        EXPECT_EQ(qwen4ExpSafetensorsDTypeFromCode(qwen4ExpSafetensorsDTypeCode(dtype)), dtype);
    }
    // Codes are case-sensitive, so the lowercase spelling is not recognised.
    EXPECT_EQ(qwen4ExpSafetensorsDTypeFromCode("bool"), std::nullopt);
    EXPECT_EQ(qwen4ExpSafetensorsByteWidth(Qwen4ExpSafetensorsDType::float64), 8u);
}

}  // namespace ploven::qwen4ExpSafetensorsHeaderTests
