#include "PLOVENCore/HostMemory/LocalHostMemorySamplingFailure.hpp"

#include <limits>

namespace ploven {

namespace {

template <class T>
void appendField(std::string& summary, std::string_view label, const std::optional<T>& value) {
    if (!value) return;
    summary += ' ';
    summary += label;
    summary += std::to_string(*value);
}

// The counts are 32-bit words; the JSON coders read them as 64-bit values and narrow here.
std::optional<std::uint32_t> optionalCount(const JSONObjectReader& reader, std::string_view key) {
    const auto wide = reader.optional<std::uint64_t>(key);
    if (!wide) return std::nullopt;
    if (*wide > std::numeric_limits<std::uint32_t>::max()) {
        reader.context().key(key).fail("the number does not fit an unsigned 32-bit integer");
    }
    return static_cast<std::uint32_t>(*wide);
}

std::optional<std::uint64_t> widened(const std::optional<std::uint32_t>& value) {
    if (!value) return std::nullopt;
    return *value;
}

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

Json LocalHostMemorySamplingFailure::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("stage", stage)
        .set("systemStatus", systemStatus)
        .set("errorNumber", errorNumber)
        .set("returnedByteCount", returnedByteCount)
        .set("rawPressure", rawPressure)
        .set("returnedCount", widened(returnedCount))
        .set("requiredCount", widened(requiredCount))
        .set("bufferCapacityCount", widened(bufferCapacityCount))
        .take();
}

LocalHostMemorySamplingFailure LocalHostMemorySamplingFailure::fromJSON(const Json& json,
                                                                       const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return LocalHostMemorySamplingFailure{
        .stage = reader.required<Stage>("stage"),
        .systemStatus = reader.optional<std::int32_t>("systemStatus"),
        .errorNumber = reader.optional<std::int32_t>("errorNumber"),
        .returnedByteCount = reader.optional<std::int64_t>("returnedByteCount"),
        .rawPressure = reader.optional<std::int32_t>("rawPressure"),
        .returnedCount = optionalCount(reader, "returnedCount"),
        .requiredCount = optionalCount(reader, "requiredCount"),
        .bufferCapacityCount = optionalCount(reader, "bufferCapacityCount"),
    };
}

void LocalHostMemorySamplingFailure::hash(Hasher& hasher) const {
    hasher.combine(stage)
        .combine(systemStatus)
        .combine(errorNumber)
        .combine(returnedByteCount)
        .combine(rawPressure)
        .combine(returnedCount)
        .combine(requiredCount)
        .combine(bufferCapacityCount);
}

}  // namespace ploven
