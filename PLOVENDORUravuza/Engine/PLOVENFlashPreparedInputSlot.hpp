#pragma once

// The one prepared input of the pinned model kept from a preflight for the generation that follows,
// bounded in bytes and in time. Every operation holds the slot's lock for its whole duration and never
// waits or calls out while holding it. The expiry timer is a thread that holds the slot weakly.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashPreparedInputKey.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ploven {

template <class Value>
class PLOVENFlashPreparedInputSlot : public std::enable_shared_from_this<PLOVENFlashPreparedInputSlot<Value>> {
public:
    using Clock = std::chrono::steady_clock;

    // Created through `make` so that the expiry timer can hold the slot weakly.
    static std::shared_ptr<PLOVENFlashPreparedInputSlot> make(std::uint64_t byteLimit, Clock::duration lifetime) {
        return std::shared_ptr<PLOVENFlashPreparedInputSlot>(new PLOVENFlashPreparedInputSlot(byteLimit, lifetime));
    }
    ~PLOVENFlashPreparedInputSlot() {
        const std::lock_guard lock(mutex_);
        resetLocked();
    }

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
        startExpiryLocked(ticket, ready_->expires);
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
    // The timer's own cancellation, shared with its thread so that a reset never waits for it.
    struct Expiry {
        std::mutex mutex;
        std::condition_variable wake;
        bool cancelled = false;
    };

    PLOVENFlashPreparedInputSlot(std::uint64_t byteLimit, Clock::duration lifetime)
        : byteLimit_(byteLimit), lifetime_(lifetime) {}

    void startExpiryLocked(const UUID& ticket, Clock::time_point deadline) {
        expiry_ = std::make_shared<Expiry>();
        std::thread([weak = this->weak_from_this(), expiry = expiry_, ticket, deadline] {
            {
                std::unique_lock lock(expiry->mutex);
                if (expiry->wake.wait_until(lock, deadline, [&] { return expiry->cancelled; })) return;
            }
            if (const auto slot = weak.lock()) slot->discard(ticket);
        }).detach();
    }

    void resetLocked() {
        if (expiry_) {
            {
                const std::lock_guard lock(expiry_->mutex);
                expiry_->cancelled = true;
            }
            expiry_->wake.notify_all();
            expiry_.reset();
        }
        ready_.reset();
        pending_.reset();
    }

    mutable std::mutex mutex_;
    const std::uint64_t byteLimit_;
    const Clock::duration lifetime_;
    std::optional<Pending> pending_;
    std::optional<Ready> ready_;
    std::shared_ptr<Expiry> expiry_;
};

}  // namespace ploven
