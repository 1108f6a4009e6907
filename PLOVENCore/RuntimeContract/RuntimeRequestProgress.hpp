#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ploven {

// Declaration order is the order of progress: a request's stage never moves back.
enum class RuntimeRequestProgressStage { preparingDocument, analyzingImages, readingInput, generating };

template <>
struct EnumNames<RuntimeRequestProgressStage> {
    static constexpr std::array<std::string_view, 4> names{"preparingDocument", "analyzingImages", "readingInput",
                                                           "generating"};
};

// Progress of one request's preparation or generation, as the service measures it.
struct RuntimeRequestProgress {
    RuntimeRequestProgressStage stage = RuntimeRequestProgressStage::preparingDocument;
    std::int64_t completedUnits = 0;
    std::int64_t totalUnits = 0;
    double elapsedSeconds = 0;

    // Completed units per elapsed second; absent before the first unit or without elapsed time.
    std::optional<double> unitsPerSecond() const;
    // Throws `RuntimeContractError::invalidRequestProgress`.
    void validate() const;
    bool isValid() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static RuntimeRequestProgress fromJSON(const Json& value, const JSONDecodingContext& context = {});

    friend bool operator==(const RuntimeRequestProgress&, const RuntimeRequestProgress&) = default;
    void hash(Hasher& hasher) const;
};

}  // namespace ploven

template <>
struct std::hash<ploven::RuntimeRequestProgress> : ploven::RecordHash<ploven::RuntimeRequestProgress> {};
