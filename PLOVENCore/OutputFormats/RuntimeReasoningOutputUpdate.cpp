/*
 * Folds a reasoning update into the segments a receiver already holds, and runs its JSON coding
 * and hashing from one field table, so both cover the same fields.
 */
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"

namespace ploven {

void RuntimeReasoningOutputUpdate::apply(std::vector<PLOVENReasoningSegment>& held) const {
    if (replacesExisting) held.clear();
    for (const PLOVENReasoningSegment& segment : segments) {
        // Empty segments are skipped before kinds are compared, so one cannot split a run: held
        // "ab", an empty segment of another kind, then "c" of the first kind leave a single
        // segment "abc".
        if (segment.text.empty()) continue;
        if (!held.empty() && held.back().kind == segment.kind) {
            held.back().text += segment.text;
        } else {
            held.push_back(segment);
        }
    }
}

constexpr auto runtimeReasoningOutputUpdateFields = jsonFields(
    jsonField("replacesExisting", &RuntimeReasoningOutputUpdate::replacesExisting),
    jsonField("segments", &RuntimeReasoningOutputUpdate::segments));

Json RuntimeReasoningOutputUpdate::toJSON(JSONForm form) const {
    return runtimeReasoningOutputUpdateFields.encode(*this, form);
}

RuntimeReasoningOutputUpdate RuntimeReasoningOutputUpdate::fromJSON(const Json& json,
                                                                    const JSONDecodingContext& context) {
    return runtimeReasoningOutputUpdateFields.decode(json, context);
}

void RuntimeReasoningOutputUpdate::hash(Hasher& hasher) const {
    runtimeReasoningOutputUpdateFields.hash(*this, hasher);
}

}  // namespace ploven
