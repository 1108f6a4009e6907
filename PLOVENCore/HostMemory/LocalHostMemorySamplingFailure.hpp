#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// Which step of a host-memory reading failed, with the raw values that step saw.
struct LocalHostMemorySamplingFailure {
    // `statisticsLayout` belongs to the vocabulary; no step of a reading produces it.
    enum class Stage {
        physicalMemory,
        pressureQuery,
        pressureSize,
        pressureValue,
        pageSizeQuery,
        pageSizeValue,
        statisticsLayout,
        statisticsQuery,
        statisticsCount,
        pageAccounting,
    };

    Stage stage = Stage::physicalMemory;
    // The status the failed system call returned.
    std::optional<std::int32_t> systemStatus{};
    // errno after the failed call.
    std::optional<std::int32_t> errorNumber{};
    // How many bytes the pressure query returned.
    std::optional<std::int64_t> returnedByteCount{};
    // The pressure level the kernel reported.
    std::optional<std::int32_t> rawPressure{};
    // Length of the statistics record the query returned, and what the accounting and the buffer
    // allow.
    std::optional<std::uint32_t> returnedCount{};
    std::optional<std::uint32_t> requiredCount{};
    std::optional<std::uint32_t> bufferCapacityCount{};

    // The one line that is logged, e.g. "stage=statisticsCount returnedCount=20 requiredCount=36
    // capacityCount=104".
    std::string diagnosticSummary() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalHostMemorySamplingFailure fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalHostMemorySamplingFailure&, const LocalHostMemorySamplingFailure&) = default;
};

inline constexpr std::array<LocalHostMemorySamplingFailure::Stage, 10> allHostMemorySamplingStages{
    LocalHostMemorySamplingFailure::Stage::physicalMemory,   LocalHostMemorySamplingFailure::Stage::pressureQuery,
    LocalHostMemorySamplingFailure::Stage::pressureSize,     LocalHostMemorySamplingFailure::Stage::pressureValue,
    LocalHostMemorySamplingFailure::Stage::pageSizeQuery,    LocalHostMemorySamplingFailure::Stage::pageSizeValue,
    LocalHostMemorySamplingFailure::Stage::statisticsLayout, LocalHostMemorySamplingFailure::Stage::statisticsQuery,
    LocalHostMemorySamplingFailure::Stage::statisticsCount,  LocalHostMemorySamplingFailure::Stage::pageAccounting};

template <>
struct EnumNames<LocalHostMemorySamplingFailure::Stage> {
    static constexpr std::array<std::string_view, 10> names{
        "physicalMemory", "pressureQuery",    "pressureSize",    "pressureValue",   "pageSizeQuery",
        "pageSizeValue",  "statisticsLayout", "statisticsQuery", "statisticsCount", "pageAccounting"};
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalHostMemorySamplingFailure>
    : ploven::RecordHash<ploven::LocalHostMemorySamplingFailure> {};
