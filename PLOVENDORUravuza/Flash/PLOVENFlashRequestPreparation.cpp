// Request preparation of the Flash executor: from the decoded request and the verified media to the final
// prompt tokens, the vision inputs and the prompt's multimodal layout.

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashMediaPreparation.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENQwen4Prompt.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpImageProcessor44.hpp"

#include <algorithm>
#include <cstdint>

namespace ploven {

namespace {

constexpr int visionStartTokenID = 248053;
constexpr int visionEndTokenID = 248054;
constexpr std::int64_t spatialMergeSize = 2;
constexpr std::int64_t pixelsPerVisualToken = 1024;
constexpr std::uint64_t promptReserveBytesPerToken = 64;
// A context limit from here on could overflow the prompt reserve and the token arithmetic.
constexpr std::int64_t largestContextLimit = std::int64_t{1} << 58;
// Keeps share * pixelsPerVisualToken within a signed 64-bit integer: (2^53 - 1) * 1024 is 2^63 -
// 1024, while 2^53 * 1024 would overflow.
constexpr std::int64_t largestTokenShare = (std::int64_t{1} << 53) - 1;

bool isMedia(const PLOVENFlashMedia& media, PLOVENMediaKind kind) { return media.reference.kind == kind; }

// The user message's content: the items when some carry media, else their texts joined in one string.
Json userContent(const std::vector<Json>& items, bool hasEntries) {
    // Without media entries, the items "a" and "b" become the single string "a\nb". That path
    // expects each item to carry a "text" member, and at() throws if one does not.
    if (hasEntries) return Json(items);
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += "\n";
        text += items[i].at("text").get<std::string>();
    }
    return text;
}

// There are two ways to tokens: the standard model's prompt is built in code and takes the whole
// request, the other goes through the tokenizer's chat template and needs tools and context handed
// over separately.
std::vector<int> renderPrompt(const VoviduZuvozEvorRuntime42& native, bool standardQwen4,
                              const std::vector<Json>& messages, const PLOVENFlashRequest& request) {
    const tokenizers::Tokenizer& tokenizer = native.tokenizer();
    if (standardQwen4) {
        return PLOVENQwen4Prompt::encode(messages, request, [&tokenizer](std::string_view text) {
            return tokenizer.encode(text, false, false);
        });
    }
    // Stays without a value when no tool is active, so the template sees no tools at all and not
    // an empty list. Declared tools that the tool choice rules out are therefore missing from the
    // prompt.
    std::optional<Json> tools;
    const std::vector<PLOVENFlashFunction> active = request.activeTools();
    if (!active.empty()) {
        tools = Json::array();
        for (const PLOVENFlashFunction& function : active) tools->push_back(function.templateValue());
    }
    return tokenizer.applyChatTemplate(Json(messages), tools, request.templateContext(), true);
}

}  // namespace

// Works in a fixed order: decode the request, collect the media, render the prompt once with a
// marker per media entry, then size each entry to the room the rendered text leaves. Sizing cannot
// come earlier, because the budget depends on the rendered length.
PLOVENFlashExecutor::Prepared PLOVENFlashExecutor::prepare(
    const VoviduZuvozEvorRuntime42& native, bool standardQwen4, const std::string& prompt,
    const std::vector<PLOVENFlashMedia>& media, const std::optional<RuntimeZuvozEvorRequest>& configuration,
    std::optional<bool> thinking, const std::optional<std::string>& instructions,
    const PLOVENFlashCancellation* cancellation, const PreparationProgress& onProgress,
    const PLOVENFlashHostEnvironment& environment) {
    PLOVENFlashPreparationHooks hooks(cancellation, environment);
    hooks.check();
    // Unsupported kinds are refused before the configuration is decoded or any media is opened.
    if (standardQwen4 && std::any_of(media.begin(), media.end(), [](const PLOVENFlashMedia& m) {
            return isMedia(m, PLOVENMediaKind::audio) || isMedia(m, PLOVENMediaKind::video);
        })) {
        flashError::fail("unsupported_media");
    }
    Prepared prepared{.request = PLOVENFlashRequest::decode(configuration, thinking, standardQwen4,
                                                                  PLOVENFlashResourceGuard::hook(environment)),
                      .tokens = {},
                      .mediaInputs = {},
                      .mediaPrompt = std::nullopt};
    std::vector<Json> messages = prepared.request.historyWithCompanionInstructions(instructions);

    const std::int64_t contextLimit = native.contextLimit();
    // Below 2^58 the prompt reserve of 64 bytes per token stays under 2^64; at 2^58 it would wrap
    // to 0.
    if (contextLimit >= largestContextLimit) flashError::fail("media_context_exceeded");

    const double start = environment.uptime();
    const auto total = static_cast<std::int64_t>(media.size());
    const auto report = [&](std::int64_t completed) {
        if (onProgress) {
            onProgress({.stage = RuntimeRequestProgressStage::preparingDocument,
                        .completedUnits = completed,
                        .totalUnits = total,
                        .elapsedSeconds = completed == 0 ? 0 : std::max(0.0, environment.uptime() - start)});
        }
    };
    if (total > 0) report(0);

    PLOVENFlashMediaPreparation collection(hooks, contextLimit);
    for (std::int64_t i = 0; i < total; ++i) {
        collection.collect(media[static_cast<std::size_t>(i)]);
        // The last item is not reported here. With three items the loop reports 1 and 2, and 3
        // follows only after the final tokens have been checked, so a full count means that
        // preparation is done.
        if (i + 1 < total) report(i + 1);
    }
    std::vector<Json> items = collection.contentItems();
    // The prompt comes after the collected media and is present even when there are none, so items
    // is never empty.
    items.push_back(Json{{"type", "text"}, {"text", prompt}});
    const std::vector<PLOVENFlashMediaEntry>& entries = collection.entries();
    messages.push_back(Json{{"role", "user"}, {"content", userContent(items, !entries.empty())}});

    const std::vector<int> rendered = renderPrompt(native, standardQwen4, messages, prepared.request);
    const auto renderedCount = static_cast<std::int64_t>(rendered.size());
    // A prompt that fills the context exactly is refused too, which leaves at least one position
    // for output.
    if (renderedCount == 0 || renderedCount >= contextLimit) flashError::fail("context_exceeded");

    if (entries.empty()) {
        prepared.tokens = rendered;
    } else {
        const auto entryCount = static_cast<std::int64_t>(entries.size());
        const std::uint64_t promptReserve = static_cast<std::uint64_t>(contextLimit) * promptReserveBytesPerToken;
        // Each marker of the rendered prompt gives way to its entry's visual tokens; one position stays free.
        std::int64_t visualBudget = contextLimit - renderedCount + entryCount - 1;
        std::vector<ZuvozEvorVisionSegment44> segments;
        for (std::int64_t j = 0; j < entryCount; ++j) {
            hooks.check();
            const PLOVENFlashMediaEntry& entry = entries[static_cast<std::size_t>(j)];
            const ZuvozEvorImageConfiguration44 imageConfiguration =
                entry.markerTokenID == PLOVENFlashMediaPreparation::videoMarkerTokenID ? native.videoConfiguration44()
                                                                                       : native.imageConfiguration44();
            const std::int64_t remaining = entryCount - j;
            // The remaining budget is split evenly among the entries left. With a limit of 1000,
            // 100 rendered tokens and 2 entries, the budget is 901 and the first share 450; if
            // that entry uses 300, the second may use all 601 left.
            const std::int64_t share = visualBudget / remaining;
            // A share below 1 leaves no room for even one visual token; the upper bound protects
            // the multiplication below.
            if (share < 1 || share > largestTokenShare) flashError::fail("media_context_exceeded");
            // The tightest of three limits wins: memory, context share and the model's own
            // maximum. The memory budget is asked again for each entry, with the number still to
            // come.
            const std::int64_t pixelCap =
                std::min({hooks.budget().maximumPixels(remaining, promptReserve), share * pixelsPerVisualToken,
                          imageConfiguration.maximumPixels});
            ZuvozEvorVisionInput44 input = Qwen4ExpImageProcessor44::load(
                entry.frames, imageConfiguration, pixelCap, [&hooks](std::uint64_t bytes) { hooks.mediaPeak(bytes); },
                [&hooks] { hooks.check(); });
            hooks.retainMedia(input.pixels.nbytes());
            // Subtracts what the entry really used, not its share, so that unused room passes on
            // to later entries.
            visualBudget -= input.visualTokenCount();
            // The grid is read before input is moved away on the next line. Segments and media
            // inputs grow together and so stay in the order of the entries.
            segments.push_back({.grid = input.grid, .markerTokenID = entry.markerTokenID});
            prepared.mediaInputs.push_back(std::move(input));
        }
        hooks.mediaPeak(promptReserve);
        // The length limit given here is contextLimit - 1, in line with the visual budget: in the
        // example above, 100 - 2 + 901 gives 999.
        ZuvozEvorVisionPrompt44 visionPrompt = ZuvozEvorVisionPrompt44::prepare(
            rendered, segments, contextLimit - 1, PLOVENFlashMediaPreparation::imageMarkerTokenID,
            PLOVENFlashMediaPreparation::videoMarkerTokenID, visionStartTokenID, visionEndTokenID, spatialMergeSize);
        hooks.retainMedia(visionPrompt.positionIDs.nbytes());
        // The tokens are copied out before the move below takes the object that holds them.
        prepared.tokens = visionPrompt.tokenIDs;
        prepared.mediaPrompt = std::move(visionPrompt);
    }

    // Applies to both paths, text only and with media, so later steps can rely on each token lying
    // from 0 to vocabularySize - 1.
    const bool tokensValid = std::all_of(prepared.tokens.begin(), prepared.tokens.end(), [](int token) {
        return token >= 0 && token < PLOVENFlashRequest::vocabularySize;
    });
    if (!tokensValid || static_cast<std::int64_t>(prepared.tokens.size()) >= contextLimit) {
        flashError::fail("invalid_prompt_tokens");
    }
    if (total > 0) {
        // A last cancellation check, so that a cancelled request does not report itself complete.
        hooks.check();
        report(total);
    }
    return prepared;
}

}  // namespace ploven
