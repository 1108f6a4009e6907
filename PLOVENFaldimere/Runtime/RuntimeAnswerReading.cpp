#include "PLOVENFaldimere/Runtime/RuntimeAnswerReading.hpp"

#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace ploven {

namespace {

[[noreturn]] void throwInvalidEvent() { throw RuntimeClientError(RuntimeClientError::Code::invalidEvent); }

}  // namespace

RuntimePreflightOutcome readPreflightOutcome(const RuntimeEvent& event) {
    if (event.kind == RuntimeEventKind::preflighted && event.outputBudget) {
        return RuntimePreflightOutcome::admitted(*event.outputBudget);
    }
    if (event.kind == RuntimeEventKind::queued && event.queueRecord &&
        event.queueRecord->requestID == event.requestID && event.queueRecord->position > 0) {
        return RuntimePreflightOutcome::waiting(*event.queueRecord);
    }
    // A refusal keeps the runtime's sentence (a context with no room for output, say): the generic
    // invalid-answer text would tell the user nothing.
    if (event.kind == RuntimeEventKind::failed && event.message && !event.message->empty()) {
        throw std::runtime_error(*event.message);
    }
    throwInvalidEvent();
}

std::int64_t readInvalidatedQueueCount(const RuntimeEvent& event) {
    if (event.kind != RuntimeEventKind::queueInvalidated || !event.text) throwInvalidEvent();
    std::string_view text = *event.text;
    // from_chars takes a leading '-' but not a '+'.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') throwInvalidEvent();
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count < 0) throwInvalidEvent();
    return count;
}

}  // namespace ploven
