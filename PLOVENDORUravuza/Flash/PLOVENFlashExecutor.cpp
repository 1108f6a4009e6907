/*
 * Prices the memory a prepared request would hold, turns finished model text into a plain answer
 * or tool calls, and checks the lengths and frame times of videos. Text reaches tool calls by two
 * paths: output decoded under a strict envelope is parsed and validated here, while free output
 * goes to the tool response parser. Nothing here reads or changes an executor's members, so no
 * load has to come first. Bad input ends in a thrown error, whereas the memory sum saturates
 * instead of failing.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ploven {

namespace {

// The pointer leads into `object` and is valid no longer than that entry. Null means the key is
// absent, which differs from a key holding a JSON null.
const PLOVENFlashJSON* memberOf(const PLOVENFlashJSON::Object& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

// Sums in 64 bits, staying at the largest value once a term would pass it.
class SaturatingCharge {
public:
    void add(std::uint64_t bytes) { total_ = checkedAdd(total_, bytes).value_or(UINT64_MAX); }
    // A product too large for 64 bits counts as the largest value, so the total ends there too
    // instead of wrapping round to a small charge.
    void add(std::uint64_t count, std::uint64_t bytesEach) { add(checkedMultiply(count, bytesEach).value_or(UINT64_MAX)); }
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t total_ = 0;
};

}  // namespace

// For example, 1000 tokens give 64000, 200 configuration bytes give 12800, and a reference with a
// 40-byte path, a 10-byte type and 4 planned pages gives 512 + 50 + 32 = 594: 77394 in all, before
// pixels.
std::uint64_t PLOVENFlashExecutor::Prepared::retentionCharge(const std::optional<RuntimeZuvozEvorRequest>& configuration,
                                                             const std::vector<RuntimeMediaReference>& media) const {
    SaturatingCharge charge;
    charge.add(tokens.size(), 64);
    if (configuration) charge.add(configuration->configurationJSON.size(), 64);
    for (const ZuvozEvorVisionInput44& input : mediaInputs) charge.add(input.pixels.nbytes());
    for (const RuntimeMediaReference& reference : media) {
        charge.add(512);
        charge.add(reference.managedRelativePath.size());
        charge.add(reference.mediaType.size());
        if (const auto& plan = reference.pdfProcessingPlan) {
            charge.add(plan->textPageNumbers.size(), 8);
            charge.add(plan->imagePageNumbers.size(), 8);
        }
    }
    return charge.total();
}

std::string PLOVENFlashExecutor::toolEnvelope(std::string_view text, const PLOVENFlashRequest& request,
                                              const PLOVENFlashAllocationHook& guard) {
    const PLOVENFlashAllocationHook check = guard ? guard : PLOVENFlashResourceGuard::hook();
    const PLOVENFlashJSON value = PLOVENFlashJSON::parse(text);
    const std::vector<PLOVENFlashFunction> tools = request.activeTools();
    const PLOVENFlashJSON schema =
        PLOVENFlashJSONSchema::toolEnvelope(tools, request.toolChoice(), request.parallelToolCalls(), check);
    PLOVENFlashJSONSchema::validate(value, schema, check);

    const auto* envelope = value.object();
    if (envelope == nullptr) flashError::fail("invalid_tool_output");
    // A string response wins even when calls stand beside it; a response of another type falls
    // through to the calls.
    if (const PLOVENFlashJSON* response = memberOf(*envelope, "response"); response && response->string()) {
        return *response->string();
    }
    const PLOVENFlashJSON* calls = memberOf(*envelope, "tool_calls");
    if (calls == nullptr || calls->array() == nullptr) flashError::fail("invalid_tool_output");
    PLOVENFlashJSON::Array converted;
    for (const PLOVENFlashJSON& call : *calls->array()) {
        const auto* members = call.object();
        const PLOVENFlashJSON* name = members ? memberOf(*members, "name") : nullptr;
        const PLOVENFlashJSON* arguments = members ? memberOf(*members, "arguments") : nullptr;
        if (name == nullptr || name->string() == nullptr || arguments == nullptr) flashError::fail("invalid_tool_output");
        const auto tool = std::find_if(tools.begin(), tools.end(), [&](const auto& f) { return f.name == *name->string(); });
        if (tool == tools.end()) flashError::fail("invalid_tool_output");
        PLOVENFlashJSONSchema::validate(*arguments, tool->parameters, check);
        // The arguments go out as a string of serialised JSON, not as a nested object:
        // {"city":"Rome"} becomes "{\"city\":\"Rome\"}".
        converted.push_back(PLOVENFlashJSON::Object{
            {"id", PLOVENFlashToolResponse::newCallID()},
            {"type", "function"},
            {"function", PLOVENFlashJSON::Object{{"name", *name->string()}, {"arguments", arguments->json()}}}});
    }
    return PLOVENFlashJSON(PLOVENFlashJSON::Object{{"tool_calls", std::move(converted)}}).json();
}

PLOVENFlashToolResponse PLOVENFlashExecutor::toolResponse(std::string_view text, const PLOVENFlashRequest& request,
                                                          bool stoppedAtTokenLimit, const std::stop_token& stop,
                                                          const PLOVENFlashAllocationHook& guard) {
    return PLOVENFlashToolResponse::parse(text, request.activeTools(), request.toolChoice(), request.parallelToolCalls(),
                                          stoppedAtTokenLimit ? "length" : "stop", stop, guard);
}

std::int64_t PLOVENFlashExecutor::videoSampleCount(double duration) {
    if (!std::isfinite(duration) || !(duration > 0) || duration > maximumVideoSeconds) {
        flashError::fail("invalid_video_duration");
    }
    // Rounding up gives even the shortest clip one frame: 10.2 seconds make 20.4, hence 21, and
    // the 60-second limit makes 120.
    return static_cast<std::int64_t>(std::ceil(videoFramesPerSecond * duration));
}

double PLOVENFlashExecutor::videoTimestamp(double actual, double duration, std::optional<double> previous) {
    // Two frames may share a time, but a frame at exactly `duration` is refused. The finite checks
    // also keep NaN out.
    const bool valid = std::isfinite(duration) && duration > 0 && std::isfinite(actual) && actual >= 0 &&
                       actual < duration && (!previous || actual >= *previous);
    if (!valid) flashError::fail("invalid_video_frame_time");
    return actual;
}

}  // namespace ploven
