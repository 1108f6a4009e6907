#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"

namespace ploven {

void RuntimeReasoningOutputUpdate::apply(std::vector<PLOVENReasoningSegment>& held) const {
    if (replacesExisting) held.clear();
    for (const PLOVENReasoningSegment& segment : segments) {
        if (segment.text.empty()) continue;
        if (!held.empty() && held.back().kind == segment.kind) {
            held.back().text += segment.text;
        } else {
            held.push_back(segment);
        }
    }
}

Json RuntimeReasoningOutputUpdate::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("replacesExisting", replacesExisting).set("segments", segments).take();
}

RuntimeReasoningOutputUpdate RuntimeReasoningOutputUpdate::fromJSON(const Json& json,
                                                                    const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {reader.required<bool>("replacesExisting"), reader.required<std::vector<PLOVENReasoningSegment>>("segments")};
}

void RuntimeReasoningOutputUpdate::hash(Hasher& hasher) const { hasher.combine(replacesExisting).combine(segments); }

}  // namespace ploven
