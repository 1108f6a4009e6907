/*
 * Builds the audit rows of a reply by walking its stored times in the order of the kinds, then
 * sorting by time. The snapshot and the metrics are optional and add rows only when present,
 * whereas the creation row is there for every assistant turn, so such a turn never yields an empty
 * list. The terminal row alone depends on the turn's state, for both its label and its detail.
 */
#include "PLOVENFaldimere/Presentation/TurnLifecycleProjection.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace ploven {

// The range check rests on the kinds running from 0 without gaps and on terminal being the last: 5
// gives terminal, while -1 and 6 give nothing. A kind added after terminal would be refused.
std::optional<TurnLifecycleEvent::Kind> TurnLifecycleEvent::kindFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > static_cast<int>(Kind::terminal)) return std::nullopt;
    return static_cast<Kind>(rawValue);
}

std::string TurnLifecycleEvent::id() const {
    std::array<char, 64> buffer{};
    // to_chars writes the shortest digits that read back as the same double and ignores the
    // locale, so equal times give equal ids; 64 characters hold any double in that form.
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), occurredAt.secondsSinceReferenceDate()).ptr;
    return std::to_string(static_cast<int>(kind)) + "-" + std::string(buffer.data(), end);
}

namespace {

std::string terminalLabel(PLOVENTurnState state) {
    switch (state) {
    case PLOVENTurnState::completed:
        return "Generation completed";
    case PLOVENTurnState::cancelled: return "Generation stopped";
    case PLOVENTurnState::failed:
        return "Generation failed";
    case PLOVENTurnState::streaming:
        return "Terminal event recorded";
    }
    // Reached only by a value outside the enumerators, which no case catches.
    return "Terminal event recorded";
}

std::string terminalDetail(const PLOVENTurn& turn) {
    std::string detail = "Terminal state " + std::string(enumText(turn.state));
    // An error code wins over the runtime's stop reason; the detail names at most one of them.
    if (turn.errorCode) {
        detail += " \u00B7 error " + std::string(enumText(*turn.errorCode));
    } else if (turn.generationMetrics && turn.generationMetrics->runtimeStopReason) {
        detail += " \u00B7 runtime stop " + std::string(enumText(*turn.generationMetrics->runtimeStopReason));
    }
    return detail;
}

}  // namespace

std::vector<TurnLifecycleEvent> TurnLifecycleProjection::events(const PLOVENTurn& turn) {
    using Kind = TurnLifecycleEvent::Kind;
    std::vector<TurnLifecycleEvent> events;
    if (turn.role != PLOVENTurnRole::assistant) return events;
    if (turn.requestSnapshot) {
        events.push_back({Kind::requestCaptured, turn.requestSnapshot->capturedAt, "Request captured",
                          "Immutable request snapshot recorded"});
    }
    events.push_back({Kind::assistantTurnCreated, turn.createdAt, "Assistant turn created", "Durable response placeholder created"});
    if (const auto& metrics = turn.generationMetrics) {
        if (metrics->generationStartedAt) {
            events.push_back({Kind::generationStarted, *metrics->generationStartedAt, "Generation started",
                              "Local runtime acknowledged generation"});
        }
        if (metrics->firstChunkAt) {
            events.push_back({Kind::firstChunk, *metrics->firstChunkAt, "First chunk received", "First persisted stream observation"});
        }
        // One chunk makes one row: its first and last time are the same.
        if (metrics->lastChunkAt && metrics->lastChunkAt != metrics->firstChunkAt) {
            events.push_back({Kind::lastChunk, *metrics->lastChunkAt, "Last chunk received",
                              std::to_string(metrics->streamedChunkCount) + " chunks \u00B7 " +
                                  std::to_string(metrics->streamedUTF8Bytes) + " UTF-8 bytes observed"});
        }
        if (metrics->terminalAt) {
            events.push_back({Kind::terminal, *metrics->terminalAt, terminalLabel(turn.state), terminalDetail(turn)});
        }
    }
    // Built in kind order, so equal times keep that order.
    std::ranges::stable_sort(events, {}, [](const TurnLifecycleEvent& event) { return event.occurredAt.secondsSinceReferenceDate(); });
    return events;
}

}  // namespace ploven
