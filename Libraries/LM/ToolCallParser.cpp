/*
 * Splits streamed text into plain text and tool calls, whatever the chunk borders. append()
 * collects input in pending_ and loops over two states: outside a block it releases text up to the
 * next start tag, inside one it waits for the end tag and gives the body to parsedCall(). While
 * insideBlock_ is set, pending_ begins with the start tag. finish() empties what is left once the
 * stream ends.
 */
#include "Libraries/LM/ToolCallParser.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace lm {

namespace {

constexpr std::string_view toolCallStart = "<tool_call>";
constexpr std::string_view toolCallEnd = "</tool_call>";

// Length of the longest suffix of `text` that is a proper prefix of `tag`.
std::size_t partialTagLength(std::string_view text, std::string_view tag) {
    // Tries the longest candidate first: "see <tool" against "<tool_call>" gives 5. A whole tag
    // needs no check, because the caller has already searched for it.
    for (std::size_t length = std::min(text.size(), tag.size() - 1); length > 0; --length) {
        if (text.substr(text.size() - length) == tag.substr(0, length)) {
            return length;
        }
    }
    return 0;
}

std::optional<ToolCall> parsedCall(std::string_view body) {
    // With exceptions turned off, malformed JSON gives a discarded value, which fails the
    // is_object() test below.
    const auto parsed = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string()) {
        return std::nullopt;
    }
    ToolCall call{parsed["name"].get<std::string>()};
    // "arguments" wins when both keys exist, and a value that is not an object rejects the call.
    // With neither key the arguments stay an empty object.
    for (const char* key : {"arguments", "parameters"}) {
        if (parsed.contains(key)) {
            if (!parsed[key].is_object()) {
                return std::nullopt;
            }
            call.arguments = parsed[key];
            break;
        }
    }
    return call;
}

} // namespace

std::vector<ToolCallEvent> ToolCallParser::append(std::string_view text) {
    pending_ += text;
    std::vector<ToolCallEvent> events;
    std::string released;
    const auto flush = [&] {
        if (!released.empty()) {
            events.emplace_back(std::exchange(released, {}));
        }
    };
    while (true) {
        if (!insideBlock_) {
            const std::size_t start = pending_.find(toolCallStart);
            if (start == std::string::npos) {
                // A tail such as "<tool" may become a tag with the next chunk, so it stays in
                // pending_; at most 10 characters are held this way.
                const std::size_t held = partialTagLength(pending_, toolCallStart);
                released += pending_.substr(0, pending_.size() - held);
                pending_.erase(0, pending_.size() - held);
                flush();
                return events;
            }
            released += pending_.substr(0, start);
            pending_.erase(0, start);
            insideBlock_ = true;
        }
        const std::size_t end = pending_.find(toolCallEnd);
        if (end == std::string::npos) {
            flush();
            return events;
        }
        const std::size_t blockLength = end + toolCallEnd.size();
        if (auto call = parsedCall(std::string_view(pending_).substr(toolCallStart.size(), end - toolCallStart.size()))) {
            // Text found before the block must go out ahead of the call to keep the order of
            // events.
            flush();
            events.emplace_back(std::move(*call));
        } else {
            // A rejected block is released with its tags and joins the text around it in one
            // event.
            released += pending_.substr(0, blockLength);
        }
        pending_.erase(0, blockLength);
        insideBlock_ = false;
    }
}

std::string ToolCallParser::finish() {
    insideBlock_ = false;
    return std::exchange(pending_, {});
}

} // namespace lm
