#pragma once

// An override of the number of routed experts per token outside 1 … numExperts.

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace ploven {

class Qwen4ExpRoutedExpertCountError : public std::runtime_error {
public:
    static Qwen4ExpRoutedExpertCountError outOfBounds(std::int64_t requested, std::int64_t numExperts);

    std::int64_t requested() const { return requested_; }
    std::int64_t numExperts() const { return numExperts_; }
    friend bool operator==(const Qwen4ExpRoutedExpertCountError& a, const Qwen4ExpRoutedExpertCountError& b) {
        return a.requested_ == b.requested_ && a.numExperts_ == b.numExperts_;
    }

private:
    Qwen4ExpRoutedExpertCountError(std::int64_t requested, std::int64_t numExperts);
    std::int64_t requested_;
    std::int64_t numExperts_;
};

// The override when it lies in 1 … numExperts, the checkpoint's default (unchecked) without one; throws
// outOfBounds otherwise.
std::int64_t qwen4ExpResolveRoutedExpertCount(std::optional<std::int64_t> override, std::int64_t checkpointDefault,
                                              std::int64_t numExperts);

} // namespace ploven
