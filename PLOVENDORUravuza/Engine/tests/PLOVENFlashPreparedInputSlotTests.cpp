#include "PLOVENDORUravuza/Flash/PLOVENFlashCancellation.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENFlashPreparedInputSlot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ploven::preparedInputSlotTests {

using Slot = PLOVENFlashPreparedInputSlot<int>;
constexpr std::uint64_t limit = std::uint64_t{1} << 30;

PLOVENFlashPreparedInputKey key(const UUID& requestID) {
    return {requestID, UUID::random(), "model", "0123", {}, std::nullopt, std::nullopt, "fingerprint"};
}

std::unique_ptr<Slot> hourSlot() { return std::make_unique<Slot>(limit, std::chrono::hours(1)); }

TEST(PLOVENFlashPreparedInputSlot, ValueReturnedOnceForTheWholeKey) {
    const auto slot = hourSlot();
    const auto measured = key(UUID::random());
    slot->store(7, 100, slot->begin(measured));
    EXPECT_EQ(slot->take(measured), 7);
    EXPECT_EQ(slot->take(measured), std::nullopt);
    EXPECT_FALSE(slot->holdsEntry());
}

TEST(PLOVENFlashPreparedInputSlot, AnyChangedFieldOfThePendingRequestEmptiesTheSlot) {
    const std::vector<std::function<void(PLOVENFlashPreparedInputKey&)>> changes{
        [](auto& k) { k.thinking = false; },  // absent and false differ
        [](auto& k) { k.sessionID = UUID::random(); },
        [](auto& k) { k.fingerprint += "x"; },
        [](auto& k) { k.revision = "4567"; },
    };
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const auto slot = hourSlot();
        const auto measured = key(UUID::random());
        slot->store(1, 1, slot->begin(measured));
        auto asked = measured;
        changes[index](asked);
        EXPECT_EQ(slot->take(asked), std::nullopt) << index;
        EXPECT_EQ(slot->take(measured), std::nullopt) << index;
    }
}

TEST(PLOVENFlashPreparedInputSlot, TakeForAnotherRequestLeavesTheValue) {
    const auto slot = hourSlot();
    const auto measured = key(UUID::random());
    slot->store(3, 1, slot->begin(measured));
    EXPECT_EQ(slot->take(key(UUID::random())), std::nullopt);
    EXPECT_EQ(slot->take(measured), 3);
}

TEST(PLOVENFlashPreparedInputSlot, ChargeAboveTheLimitIsNotKept) {
    for (const auto& [bytes, kept] : {std::pair{limit, true}, std::pair{limit + 1, false}}) {
        const auto slot = hourSlot();
        const auto measured = key(UUID::random());
        slot->store(5, bytes, slot->begin(measured));
        EXPECT_EQ(slot->holdsEntry(), kept);
        EXPECT_EQ(slot->take(measured).has_value(), kept);
    }
}

TEST(PLOVENFlashPreparedInputSlot, ExpiredValueIsNotReturned) {
    Slot slot(limit, std::chrono::steady_clock::duration::zero());
    const auto measured = key(UUID::random());
    slot.store(5, 1, slot.begin(measured));
    EXPECT_EQ(slot.take(measured), std::nullopt);
}

TEST(PLOVENFlashPreparedInputSlot, DestructionWaitsForAnExpiryInProgress) {
    // A value whose destruction, by the expiry, takes a while.
    std::atomic<bool> expiring{false};
    std::atomic<bool> expired{false};
    using Value = std::shared_ptr<int>;
    auto slot = std::make_unique<PLOVENFlashPreparedInputSlot<Value>>(limit, std::chrono::milliseconds(1));
    Value value(new int(0), [&](int* stored) {
        expiring = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        delete stored;
        expired = true;
    });
    slot->store(std::move(value), 1, slot->begin(key(UUID::random())));
    while (!expiring) std::this_thread::yield();
    slot.reset();
    EXPECT_TRUE(expired) << "the slot's timer still ran after the slot was gone";
}

TEST(PLOVENFlashPreparedInputSlot, DisplacedMeasurementCannotStoreOrDiscard) {
    const auto slot = hourSlot();
    const UUID first = slot->begin(key(UUID::random()));
    const auto second = key(UUID::random());
    const UUID secondTicket = slot->begin(second);
    slot->store(1, 1, first);
    slot->discard(first);
    slot->store(2, 1, secondTicket);
    EXPECT_EQ(slot->take(second), 2);
}

TEST(PLOVENFlashPreparedInputSlot, DiscardByRequestAndClearEmpty) {
    const auto slot = hourSlot();
    const auto measured = key(UUID::random());
    slot->store(1, 1, slot->begin(measured));
    slot->discardRequest(UUID::random());
    EXPECT_TRUE(slot->holdsEntry());
    slot->discardRequest(measured.requestID);
    EXPECT_FALSE(slot->holdsEntry());
    slot->store(1, 1, slot->begin(measured));
    slot->clear();
    EXPECT_FALSE(slot->holdsEntry());
}

TEST(PLOVENFlashAttachmentPreflights, CancelAllSetsEveryRegisteredToken) {
    PLOVENFlashAttachmentPreflights preflights;
    const auto first = preflights.start(UUID::random());
    const auto second = preflights.start(UUID::random());
    preflights.cancelAll();
    EXPECT_TRUE(first->cancelled());
    EXPECT_TRUE(second->cancelled());
}

}  // namespace ploven::preparedInputSlotTests
