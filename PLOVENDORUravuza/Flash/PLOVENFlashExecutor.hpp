#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ploven {

// Runs the pinned hybrid Zuvoz-Evor model. These are the steps between a decoded request and the
// executor's preparation and generation drivers.
class PLOVENFlashExecutor {
public:
    static constexpr double maximumVideoSeconds = 60;
    static constexpr double videoFramesPerSecond = 2;

    // The output of decoding under a strict tool envelope as the plain answer (its "response")
    // or the tool-call JSON {"tool_calls": [...]} with fresh call ids. Throws
    // "invalid_tool_output" for any other shape; parse, schema and validation errors pass.
    static std::string toolEnvelope(std::string_view text, const PLOVENFlashRequest& request,
                                    const PLOVENFlashAllocationHook& guard = {});
    // An unconstrained output with tools, split into answer, reasoning and calls. A generation
    // that stopped at its token limit is judged as cut off, so an unfinished call is refused
    // rather than read as complete.
    static PLOVENFlashToolResponse toolResponse(std::string_view text, const PLOVENFlashRequest& request,
                                                bool stoppedAtTokenLimit, const std::stop_token& stop = {},
                                                const PLOVENFlashAllocationHook& guard = {});

    // Frames sampled from a video: two per second, rounded up; "invalid_video_duration" outside
    // (0, 60] seconds.
    static std::int64_t videoSampleCount(double duration);
    // A decoded frame's time, checked to lie in [0, duration) and not before the previous frame;
    // "invalid_video_frame_time" otherwise.
    static double videoTimestamp(double actual, double duration, std::optional<double> previous);
};

}  // namespace ploven
