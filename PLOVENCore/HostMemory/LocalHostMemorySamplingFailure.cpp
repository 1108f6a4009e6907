/*
 * Turns a sampling failure into a log line, a JSON value and a hash. JSON encoding, decoding and
 * hashing all run through one field table, so they cover the same members. The log line is built
 * separately and uses shorter labels for some of them.
 */
#include "PLOVENCore/HostMemory/LocalHostMemorySamplingFailure.hpp"

#include <limits>

namespace ploven {

namespace {

// An absent value adds nothing, not even a space; a present one brings its own leading space, and
// the label must include its "=". An `errorNumber` of 2 adds " errno=2".
template <class T>
void appendField(std::string& summary, std::string_view label, const std::optional<T>& value) {
    if (!value) return;
    summary += ' ';
    summary += label;
    summary += std::to_string(*value);
}

// The counts are 32-bit words, written as the numbers they hold.
struct SamplingCountCoder {
    static Json encode(std::uint32_t value, JSONForm form) { return JSONCoder<std::uint64_t>::encode(value, form); }
    static std::uint32_t decode(const Json& value, const JSONDecodingContext& context) {
        const std::uint64_t wide = JSONCoder<std::uint64_t>::decode(value, context);
        // The test runs on the 64-bit value because the cast below keeps only the low 32 bits:
        // 4294967296 would turn into 0.
        if (wide > std::numeric_limits<std::uint32_t>::max()) {
            context.fail("the number does not fit an unsigned 32-bit integer");
        }
        return static_cast<std::uint32_t>(wide);
    }
};

}  // namespace

std::string LocalHostMemorySamplingFailure::diagnosticSummary() const {
    std::string summary = "stage=" + std::string(enumText(stage));
    appendField(summary, "status=", systemStatus);
    appendField(summary, "errno=", errorNumber);
    appendField(summary, "returnedBytes=", returnedByteCount);
    appendField(summary, "pressure=", rawPressure);
    appendField(summary, "returnedCount=", returnedCount);
    appendField(summary, "requiredCount=", requiredCount);
    appendField(summary, "capacityCount=", bufferCapacityCount);
    return summary;
}

// A member left out of this table would be lost in a JSON round trip and ignored by the hash,
// although the defaulted equality would still compare it. The keys are independent of the log
// labels.
constexpr auto localHostMemorySamplingFailureFields = jsonFields(
    jsonField("stage", &LocalHostMemorySamplingFailure::stage),
    jsonField("systemStatus", &LocalHostMemorySamplingFailure::systemStatus),
    jsonField("errorNumber", &LocalHostMemorySamplingFailure::errorNumber),
    jsonField("returnedByteCount", &LocalHostMemorySamplingFailure::returnedByteCount),
    jsonField("rawPressure", &LocalHostMemorySamplingFailure::rawPressure),
    jsonCodedField<SamplingCountCoder>("returnedCount", &LocalHostMemorySamplingFailure::returnedCount),
    jsonCodedField<SamplingCountCoder>("requiredCount", &LocalHostMemorySamplingFailure::requiredCount),
    jsonCodedField<SamplingCountCoder>("bufferCapacityCount", &LocalHostMemorySamplingFailure::bufferCapacityCount));

Json LocalHostMemorySamplingFailure::toJSON(JSONForm form) const {
    return localHostMemorySamplingFailureFields.encode(*this, form);
}

LocalHostMemorySamplingFailure LocalHostMemorySamplingFailure::fromJSON(const Json& json,
                                                                       const JSONDecodingContext& context) {
    return localHostMemorySamplingFailureFields.decode(json, context);
}

void LocalHostMemorySamplingFailure::hash(Hasher& hasher) const {
    localHostMemorySamplingFailureFields.hash(*this, hasher);
}

}  // namespace ploven
