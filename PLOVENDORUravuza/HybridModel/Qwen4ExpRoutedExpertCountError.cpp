/*
 * Checks a requested number of routed experts per token and builds the error for one out of range.
 * The resolver throws through the public factory because the constructor, which writes the message
 * and keeps both numbers, is private.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRoutedExpertCountError.hpp"

#include <string>

namespace ploven {

Qwen4ExpRoutedExpertCountError::Qwen4ExpRoutedExpertCountError(std::int64_t requested, std::int64_t numExperts)
    : std::runtime_error("routedExpertCount doit être compris entre 1 et " + std::to_string(numExperts) +
                         " (nombre total d'experts du checkpoint) ; reçu " + std::to_string(requested) + "."),
      requested_(requested), numExperts_(numExperts) {}

Qwen4ExpRoutedExpertCountError Qwen4ExpRoutedExpertCountError::outOfBounds(std::int64_t requested,
                                                                           std::int64_t numExperts) {
    return Qwen4ExpRoutedExpertCountError(requested, numExperts);
}

std::int64_t qwen4ExpResolveRoutedExpertCount(std::optional<std::int64_t> override, std::int64_t checkpointDefault,
                                              std::int64_t numExperts) {
    if (!override) {
        return checkpointDefault;
    }
    // Both ends are allowed: with 64 experts, 1 and 64 pass, while 0 and 65 throw.
    if (*override < 1 || *override > numExperts) {
        throw Qwen4ExpRoutedExpertCountError::outOfBounds(*override, numExperts);
    }
    return *override;
}

} // namespace ploven
