/*
 * Exercises saving, loading and streamed writing of safetensors files in a temporary folder.
 * Loading parses the header at once but leaves tensor data for the first read, and it works in two
 * ways: mapping the file, or reading it when someone holds it open for writing. Several tests
 * force the second way with a held descriptor and then compare both, also after the file has been
 * cut short. The remaining tests check that the streaming writer produces the same bytes as a
 * whole save, and that malformed headers are refused at load.
 */
#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <unistd.h>

namespace tensor {
namespace safetensors_tests {
namespace {

// Gives each test an empty folder of its own, created before it and removed with its contents
// afterwards.
class SafetensorsTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = std::filesystem::temp_directory_path() / ("tensor-safetensors-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A file with the given header text and `dataBytes` zero bytes after it.
    std::filesystem::path write(const std::string& header, std::size_t dataBytes, std::uint64_t declaredLength) {
        // The name is fixed, so each call replaces the file of the call before; load one before
        // writing the next.
        const auto path = folder_ / "file.safetensors";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The header length comes first as eight bytes, lowest byte first: 258 is written as 02 01
        // and six zeros. It is the declared length, which may differ from the real one.
        for (int i = 0; i < 8; ++i) out.put(static_cast<char>((declaredLength >> (8 * i)) & 0xff));
        out << header << std::string(dataBytes, '\0');
        // The stream is closed, and so flushed, on return, before the caller can load the path.
        return path;
    }
    // Declares the header's true length; only the test of a wrong length needs the other overload.
    std::filesystem::path write(const std::string& header, std::size_t dataBytes) {
        return write(header, dataBytes, header.size());
    }

    // Holds the file open for writing while it lives: no lease can be had, so the loader reads the file instead
    // of mapping it.
    struct HeldForWriting {
        // Opened without truncation, so the contents stay as saved. The check is an EXPECT because
        // gtest's ASSERT macros return from the function and cannot be used in a constructor.
        explicit HeldForWriting(const std::filesystem::path& path) : fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
            EXPECT_GE(fd, 0);
        }
        ~HeldForWriting() { ::close(fd); }
        int fd;
    };

    std::filesystem::path folder_;
};

TEST_F(SafetensorsTests, RoundTripsEveryDtypeLazilyMappedOrRead) {
    // Tensors of one and two bytes first, so that later ones start off their element size in the mapping.
    std::map<std::string, Array> arrays;
    // Relies on the Dtype values running from 0 to dtypeCount - 1 without gaps, so a newly added
    // type is covered here by itself.
    for (int i = 0; i < dtypeCount; ++i) {
        const auto dtype = static_cast<Dtype>(i);
        // The transpose leaves the elements out of memory order, so saving must follow the logical
        // order 0, 3, 1, 4, 2, 5 and not copy the buffer as it lies.
        arrays.emplace(std::string(dtypeName(dtype)), astype(transpose(reshape(arange(6.0), {2, 3})), dtype));
    }
    // A tensor with a zero extent has no data bytes but must keep its shape.
    arrays.emplace("empty", zeros({0, 4}));
    const auto path = folder_ / "round.safetensors";
    saveSafetensors(path, arrays, {{"format", "mlx"}});
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "read");
        std::optional<HeldForWriting> writer;
        if (!mapped) writer.emplace(path);
        const SafetensorsContents loaded = loadSafetensors(path);
        // Mapping or reading is settled during the load, so the hold can end here although no
        // tensor data has been read yet.
        writer.reset();
        EXPECT_EQ(loaded.metadata.at("format"), "mlx");
        ASSERT_EQ(loaded.arrays.size(), arrays.size());
        for (const auto& [name, original] : arrays) {
            const Array& back = loaded.arrays.at(name);
            // Must come before toVector, which evaluates the array; the check after it confirms
            // that change.
            EXPECT_FALSE(back.isEvaluated()) << name;
            EXPECT_EQ(back.dtype(), original.dtype()) << name;
            EXPECT_EQ(back.shape(), original.shape()) << name;
            EXPECT_EQ(back.toVector<double>(), original.toVector<double>()) << name;
            EXPECT_TRUE(back.isEvaluated()) << name;
        }
    }
}

TEST_F(SafetensorsTests, ALargeMappedTensorOffItsAlignmentIsCopiedOutWhole) {
    // One byte first, so that the words after it start off their size: copied out in pieces over the pool.
    std::vector<std::uint32_t> words((std::size_t{5} << 18) + 3);
    // Multiplying by an odd number modulo 2^32 gives each index a different word, so a piece
    // copied to the wrong place cannot pass unnoticed.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const auto path = folder_ / "shifted.safetensors";
    saveSafetensors(path, {{"a", Array(std::vector<std::uint8_t>{7}, {1})},
                           {"b", Array(words, {static_cast<std::int64_t>(words.size())})}});
    const SafetensorsContents loaded = loadSafetensors(path);
    EXPECT_EQ(loaded.arrays.at("b").toVector<std::uint32_t>(), words);
    EXPECT_EQ(loaded.arrays.at("a").toVector<std::uint8_t>(), std::vector<std::uint8_t>{7});
}

TEST_F(SafetensorsTests, ACutFileLosesNothingMappedAndFailsTheReadOfWhatItLostOtherwise) {
    const auto path = folder_ / "kept.safetensors";
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "read");
        // Saved anew in each pass, because the pass before cut the file.
        saveSafetensors(path, {{"a", arange(4.0)}, {"b", arange(8.0)}});
        std::optional<HeldForWriting> writer;
        if (!mapped) writer.emplace(path);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Loads from a descriptor, with a name in place of a path. The test closes its descriptor
        // straight away, so later reads must not depend on it.
        const SafetensorsContents loaded = loadSafetensors(fd, "kept");
        ::close(fd); // the caller's descriptor is its own
        writer.reset();
        // Read before the cut, while "b" stays unread, so that only "b" meets the shortened file.
        EXPECT_EQ(loaded.arrays.at("a").toVector<double>(), (std::vector<double>{0, 1, 2, 3}));

        // The last tensor's bytes are gone by the time it is first read: never a fault of the process.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4);
        if (mapped) {
            EXPECT_EQ(loaded.arrays.at("b").toVector<double>(), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
        } else {
            // The load itself succeeded; the loss surfaces as an exception at the first read of
            // the tensor.
            EXPECT_THROW(loaded.arrays.at("b").toVector<double>(), SafetensorsError);
        }
    }
}

TEST_F(SafetensorsTests, LargeTensorsReadInPiecesOverThePoolKeepEveryByteAndFailWholeWhenCut) {
    // Sizes around the 2 MiB pieces, the first one odd so that later tensors start off the pieces' boundaries.
    std::map<std::string, Array> arrays;
    // The map orders names as text, and "t13", "t2097152", "t5242887" happen to sort by size too.
    // The 13 bytes therefore come first and the others start at data offsets 13 and 2,097,165.
    for (const std::int64_t bytes : {std::int64_t{13}, std::int64_t{2} << 20, (std::int64_t{5} << 20) + 7}) {
        std::vector<std::uint8_t> values(static_cast<std::size_t>(bytes));
        // With i * 131 alone the bytes would repeat every 256, making 2 MiB pieces identical; the
        // slow i / 4093 term breaks that, so swapped pieces are noticed.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 131 + i / 4093);
        arrays.emplace("t" + std::to_string(bytes), Array(values, {bytes}));
    }
    const auto path = folder_ / "large.safetensors";
    saveSafetensors(path, arrays);
    ThreadPool pool(4);
    // Held to the end of the test, so both loads below read the file and do not map it.
    const HeldForWriting writer(path);
    const SafetensorsContents loaded = loadSafetensors(path, pool);
    for (const auto& [name, original] : arrays) {
        EXPECT_EQ(loaded.arrays.at(name).toVector<std::uint8_t>(), original.toVector<std::uint8_t>()) << name;
    }

    // A second load is needed because the arrays of the first are already evaluated and would not
    // touch the file again.
    const SafetensorsContents cut = loadSafetensors(path, pool);
    // Takes 3 MiB from the last tensor's 5 MiB and 7 bytes, so its beginning can still be read
    // while its later pieces cannot.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - (std::uintmax_t{3} << 20));
    const Array& last = cut.arrays.at("t" + std::to_string((5 << 20) + 7));
    EXPECT_THROW(last.eval(), SafetensorsError);
    // A partly filled tensor must not count as evaluated, or a later read would return it as if it
    // were whole.
    EXPECT_FALSE(last.isEvaluated());
}

// Reads raw bytes without skipping whitespace. A file that cannot be opened gives an empty string,
// not an error.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SafetensorsTests, WriterTakesTensorsInAnyOrderAndWritesTheBytesOfTheWholeSetSaved) {
    const std::map<std::string, Array> arrays{{"a.weight", astype(reshape(arange(12.0), {3, 4}), Dtype::bfloat16)},
                                              {"b", transpose(reshape(arange(6.0), {2, 3}))},
                                              {"c", astype(arange(5.0), Dtype::uint32)}};
    saveSafetensors(folder_ / "whole.safetensors", arrays, {{"format", "mlx"}});
    std::map<std::string, SafetensorsLayout> layouts;
    // The header stands ahead of the data, so the writer needs each type and shape before the
    // first tensor arrives.
    for (const auto& [name, array] : arrays) layouts[name] = {array.dtype(), array.shape()};
    const auto path = folder_ / "streamed.safetensors";
    SafetensorsWriter writer(path, layouts, {{"format", "mlx"}});
    // Neither the map's order nor its reverse, so each tensor must be placed by its offset in the
    // layout and not appended.
    for (const char* name : {"c", "a.weight", "b"}) writer.write(name, arrays.at(name));
    EXPECT_FALSE(std::filesystem::exists(path)); // until finished
    writer.finish();
    // Comparing whole files covers the header and metadata as well as the tensor data.
    EXPECT_EQ(fileBytes(path), fileBytes(folder_ / "whole.safetensors"));
}

TEST_F(SafetensorsTests, WriterRefusesTensorsOutsideItsLayoutAndLeavesNoFileUnfinished) {
    const auto path = folder_ / "refused.safetensors";
    {
        // The inner scope ends the writer's life before the checks below, so they see what its
        // destructor leaves behind.
        SafetensorsWriter writer(path, {{"a", {Dtype::float32, {2, 2}}}, {"b", {Dtype::float32, {3}}}});
        EXPECT_THROW(writer.write("x", zeros({2, 2})), SafetensorsError);
        // Same number of elements, and so of bytes, as {2, 2}: the shape itself has to be
        // compared.
        EXPECT_THROW(writer.write("a", zeros({4})), SafetensorsError);
        EXPECT_THROW(writer.write("a", astype(zeros({2, 2}), Dtype::bfloat16)), SafetensorsError);
        // Accepted after the refusals above, so a refused write must not mark its tensor as
        // written.
        writer.write("a", zeros({2, 2}));
        EXPECT_THROW(writer.write("a", zeros({2, 2})), SafetensorsError);
        EXPECT_THROW(writer.finish(), SafetensorsError); // "b" never came
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));
}

TEST_F(SafetensorsTests, RefusesMalformedHeaders) {
    struct Case {
        const char* name;
        std::string header;
        std::size_t dataBytes;
    };
    // Two four-byte floats filling bytes 0 to 8. The braces are left off so that cases can place
    // the fields in one entry or repeat them in another.
    const std::string ok = R"("dtype":"F32","shape":[2],"data_offsets":[0,8])";
    // Several cases carry numbers that agree only after wrapping: 2^32 * 2^32 is 0 modulo 2^64 and
    // would match the empty range [0,0], and offsets 2^64 - 8 to 2^64 - 1 are 7 apart, just like
    // the shape. A zero extent does not excuse the others from the overflow check, wherever it
    // stands in the shape. Repeated keys are refused even when both values are the same.
    const Case cases[] = {
        {"not json", "{\"a\":", 8},
        {"not an object", "[1,2]", 8},
        {"unknown dtype", R"({"a":{"dtype":"F8_E4M3","shape":[2],"data_offsets":[0,2]}})", 8},
        {"negative extent", R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8},
        {"fractional extent", R"({"a":{"dtype":"F32","shape":[2.5],"data_offsets":[0,8]}})", 8},
        {"size mismatch", R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 12},
        {"reversed range", R"({"a":{"dtype":"U8","shape":[0],"data_offsets":[8,0]}})", 8},
        {"past the file", "{\"a\":{" + ok + "}}", 4},
        {"overlap", R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 12},
        {"duplicate name", "{\"a\":{" + ok + "},\"a\":{" + ok + "}}", 8},
        {"overflowing shape", R"({"a":{"dtype":"F64","shape":[4294967296,4294967296],"data_offsets":[0,0]}})", 8},
        {"zero extent first, others past int64",
         R"({"a":{"dtype":"U8","shape":[0,4611686018427387904,4611686018427387904],"data_offsets":[0,0]}})", 8},
        {"zero extent last, others past int64",
         R"({"a":{"dtype":"U8","shape":[4611686018427387904,4,0],"data_offsets":[0,0]}})", 8},
        {"extent past int64", R"({"a":{"dtype":"U8","shape":[0,9223372036854775808],"data_offsets":[0,0]}})", 8},
        {"offsets near 2^64",
         R"({"a":{"dtype":"U8","shape":[7],"data_offsets":[18446744073709551608,18446744073709551615]}})", 8},
        {"offset past 2^64", R"({"a":{"dtype":"U8","shape":[0],"data_offsets":[0,18446744073709551616]}})", 8},
        {"repeated shape", R"({"a":{"dtype":"F32","shape":[3],"shape":[2],"data_offsets":[0,8]}})", 8},
        {"repeated dtype", R"({"a":{"dtype":"F16","shape":[2],"dtype":"F32","data_offsets":[0,8]}})", 8},
        {"repeated offsets", R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8],"data_offsets":[0,8]}})", 8},
        {"repeated key in the second entry", "{\"a\":{" + ok + R"(},"b":{"dtype":"F32","shape":[0],"shape":[0],"data_offsets":[8,8]}})", 8},
        {"repeated metadata key", R"({"__metadata__":{"k":"x","k":"y"}})", 0},
        {"too deep", R"({"a":{"dtype":"F32","shape":[[[2]]],"data_offsets":[0,8]}})", 8},
        {"missing offsets", R"({"a":{"dtype":"F32","shape":[2]}})", 8},
        {"metadata not text", R"({"__metadata__":{"k":1}})", 0},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(loadSafetensors(write(c.header, c.dataBytes)), SafetensorsError) << c.name;
    }
    // The file is 10 bytes long but declares a header of 2^40, so the length must be checked
    // against the file's size.
    EXPECT_THROW(loadSafetensors(write("{}", 0, 1ull << 40)), SafetensorsError) << "length past the file";
    EXPECT_THROW(loadSafetensors(folder_ / "missing"), SafetensorsError);
    // The shared fragment loads when well formed, so the refusals above come from each case's
    // defect and not from how the files are built.
    EXPECT_NO_THROW(loadSafetensors(write("{\"a\":{" + ok + "}}", 8)));
}

} // namespace
} // namespace safetensors_tests
} // namespace tensor
