#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeRequestProgress.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENFlashCancellation.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashMedia.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntime42.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorVisionInput44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorVisionPrompt44.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Runs the pinned hybrid Zuvoz-Evor model. These are the steps between a decoded request and the
// executor's preparation and generation drivers.
class PLOVENFlashExecutor {
public:
    static constexpr double maximumVideoSeconds = 60;
    static constexpr double videoFramesPerSecond = 2;

    // A request made ready for prefill: what a preflight keeps for the generation that follows.
    struct Prepared {
        PLOVENFlashRequest request;
        std::vector<int> tokens;
        // One per image, PDF page image or video frame group, in prompt order.
        std::vector<ZuvozEvorVisionInput44> mediaInputs;
        // Present when media were prepared.
        std::optional<ZuvozEvorVisionPrompt44> mediaPrompt;

        // The bytes keeping it costs: 64 per prompt token and per byte of the configuration text, the
        // pixels, and per media reference 512 plus its path and type and 8 per planned PDF page. A sum past
        // 64 bits stays at the largest value, which no byte limit accepts.
        std::uint64_t retentionCharge(const std::optional<RuntimeZuvozEvorRequest>& configuration,
                                      const std::vector<RuntimeMediaReference>& media) const;
    };

    // Hears each preparation report; may throw to end the preparation with that error.
    using PreparationProgress = std::function<void(const RuntimeRequestProgress&)>;

    // Turns one chat turn into a `Prepared` input: the request decoded, the media read into message content
    // and vision inputs, the chat prompt rendered (the standard checkpoint's own renderer when
    // `standardQwen4`, else the tokenizer's chat template) and every image and frame group fitted into
    // what remains of `native`'s context window and a 1 GiB budget. Reads `native`'s tokenizer, context
    // limit and folder only, and keeps nothing: a failure leaves no trace and may simply be retried.
    // Reports "preparingDocument" progress once per medium and once at the end when media are given.
    // Throws `PLOVENFlashError` reason codes, the cancellation error (the token, or the environment's
    // stop), `ZuvozEvorVisionError44`, and read, decode and tokenizer errors unchanged.
    static Prepared prepare(const VoviduZuvozEvorRuntime42& native, bool standardQwen4, const std::string& prompt,
                            const std::vector<PLOVENFlashMedia>& media,
                            const std::optional<RuntimeZuvozEvorRequest>& configuration, std::optional<bool> thinking,
                            const std::optional<std::string>& instructions, const PLOVENFlashCancellation* cancellation,
                            const PreparationProgress& onProgress,
                            const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());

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
