#pragma once

// The one prepared input of the pinned model kept from a preflight for the generation that follows,
// bounded in bytes and in time. Every operation holds the slot's lock for its whole duration and never
// waits or calls out while holding it. The expiry timer is a thread of the slot's own, started with the
// first stored value and joined by the slot's destruction.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashPreparedInputKey.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace ploven {

template <class Value>
class PLOVENFlashPreparedInputSlot {
public:
    using Clock = std::chrono::steady_clock;

    PLOVENFlashPreparedInputSlot(std::uint64_t byteLimit, Clock::duration lifetime)
        : byteLimit_(byteLimit), lifetime_(lifetime) {}
    // Waits for an expiry in progress.
    ~PLOVENFlashPreparedInputSlot() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            resetLocked();
        }
        changed_.notify_all();
        if (timer_.joinable()) timer_.join();
    }
    PLOVENFlashPreparedInputSlot(const PLOVENFlashPreparedInputSlot&) = delete;
    PLOVENFlashPreparedInputSlot& operator=(const PLOVENFlashPreparedInputSlot&) = delete;

    // Displaces any earlier measurement and stored value; the new measurement's ticket.
    UUID begin(PLOVENFlashPreparedInputKey key) {
        const std::lock_guard lock(mutex_);
        resetLocked();
        const UUID ticket = UUID::random();
        pending_ = Pending{std::move(key), ticket};
        return ticket;
    }

    // Keeps `value` when `ticket` is still the pending measurement and nothing is stored yet; a charge
    // above the limit empties the slot instead.
    void store(Value value, std::uint64_t bytes, const UUID& ticket) {
        const std::lock_guard lock(mutex_);
        if (!pending_ || pending_->ticket != ticket || ready_) return;
        if (bytes > byteLimit_) {
            resetLocked();
            return;
        }
        ready_ = Ready{std::move(value), Clock::now() + lifetime_};
        if (!timer_.joinable()) timer_ = std::thread([this] { expire(); });
        changed_.notify_all();
    }

    // The stored value when the whole key matches and its deadline has not passed. A key of the pending
    // request empties the slot whatever the outcome; a key of another request changes nothing.
    std::optional<Value> take(const PLOVENFlashPreparedInputKey& key) {
        const std::lock_guard lock(mutex_);
        if (!pending_ || pending_->key.requestID != key.requestID) return std::nullopt;
        std::optional<Value> result;
        if (pending_->key == key && ready_ && Clock::now() < ready_->expires) result = std::move(ready_->value);
        resetLocked();
        return result;
    }

    void discard(const UUID& ticket) {
        const std::lock_guard lock(mutex_);
        if (pending_ && pending_->ticket == ticket) resetLocked();
    }
    void discardRequest(const UUID& requestID) {
        const std::lock_guard lock(mutex_);
        if (pending_ && pending_->key.requestID == requestID) resetLocked();
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        resetLocked();
    }

    // Whether a measurement is pending or a value stored.
    bool holdsEntry() const {
        const std::lock_guard lock(mutex_);
        return pending_.has_value();
    }

private:
    struct Pending {
        PLOVENFlashPreparedInputKey key;
        UUID ticket;
    };
    struct Ready {
        Value value;
        Clock::time_point expires;
    };
    // Empties the slot when a stored value's deadline passes, until the slot is destroyed.
    void expire() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!ready_) {
                changed_.wait(lock);
            } else if (Clock::now() >= ready_->expires) {
                resetLocked();
            } else {
                changed_.wait_until(lock, ready_->expires);
            }
        }
    }

    void resetLocked() {
        ready_.reset();
        pending_.reset();
    }

    mutable std::mutex mutex_;
    const std::uint64_t byteLimit_;
    const Clock::duration lifetime_;
    std::optional<Pending> pending_;
    std::optional<Ready> ready_;
    // Tells the timer of a stored value and of the slot's end.
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace ploven
