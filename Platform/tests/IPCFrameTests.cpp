/*
 * Checks the byte layout of frames in memory, without a socket. Frames are built by the make
 * functions, encoded with a length prefix, and either compared byte by byte or stripped of the
 * prefix and decoded again. Malformed bodies must give an empty result, while encoding a frame
 * that is too large must throw.
 */
#include "Platform/IPC/IPCFrame.hpp"
#include "Platform/tests/IPCTestSupport.hpp"

#include <gtest/gtest.h>

#include <span>

namespace platform {
namespace {

using testing::bytes;

// decodeBody() expects a body without its length prefix, so the prefix is cut off here.
IPCBytes bodyOf(const IPCFrame& frame) {
    const IPCBytes encoded = frame.encoded();
    return IPCBytes(encoded.begin() + IPCFrame::lengthPrefixSize, encoded.end());
}

TEST(IPCFrameTests, EveryKindRoundTripsThroughItsEncoding) {
    // Covers the edges of the fields: the largest call id, an empty method, a payload with a zero
    // byte inside, empty strings and a negative code.
    const std::vector<IPCFrame> frames{
        IPCFrame::makeCall(1, "send", bytes("{\"kind\":\"negotiate\"}")),
        IPCFrame::makeCall(0xFFFF'FFFF'FFFF'FFFFull, "", {}),
        IPCFrame::makeReply(7, bytes(std::string("\0\1\2", 3))),
        IPCFrame::makeReply(8, {}),
        IPCFrame::makeFailure(9, IPCError("PLOVENCore.RuntimeContractError", 7, "The operation failed.")),
        IPCFrame::makeFailure(10, IPCError("", -5, "")),
    };
    for (const IPCFrame& frame : frames) {
        const IPCBytes encoded = frame.encoded();
        const std::span<const std::uint8_t, IPCFrame::lengthPrefixSize> prefix(encoded.data(),
                                                                                IPCFrame::lengthPrefixSize);
        EXPECT_EQ(IPCFrame::bodyLength(prefix), encoded.size() - IPCFrame::lengthPrefixSize);
        EXPECT_EQ(IPCFrame::decodeBody(bodyOf(frame)), frame) << "call id " << frame.callID;
    }
}

TEST(IPCFrameTests, TheLengthPrefixAndIntegersAreBigEndian) {
    const IPCBytes encoded = IPCFrame::makeReply(0x0102030405060708ull, bytes("ab")).encoded();
    // The prefix counts what follows it and not itself: 1 byte of kind, 8 of call id and 2 of
    // payload make 11.
    const IPCBytes expected{0, 0, 0, 11, 2, 1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b'};
    EXPECT_EQ(encoded, expected);
}

TEST(IPCFrameTests, MalformedBodiesDoNotDecode) {
    const IPCBytes call = bodyOf(IPCFrame::makeCall(1, "echo", bytes("x")));
    const IPCBytes failure = bodyOf(IPCFrame::makeFailure(1, IPCError("d", 1, "text")));
    IPCBytes unknownKind = call;
    unknownKind[0] = 4;
    IPCBytes zeroKind = call;
    zeroKind[0] = 0;
    IPCBytes methodPastEnd = call;
    // The kind is at 0, the call id at 1 to 8 and the method length at 9 and 10. It now claims 255
    // bytes where 5 remain.
    methodPastEnd[10] = 0xFF;  // method length's low byte
    IPCBytes failureWithTrailingByte = failure;
    failureWithTrailingByte.push_back(0);
    const IPCBytes truncatedFailure(failure.begin(), failure.end() - 1);

    const std::vector<std::pair<const char*, IPCBytes>> cases{
        {"empty", {}},
        {"kind only", {2}},
        {"call id cut short", {2, 0, 0, 0}},
        {"unknown kind", unknownKind},
        {"kind zero", zeroKind},
        {"method longer than the body", methodPastEnd},
        {"failure with a trailing byte", failureWithTrailingByte},
        {"failure cut short", truncatedFailure},
    };
    for (const auto& [name, body] : cases) EXPECT_FALSE(IPCFrame::decodeBody(body).has_value()) << name;
}

TEST(IPCFrameTests, AFrameOverTheLimitIsRefusedWhenEncoded) {
    // Kind and call id take 9 bytes, so this body is 9 + limit - 8, one over.
    const IPCFrame tooLarge = IPCFrame::makeReply(1, IPCBytes(IPCFrame::maximumBodyLength - 8, 0));
    try {
        (void)tooLarge.encoded();
        FAIL() << "encoded a frame over the limit";
    } catch (const IPCError& error) {
        EXPECT_TRUE(error.is(IPCError::ConnectionCode::messageTooLarge));
    }
    // Exactly at the limit: kind, call id and payload fill it.
    EXPECT_NO_THROW((void)IPCFrame::makeReply(1, IPCBytes(IPCFrame::maximumBodyLength - 9, 0)).encoded());
}

}  // namespace
}  // namespace platform
