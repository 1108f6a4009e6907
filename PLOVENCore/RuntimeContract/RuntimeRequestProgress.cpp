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

Json RuntimeRequestProgress::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("stage", stage)
        .set("completedUnits", completedUnits)
        .set("totalUnits", totalUnits)
        .set("elapsedSeconds", elapsedSeconds)
        .take();
}

RuntimeRequestProgress RuntimeRequestProgress::fromJSON(const Json& value, const JSONDecodingContext& context) {
    const JSONObjectReader reader(value, context);
    return {reader.required<RuntimeRequestProgressStage>("stage"), reader.required<std::int64_t>("completedUnits"),
            reader.required<std::int64_t>("totalUnits"), reader.required<double>("elapsedSeconds")};
}

}  // namespace ploven
