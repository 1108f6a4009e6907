#include "PLOVENCore/OutputFormats/PLOVENReasoningSegment.hpp"

namespace ploven {

Json PLOVENReasoningSegment::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("kind", kind).set("text", text).take();
}

PLOVENReasoningSegment PLOVENReasoningSegment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {reader.required<PLOVENReasoningSegmentKind>("kind"), reader.required<std::string>("text")};
}

void PLOVENReasoningSegment::hash(Hasher& hasher) const { hasher.combine(kind).combine(text); }

}  // namespace ploven
