/*
 * Checks a reader that loads single tensors by name from a safetensors shard: the bytes, shapes
 * and dtypes it returns, and the error it raises when it cannot deliver. The tests write a small
 * shard to a temporary folder, open a reader on it and pass a hook that is told a byte count
 * before a read and may throw to refuse it. Missing tensors, short reads and failed opens raise
 * the reader's own error type, while a file that contradicts its header raises the header's error
 * type when the reader is constructed.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace ploven::qwen4ExpUncachedTensorReaderTests {

using hybridModelTest::safetensorsBytes;
using hybridModelTest::TemporaryFolder;
using hybridModelTest::writeText;
using Kind = Qwen4ExpUncachedTensorReaderError::Kind;

// "big": 1000 bytes at [64, 1064]; "bf": BF16 [2, 3] at [0, 12]; "none": [0, 0] of shape [0, 7].
struct Shard {
    TemporaryFolder folder;
    // Must stay declared after folder: members are initialized in declaration order, and this one
    // calls folder.path().
    std::filesystem::path path = folder.path() / "shard.safetensors";
    // The offsets count from the end of the header, not from the start of the file, so they index
    // the data string directly.
    std::string header = R"({"big":{"dtype":"U8","shape":[10,100],"data_offsets":[64,1064]},)"
                         R"("bf":{"dtype":"BF16","shape":[2,3],"data_offsets":[0,12]},)"
                         R"("none":{"dtype":"F32","shape":[0,7],"data_offsets":[0,0]}})";
    std::string data;

    explicit Shard(std::size_t cut = 0) {
        data.resize(1064);
        // The pattern repeats only after 256 bytes, so a read that starts a few bytes off does not
        // match. Bytes 12 to 63 belong to no tensor.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
        const std::uint16_t bf16[6] = {0x3f80, 0x4000, 0x4040, 0xbf80, 0x0000, 0x3f00};  // 1 2 3 -1 0 0.5
        std::memcpy(data.data(), bf16, sizeof bf16);
        writeText(path, safetensorsBytes(header, data.substr(0, data.size() - cut)));
    }
};

// The returned function keeps a pointer to this log, so the log must outlive it and must not move
// meanwhile.
struct HookLog {
    std::vector<std::uint64_t> calls;
    std::optional<std::uint64_t> refuseAbove;
    Qwen4ExpAllocationHook hook() {
        return [this](std::uint64_t bytes) {
            // Recorded before the check, so a refused request is in calls too.
            calls.push_back(bytes);
            if (refuseAbove && bytes > *refuseAbove) throw std::runtime_error("refused");
        };
    }
};

TEST(Qwen4ExpUncachedTensorReader, ReadsExactBytesAfterAnnouncingTwiceTheirSize) {
    const Shard shard;
    const Qwen4ExpUncachedTensorReader reader(shard.path);
    HookLog log;
    const tensor::Array big = reader.array("big", log.hook());
    EXPECT_EQ(log.calls, std::vector<std::uint64_t>{2000});
    EXPECT_EQ(big.dtype(), tensor::Dtype::uint8);
    EXPECT_EQ(big.shape(), (tensor::Shape{10, 100}));
    EXPECT_TRUE(big.isEvaluated());
    // Comparing from byte 64 shows that the tensor's own offset was applied, not just the start of
    // the data.
    EXPECT_EQ(std::memcmp(big.rawData(), shard.data.data() + 64, 1000), 0);

    const tensor::Array bf = reader.array("bf", log.hook());
    EXPECT_EQ(bf.dtype(), tensor::Dtype::bfloat16);
    EXPECT_EQ(bf.toVector<float>(), (std::vector<float>{1, 2, 3, -1, 0, 0.5f}));

    const tensor::Array none = reader.array("none", log.hook());
    EXPECT_EQ(none.shape(), (tensor::Shape{0, 7}));
    EXPECT_EQ(none.dtype(), tensor::Dtype::float32);
    // 24 is twice the 12 bytes of "bf" (6 values of 2 bytes); the read of "none" added no entry.
    EXPECT_EQ(log.calls, (std::vector<std::uint64_t>{2000, 24})) << "zero-length tensors are not announced";
}

TEST(Qwen4ExpUncachedTensorReader, RefusalsLeaveTheReaderUsable) {
    const Shard shard;
    const Qwen4ExpUncachedTensorReader reader(shard.path);
    HookLog log;
    // One below the 2000 announced for "big", so that read is refused while the 24 for "bf" pass.
    log.refuseAbove = 1999;
    EXPECT_THROW(reader.array("big", log.hook()), std::runtime_error);
    EXPECT_EQ(reader.array("bf", log.hook()).shape(), (tensor::Shape{2, 3}));

    // Drops the 2000 and 24 logged above, so the check below sees only the missing name, which
    // must fail before the hook is called.
    log.calls.clear();
    try {
        reader.array("absent", log.hook());
        // FAIL returns from the test rather than throwing, so the handler below does not swallow
        // it.
        FAIL();
    } catch (const Qwen4ExpUncachedTensorReaderError& error) {
        EXPECT_EQ(error, Qwen4ExpUncachedTensorReaderError::missingTensor("absent"));
        EXPECT_EQ(std::string(error.what()), "Tenseur absent du shard : absent.");
    }
    EXPECT_TRUE(log.calls.empty());
}

TEST(Qwen4ExpUncachedTensorReader, ShardCutShortIsAShortRead) {
    // The header is checked against the file's size, so cut the file after the header was written whole.
    const Shard shard;
    const Qwen4ExpUncachedTensorReader reader(shard.path);
    // "big" ends where the file ends, so losing 10 bytes leaves 990 of its 1000; "bf" sits at the
    // front and stays whole.
    std::filesystem::resize_file(shard.path, std::filesystem::file_size(shard.path) - 10);
    try {
        reader.array("big", {});
        FAIL();
    } catch (const Qwen4ExpUncachedTensorReaderError& error) {
        EXPECT_EQ(error, Qwen4ExpUncachedTensorReaderError::shortRead(shard.path, 1000, 990));
        EXPECT_EQ(std::string(error.what()),
                  "Lecture tronquée sur " + shard.path.string() + " : attendu 1000 octets, lu 990.");
    }
    EXPECT_EQ(reader.array("bf", {}).shape(), (tensor::Shape{2, 3}));
    // Opened again, the shorter file no longer holds its header's promise.
    EXPECT_THROW(Qwen4ExpUncachedTensorReader{shard.path}, Qwen4ExpSafetensorsHeaderError);
}

TEST(Qwen4ExpUncachedTensorReader, OpenFailuresCarryTheSystemError) {
    const TemporaryFolder folder;
    const auto missing = folder.path() / "absent.safetensors";
    try {
        Qwen4ExpUncachedTensorReader reader(missing);
        FAIL();
    } catch (const Qwen4ExpUncachedTensorReaderError& error) {
        EXPECT_EQ(error, Qwen4ExpUncachedTensorReaderError::cannotOpen(missing, ENOENT));
        EXPECT_EQ(std::string(error.what()), "Impossible d'ouvrir " + missing.string() + " sans cache (errno 2).");
    }
    // Five bytes cannot hold the 8-byte length that starts a safetensors file. The open itself
    // succeeds, so the error is the header's.
    writeText(folder.path() / "short.safetensors", "12345");
    try {
        Qwen4ExpUncachedTensorReader reader(folder.path() / "short.safetensors");
        FAIL();
    } catch (const Qwen4ExpSafetensorsHeaderError& error) {
        EXPECT_EQ(error.kind(), Qwen4ExpSafetensorsHeaderError::Kind::truncated);
    }
}

}  // namespace ploven::qwen4ExpUncachedTensorReaderTests
