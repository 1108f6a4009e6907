#include "PLOVENCore/RequestAssembly/PLOVENAttachmentLimits.hpp"

namespace ploven {

bool PLOVENAttachmentLimits::isValid() const {
    return maximumCount > 0 && maximumPerFileBytes > 0 && maximumAggregateBytes >= maximumPerFileBytes &&
           maximumExtractedCharacters > 0;
}

Json PLOVENAttachmentLimits::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("maximumCount", maximumCount)
        .set("maximumPerFileBytes", maximumPerFileBytes)
        .set("maximumAggregateBytes", maximumAggregateBytes)
        .set("maximumExtractedCharacters", maximumExtractedCharacters)
        .take();
}

PLOVENAttachmentLimits PLOVENAttachmentLimits::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .maximumCount = reader.required<std::int64_t>("maximumCount"),
        .maximumPerFileBytes = reader.required<std::int64_t>("maximumPerFileBytes"),
        .maximumAggregateBytes = reader.required<std::int64_t>("maximumAggregateBytes"),
        .maximumExtractedCharacters = reader.required<std::int64_t>("maximumExtractedCharacters"),
    };
}

void PLOVENAttachmentLimits::hash(Hasher& hasher) const {
    hasher.combine(maximumCount).combine(maximumPerFileBytes).combine(maximumAggregateBytes).combine(maximumExtractedCharacters);
}

}  // namespace ploven
