#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace ploven {

// The result of re-reading one managed copy against what the session recorded for it.
class PLOVENManagedAttachmentVerification {
public:
    // The copy holds exactly the recorded bytes; the payload is their number.
    struct Verified {
        std::int64_t byteCount = 0;
        friend bool operator==(const Verified&, const Verified&) = default;
    };
    // The copy was read but is not the recorded file; the digest of what it holds now.
    struct DigestMismatch {
        std::string actualSHA256;
        friend bool operator==(const DigestMismatch&, const DigestMismatch&) = default;
    };
    // It could not be read, or there is nothing recorded to verify it against.
    struct Unavailable {
        std::string description;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    // The attachment's folder holds no single regular file of the recorded name.
    struct Missing {
        friend bool operator==(const Missing&, const Missing&) = default;
    };
    using Value = std::variant<Verified, DigestMismatch, Unavailable, Missing>;

    // Any of the cases converts.
    template <typename Case>
        requires std::is_constructible_v<Value, Case>
    PLOVENManagedAttachmentVerification(Case value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

    const Value& value() const { return value_; }
    bool isVerified() const { return std::holds_alternative<Verified>(value_); }
    // The line the composer and the inspector show.
    std::string displayText() const;

    friend bool operator==(const PLOVENManagedAttachmentVerification&, const PLOVENManagedAttachmentVerification&) = default;

private:
    Value value_;
};

}  // namespace ploven
