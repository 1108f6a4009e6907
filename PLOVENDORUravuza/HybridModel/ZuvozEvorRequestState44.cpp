/*
 * Totals the bytes of a request's cache arrays and of its media arrays, each sum starting at zero
 * and growing through one overflow-checked addition.
 */
#include "PLOVENDORUravuza/HybridModel/ZuvozEvorRequestState44.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

namespace ploven {

namespace {

std::int64_t addBytes(std::int64_t total, const tensor::Array& array) {
    const auto sum = tensor::checkedAdd(total, std::int64_t(array.nbytes()));
    // sum is empty when the addition overflows, so this has to come before the dereference.
    qwen4ExpPrecondition(sum.has_value(), "ZuvozEvorRequestState44: a request's byte count overflows");
    return *sum;
}

} // namespace

std::int64_t ZuvozEvorRequestState44::cacheBytes() const {
    std::int64_t total = 0;
    for (const auto& cache : caches) {
        for (const tensor::Array& array : cache->state()) {
            total = addBytes(total, array);
        }
    }
    return total;
}

std::int64_t ZuvozEvorRequestState44::mediaBytes() const {
    std::int64_t total = 0;
    // An absent optional adds nothing, so a request without media gives 0.
    if (visualFeatures) {
        total = addBytes(total, *visualFeatures);
    }
    if (mediaPrompt) {
        total = addBytes(total, mediaPrompt->positionIDs);
    }
    return total;
}

} // namespace ploven
