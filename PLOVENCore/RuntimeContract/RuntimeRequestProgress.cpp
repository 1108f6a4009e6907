#include "PLOVENCore/RuntimeContract/RuntimeRequestProgress.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <cmath>

namespace ploven {

std::optional<double> RuntimeRequestProgress::unitsPerSecond() const {
    if (completedUnits < 1) return std::nullopt;
    if (!std::isfinite(elapsedSeconds) || !(elapsedSeconds > 0)) return std::nullopt;
    const double rate = static_cast<double>(completedUnits) / elapsedSeconds;
    if (!std::isfinite(rate)) return std::nullopt;
    return rate;
}

bool RuntimeRequestProgress::isValid() const {
    return totalUnits >= 1 && completedUnits >= 0 && completedUnits <= totalUnits && std::isfinite(elapsedSeconds) &&
           elapsedSeconds >= 0;
}

void RuntimeRequestProgress::validate() const {
    if (!isValid()) throw RuntimeContractError(RuntimeContractError::Code::invalidRequestProgress);
}

constexpr auto runtimeRequestProgressFields = jsonFields(
    jsonField("stage", &RuntimeRequestProgress::stage),
    jsonField("completedUnits", &RuntimeRequestProgress::completedUnits),
    jsonField("totalUnits", &RuntimeRequestProgress::totalUnits),
    jsonField("elapsedSeconds", &RuntimeRequestProgress::elapsedSeconds));

void RuntimeRequestProgress::hash(Hasher& hasher) const { runtimeRequestProgressFields.hash(*this, hasher); }

Json RuntimeRequestProgress::toJSON(JSONForm form) const {
    return runtimeRequestProgressFields.encode(*this, form);
}

RuntimeRequestProgress RuntimeRequestProgress::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return runtimeRequestProgressFields.decode(value, context);
}

}  // namespace ploven
