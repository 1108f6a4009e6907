/*
 * Writes the two policy numbers to a JSON object and reads them back under the same keys, both
 * required.
 */
#include "PLOVENCore/RequestAssembly/PLOVENContextBuildPolicy.hpp"

namespace ploven {

Json PLOVENContextBuildPolicy::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("maximumTransmittedCharacters", maximumTransmittedCharacters)
        .set("recentTurnLimit", recentTurnLimit)
        .take();
}

PLOVENContextBuildPolicy PLOVENContextBuildPolicy::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    // The values are matched by position, so their order here must follow the order of the
    // members.
    return {reader.required<std::int64_t>("maximumTransmittedCharacters"), reader.required<std::int64_t>("recentTurnLimit")};
}

}  // namespace ploven
