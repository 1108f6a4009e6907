// The request side of the resident runtime: request states, media binding and the batched forward step.

#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntime42.hpp"

#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAAttention.hpp"
#include "PLOVENDORUravuza/HybridModel/ZuvozEvorCacheBatch44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpMRoPE.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <algorithm>

namespace ploven {

namespace {

using StepCode = VoviduZuvozEvorRuntimeError42::Code;

[[noreturn]] void refuseStep(StepCode code) { throw VoviduZuvozEvorRuntimeError42(code); }

std::int64_t promptLength(const ZuvozEvorVisionPrompt44& prompt) {
    return static_cast<std::int64_t>(prompt.tokenIDs.size());
}

// Counts the bytes of the arrays that the cache reports as its state; a cache that reports none
// counts as 0.
std::int64_t stateBytes(const lm::KVCache& cache) {
    std::int64_t total = 0;
    for (const tensor::Array& array : cache.state()) total += static_cast<std::int64_t>(array.nbytes());
    return total;
}

}  // namespace

// Starting an id that is already known replaces its state, so the request begins again with fresh
// caches at position 0.
void VoviduZuvozEvorRuntime42::beginRequest(const UUID& id) {
    requests_.insert_or_assign(id, std::make_shared<ZuvozEvorRequestState44>(makeCaches(), 0));
}

void VoviduZuvozEvorRuntime42::endRequest(const UUID& id) {
    requests_.erase(id);
    // Runs after the erase, because the allocator can only give back buffers that the request's
    // arrays no longer hold.
    tensor::clearCache();
}

// The reference points into the object held by requests_, so it must not be used after
// endRequest() or a second beginRequest() for the same id. An unknown id is refused here, whereas
// the byte and position readers answer 0 for it.
ZuvozEvorRequestState44& VoviduZuvozEvorRuntime42::state(const UUID& requestID) {
    const auto found = requests_.find(requestID);
    if (found == requests_.end()) refuseStep(StepCode::notLoaded);
    return *found->second;
}

// Must run after beginRequest() and before the first step of the request. It encodes the inputs
// one by one, joins their features in input order and stores them with the prompt; no token runs
// here. Later steps have to feed the prompt's expanded tokens, since positions are compared with
// the length of that list. Binding again at position 0 replaces the earlier media.
void VoviduZuvozEvorRuntime42::bindMedia44(const UUID& requestID, const ZuvozEvorVisionPrompt44& prompt,
                                           const std::vector<ZuvozEvorVisionInput44>& inputs,
                                           const ZuvozEvorAllocationHook44& beforeAllocation,
                                           const ZuvozEvorSafetyCheck44& safetyCheck, const MediaProgress& onProgress,
                                           const std::stop_token& cancellation) {
    ZuvozEvorRequestState44& request = state(requestID);
    // A request whose first step failed inside the layers is still at position 0, but its caches are not.
    if (request.position != 0 || request.misaligned) refuseStep(StepCode::notLoaded);
    // The old binding goes first, so a failure further down leaves the request without media and
    // with offset 0, not with a mix of old and new. The fields are set again only after the last
    // check.
    request.mediaPrompt.reset();
    request.visualFeatures.reset();
    request.ropeOffset = 0;
    zuvozEvorRunSafetyCheck(safetyCheck);
    const auto total = static_cast<std::int64_t>(inputs.size());
    if (onProgress) onProgress(0, total);
    tensor::Array features;
    {
        // The encoder lives only within this block, so its weights are held just while the inputs
        // are encoded.
        const auto encoder = Qwen4ExpVisionCheckpointLoader44::load(
            directory_, standardQwen4_, beforeAllocation, cancellation, acceptance_.visionRules, acceptance_.digests);
        std::vector<tensor::Array> encoded;
        for (std::int64_t k = 0; k < total; ++k) {
            zuvozEvorRunSafetyCheck(safetyCheck);
            encoded.push_back(encoder->model()->encode(inputs[static_cast<std::size_t>(k)].pixels, beforeAllocation,
                                                       safetyCheck, cancellation));
            if (onProgress) onProgress(k + 1, total);
            zuvozEvorRunSafetyCheck(safetyCheck);
        }
        // Without inputs there is nothing to concatenate, so an array of 0 rows with the hidden
        // width stands in.
        features = encoded.empty() ? tensor::Array(std::vector<float>{}, {0, configuration_.hiddenSize})
                                   : tensor::concatenate(encoded, 0);
        // Arrays are lazy: left unevaluated, the features would keep the graph, and through it the
        // encoder's weights, alive past the block.
        features.eval();
        tensor::synchronize();
    }
    // Placed after the block so that the buffers of the destroyed encoder can leave the
    // allocator's cache too.
    tensor::clearCache();
    zuvozEvorRunSafetyCheck(safetyCheck);
    request.mediaPrompt = prompt;
    request.visualFeatures = features;
    // A picture takes more tokens than positions, so later text needs a shift. With 8 expanded
    // tokens, 6 of them a 2 × 3 picture, nextPosition is 5 and the offset is 5 - 8 = -3; the token
    // at index 8 then gets position 5.
    request.ropeOffset = prompt.nextPosition - promptLength(prompt);
}

// Advances the caches and the position like forward(), but skips the output head, so the returned
// optional is empty and ignored.
void VoviduZuvozEvorRuntime42::prefill(const std::vector<int>& tokenIDs, const UUID& requestID,
                                       const ZuvozEvorSafetyCheck44& safetyCheck,
                                       const std::stop_token& cancellation) {
    forwardRows({tokenIDs}, {&state(requestID)}, false, safetyCheck, cancellation);
}

tensor::Array VoviduZuvozEvorRuntime42::forward(const std::vector<int>& tokenIDs, const UUID& requestID,
                                                const ZuvozEvorSafetyCheck44& safetyCheck,
                                                const std::stop_token& cancellation) {
    // The dereference holds because forwardRows() fills the optional whenever logits are asked
    // for, and every failure leaves by an exception. The result has the shape [1, vocabSize].
    return *forwardRows({tokenIDs}, {&state(requestID)}, true, safetyCheck, cancellation);
}

// Runs one token for each request, tokenIDs[i] going to requestIDs[i], and returns one row of
// logits per request in that order. A differing number of tokens and ids is caught later by
// checkRows().
tensor::Array VoviduZuvozEvorRuntime42::forwardBatch(const std::vector<int>& tokenIDs,
                                                     const std::vector<UUID>& requestIDs,
                                                     const ZuvozEvorSafetyCheck44& safetyCheck,
                                                     const std::stop_token& cancellation) {
    std::vector<ZuvozEvorRequestState44*> states;
    for (const UUID& id : requestIDs) {
        const auto found = requests_.find(id);
        // Unknown ids are left out here, which makes states shorter than requestIDs and so fails
        // the size comparison below.
        if (found != requests_.end()) states.push_back(found->second.get());
    }
    // Sorting a copy puts equal ids side by side while states keeps the caller's order. Ids A, B,
    // A sort to A, A, B and are refused: the same caches would otherwise take part twice in one
    // step.
    std::vector<UUID> distinct = requestIDs;
    std::sort(distinct.begin(), distinct.end());
    if (states.size() != requestIDs.size() || std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) {
        refuseStep(StepCode::invalidTokens);
    }
    std::vector<std::vector<int>> rows;
    for (const int token : tokenIDs) rows.push_back({token});
    return *forwardRows(rows, states, true, safetyCheck, cancellation);
}

std::int64_t VoviduZuvozEvorRuntime42::cacheBytes(const UUID& requestID) const {
    const auto found = requests_.find(requestID);
    return found == requests_.end() ? 0 : found->second->cacheBytes();
}

std::int64_t VoviduZuvozEvorRuntime42::mediaBytes(const UUID& requestID) const {
    const auto found = requests_.find(requestID);
    return found == requests_.end() ? 0 : found->second->mediaBytes();
}

// Gives the size of the largest single layer cache, not the sum over layers.
std::int64_t VoviduZuvozEvorRuntime42::maximumLayerCacheBytes(const UUID& requestID) const {
    const auto found = requests_.find(requestID);
    if (found == requests_.end()) return 0;
    std::int64_t largest = 0;
    for (const auto& cache : found->second->caches) largest = std::max(largest, stateBytes(*cache));
    return largest;
}

std::int64_t VoviduZuvozEvorRuntime42::position(const UUID& requestID) const {
    const auto found = requests_.find(requestID);
    return found == requests_.end() ? 0 : found->second->position;
}

// The overloads without an id serve one unnamed request kept in the runtime's own fields. The
// three fields change together, as a cleared flag is only right with fresh caches.
void VoviduZuvozEvorRuntime42::beginRequest() {
    position_ = 0;
    caches_ = makeCaches();
    cachesMisaligned_ = false;
}

void VoviduZuvozEvorRuntime42::endRequest() {
    // With no caches left, a forward() before the next beginRequest() fails the cache count test
    // in checkRows() while layers are loaded.
    caches_.clear();
    position_ = 0;
    cachesMisaligned_ = false;
    tensor::clearCache();
}

tensor::Array VoviduZuvozEvorRuntime42::forward(const std::vector<int>& tokenIDs,
                                                const ZuvozEvorSafetyCheck44& safetyCheck,
                                                const std::stop_token& cancellation) {
    // Wraps the unnamed request in a temporary state so that it takes the same path as the named
    // ones. Caches and position are copied back only on success.
    ZuvozEvorRequestState44 legacy(caches_, position_);
    legacy.misaligned = cachesMisaligned_;
    try {
        tensor::Array logits = *forwardRows({tokenIDs}, {&legacy}, true, safetyCheck, cancellation);
        caches_ = legacy.caches;
        position_ = legacy.position;
        return logits;
    } catch (...) {
        // The temporary state is about to vanish, so its flag has to be kept here. The next step
        // is then refused until beginRequest() or endRequest() clears it.
        cachesMisaligned_ = legacy.misaligned;
        throw;
    }
}

std::int64_t VoviduZuvozEvorRuntime42::cacheBytes() const {
    std::int64_t total = 0;
    for (const auto& cache : caches_) total += stateBytes(*cache);
    return total;
}

// Runs before a step changes anything, so a refusal here leaves the requests as they were. All
// rows need one length and all requests one position, because a single token tensor, mask and
// position serve the whole batch.
void VoviduZuvozEvorRuntime42::checkRows(const std::vector<std::vector<int>>& rows,
                                         const std::vector<ZuvozEvorRequestState44*>& states) const {
    const auto batch = static_cast<std::int64_t>(states.size());
    // Has to come first: a batch of at least 1 and equal sizes are what make the front() calls and
    // rows[b] below valid.
    if (batch < 1 || batch > maximumBatch || rows.size() != states.size()) refuseStep(StepCode::invalidTokens);
    const auto length = static_cast<std::int64_t>(rows.front().size());
    if (length < 1 || length > maximumRowLength) refuseStep(StepCode::invalidTokens);
    const std::int64_t position = states.front()->position;
    const auto vocabulary = static_cast<std::uint64_t>(configuration_.vocabSize);
    for (std::size_t b = 0; b < states.size(); ++b) {
        const ZuvozEvorRequestState44& request = *states[b];
        if (static_cast<std::int64_t>(rows[b].size()) != length || request.position != position ||
            request.caches.size() != layers_.size() || request.misaligned) {
            refuseStep(StepCode::invalidTokens);
        }
        // Positions of a step that starts inside the media prompt come from it, so the step must end within
        // it: with features still to splice they would not fit (as the splice itself finds); once they are
        // released, the step would get fewer positions than tokens.
        if (request.mediaPrompt && position < promptLength(*request.mediaPrompt) &&
            promptLength(*request.mediaPrompt) - position < length) {
            if (request.visualFeatures) throw ZuvozEvorVisionError44(ZuvozEvorVisionError44::Code::invalidPixelShape);
            refuseStep(StepCode::invalidTokens);
        }
        for (const int token : rows[b]) {
            // A negative id turns into a huge unsigned value, so one comparison refuses both ends:
            // -1 becomes 2^64 - 1, and vocabSize itself is the first id too large.
            if (static_cast<std::uint64_t>(static_cast<std::int64_t>(token)) >= vocabulary) refuseStep(StepCode::invalidTokens);
        }
    }
    // With a limit of 4096 and position 4090, 6 more tokens pass and 7 are refused. Subtracting
    // avoids a sum that could overflow.
    if (contextLimit_ - position < length) refuseStep(StepCode::contextExceeded);
}

// Embeds all rows at once and rebuilds the batch row by row only if some request still has
// features to splice in. It relies on visualFeatures never being set without mediaPrompt, which
// bindMedia44() and the end of forwardRows() keep true.
tensor::Array VoviduZuvozEvorRuntime42::embedRows(const tensor::Array& tokens,
                                                  const std::vector<ZuvozEvorRequestState44*>& states,
                                                  std::int64_t position) const {
    const tensor::Array embedded = global_->embed(tokens);
    const bool anyMedia = std::any_of(states.begin(), states.end(), [&](const ZuvozEvorRequestState44* request) {
        return request->visualFeatures && position < promptLength(*request->mediaPrompt);
    });
    if (!anyMedia) return embedded;
    std::vector<tensor::Array> rows;
    for (std::size_t b = 0; b < states.size(); ++b) {
        const ZuvozEvorRequestState44& request = *states[b];
        // The slice keeps the batch axis at size 1, so that the rows can be joined again along
        // axis 0.
        tensor::Array row = tensor::sliceAxis(embedded, 0, std::int64_t(b), std::int64_t(b) + 1);
        if (request.visualFeatures && position < promptLength(*request.mediaPrompt)) {
            row = request.mediaPrompt->injecting(*request.visualFeatures, row, position);
        }
        rows.push_back(row);
    }
    return tensor::concatenate(rows, 0);
}

// The one path every step takes: check, build tokens and positions, run the layers over gathered
// caches, optionally compute logits, then advance the positions. What throws before the try block
// leaves the requests usable; what throws inside it marks them all as misaligned.
std::optional<tensor::Array> VoviduZuvozEvorRuntime42::forwardRows(
    const std::vector<std::vector<int>>& rows, const std::vector<ZuvozEvorRequestState44*>& states,
    bool produceLogits, const ZuvozEvorSafetyCheck44& safetyCheck, const std::stop_token& cancellation) {
    if (!isResident()) refuseStep(StepCode::notLoaded);
    checkRows(rows, states);
    const auto batch = static_cast<std::int64_t>(states.size());
    const auto length = static_cast<std::int64_t>(rows.front().size());
    const std::int64_t position = states.front()->position;
    zuvozEvorCheckCancellation(cancellation);
    // The benchmark splits its timings by the order of these calls: one here, then one before and
    // one after each layer. Adding or moving a call shifts its figures.
    zuvozEvorRunSafetyCheck(safetyCheck);

    std::vector<std::int32_t> flat;
    flat.reserve(static_cast<std::size_t>(batch * length));
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    const tensor::Array tokens(flat, {batch, length});

    std::vector<tensor::Array> positionRows;
    for (const ZuvozEvorRequestState44* request : states) {
        // Inside the media prompt the positions come from its table, whose axis 2 runs over
        // tokens. Past it, or without media, they are plain text positions shifted by ropeOffset.
        // The choice is made per request, so text and media rows can share a batch.
        if (request->mediaPrompt && position < promptLength(*request->mediaPrompt)) {
            positionRows.push_back(tensor::sliceAxis(request->mediaPrompt->positionIDs, 2, position, position + length));
        } else {
            positionRows.push_back(Qwen4ExpMRoPE::textPositionIDs(length, request->ropeOffset + position));
        }
    }
    // Each entry has the shape [3, 1, length], so joining along axis 1 gives [3, batch, length].
    const tensor::Array positionIDs = tensor::concatenate(positionRows, 1);
    // Repeats the embedding hcCount times along the last axis. The layers work on this widened
    // state, and mixedInput() takes it before the logits.
    tensor::Array hidden = tensor::tile(embedRows(tokens, states, position), {1, 1, configuration_.hcCount});

    std::optional<tensor::Array> logits;
    try {
        for (std::size_t layer = 0; layer < layers_.size(); ++layer) {
            zuvozEvorCheckCancellation(cancellation);
            zuvozEvorRunSafetyCheck(safetyCheck);
            lm::KVCacheList caches;
            for (const ZuvozEvorRequestState44* request : states) caches.push_back(request->caches[layer]);
            const std::shared_ptr<lm::KVCache> batched = ZuvozEvorCacheBatch44::gather(caches);
            std::optional<tensor::Array> mask;
            // A single token has no later token in its step to hide, so it needs no mask; layers
            // of other types get none at any length.
            if (length != 1 &&
                configuration_.layerTypes[layer] == Qwen4ExpTextConfiguration::LayerType::fullAttention) {
                mask = Qwen4ExpQSAAttention::causalMask(batch, length, position + length, position);
            }
            hidden = (*layers_[layer].layer)(hidden, tokens, mask, batched.get(), positionIDs);
            // Evaluating the caches together with the output ends the lazy graph at each layer, so
            // the safety check after it sees work that is really done.
            std::vector<tensor::Array> evaluated = batched->innerState();
            evaluated.push_back(hidden);
            tensor::eval(evaluated);
            ZuvozEvorCacheBatch44::scatter(*batched, caches);
            zuvozEvorRunSafetyCheck(safetyCheck);
        }
        if (produceLogits) {
            // Only the last token's output predicts the next one, so the head runs on one position
            // per row whatever the length.
            const tensor::Array last = tensor::sliceAxis(hidden, 1, length - 1, length);
            logits = tensor::reshape(global_->logits(global_->hyperConnectionMixer()->mixedInput(last)),
                                     {batch, configuration_.vocabSize});
            // Evaluated inside the try block, so that a failure in the lazy head also marks the
            // requests.
            logits->eval();
        }
    } catch (...) {
        // The layers already run advanced their caches, the positions did not: the requests cannot go on.
        for (ZuvozEvorRequestState44* request : states) request->misaligned = true;
        throw;
    }

    for (ZuvozEvorRequestState44* request : states) {
        request->position += length;
        if (!request->mediaPrompt) continue;
        const auto& spans = request->mediaPrompt->spans;
        // Features can go once the last picture span is passed, but the prompt stays until its end
        // because its position table is still needed. With 8 tokens and the span [1, 7), features
        // go at position 7 and the prompt at 8. ropeOffset stays for the text that follows.
        if (spans.empty() || request->position >= spans.back().tokenRange.upperBound) request->visualFeatures.reset();
        if (request->position >= promptLength(*request->mediaPrompt)) request->mediaPrompt.reset();
    }
    return logits;
}

}  // namespace ploven
