/*
 * Renders a message history and a request into one list of token ids. The effort is settled first
 * and the system turn written, then one pass over the messages appends each turn through a writer
 * that pushes marker ids directly and encodes all text. The call ids of a turn stay pending, and
 * the tool messages after it are held back until each call has its result. The list ends inside an
 * open assistant turn for the model to continue.
 */
#include "PLOVENDORUravuza/Flash/PLOVENQwen4Prompt.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"

#include <algorithm>
#include <map>

namespace ploven {

namespace {

using flashError::fail;

// Collects the prompt's ids in writing order. `control` is for ids chosen by this code and
// `literal` for all text, including text from messages, which is what keeps the two apart.
class PromptWriter {
public:
    explicit PromptWriter(const PLOVENQwen4Prompt::EncodeText& encodeText) : encodeText_(encodeText) {}

    void control(int id) { ids_.push_back(id); }

    // Text as ordinary tokens: where the whole text would yield a control token, it is encoded
    // piece by piece around each "<", so that a written marker stays text; a piece that still
    // yields one is refused.
    void literal(std::string_view text) {
        if (text.empty()) return;
        std::vector<int> whole = encodeText_(text);
        if (!hasControl(whole)) {
            append(whole);
            return;
        }
        // "a<b" is encoded as "a", "<", "b". A text that starts or ends with "<" gives an empty
        // piece there, which is skipped while the "<" itself is still written.
        std::size_t start = 0;
        for (bool first = true;; first = false) {
            const std::size_t end = text.find('<', start);
            const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
            if (!first) append(encodeText_("<"));
            if (!piece.empty()) {
                std::vector<int> ids = encodeText_(piece);
                if (hasControl(ids)) fail("invalid_control_token");
                append(ids);
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    // Moves the ids out, so it must be the last call on the writer.
    std::vector<int> take() { return std::move(ids_); }

private:
    // The bound itself is still text: 248043 passes and 248044 counts as control.
    static bool hasControl(const std::vector<int>& ids) {
        return std::any_of(ids.begin(), ids.end(), [](int id) { return id > PLOVENQwen4Prompt::lastTextToken; });
    }
    void append(const std::vector<int>& ids) { ids_.insert(ids_.end(), ids.begin(), ids.end()); }

    // Only a reference, so the caller's function must outlive the writer.
    const PLOVENQwen4Prompt::EncodeText& encodeText_;
    std::vector<int> ids_;
};

// Compact, keys sorted, "/" unescaped, integral numbers without a fraction.
std::string json(const Json& value) { return PLOVENFlashJSON::fromJSON(value).json(); }

// Null when the key is missing or holds another type, so callers handle both cases with one test.
// The pointer refers into `object` and is valid only while that stays unchanged.
const std::string* stringMember(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const Json* objectMember(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// With thinking off or no generation settings the result is "off", whatever effort the request
// names. With thinking on, a missing effort becomes "high".
std::string reasoningEffort(const PLOVENFlashRequest& request) {
    const auto& options = request.generation;
    const std::string effort =
        options && options->enableThinking ? options->reasoningEffort.value_or("high") : std::string("off");
    if (effort != "low" && effort != "high" && effort != "xhigh" && effort != "off") fail("invalid_reasoning_effort");
    return effort;
}

void writeSystemTurn(PromptWriter& writer, const PLOVENFlashRequest& request, const std::string& effort) {
    writer.control(PLOVENQwen4Prompt::turnStart);
    writer.literal("system\n");
    writer.literal("Reasoning effort is set to " + effort + ".");
    if (const auto tools = request.activeTools(); !tools.empty()) {
        writer.literal(PLOVENQwen4Prompt::toolsHeader);
        for (const auto& tool : tools) writer.literal(json(tool.templateValue()) + "\n");
        writer.literal(PLOVENQwen4Prompt::toolsFooter);
        // The format example stands between the same control tokens that `writeToolCalls` puts
        // around real calls, so instructions and history show one form. They can't be part of the
        // text, since `literal` never yields a control token.
        writer.control(PLOVENQwen4Prompt::toolCallStart);
        writer.literal(PLOVENQwen4Prompt::callFormat);
        writer.control(PLOVENQwen4Prompt::toolCallEnd);
    }
    writer.control(PLOVENQwen4Prompt::turnEnd);
    writer.literal("\n");
}

// Parts follow each other without a separator, in their given order. An image part contributes
// three fixed tokens and nothing else from it is read here, so the prompt holds one image token
// per image part.
void writeUserParts(PromptWriter& writer, const Json& parts) {
    if (!parts.is_array()) fail("invalid_history");
    for (const Json& part : parts) {
        if (!part.is_object()) fail("invalid_history");
        const std::string* type = stringMember(part, "type");
        if (type == nullptr) fail("unsupported_media");
        if (*type == "image") {
            writer.control(PLOVENQwen4Prompt::visionStart);
            writer.control(PLOVENQwen4Prompt::imageToken);
            writer.control(PLOVENQwen4Prompt::visionEnd);
        } else if (*type == "text") {
            const std::string* text = stringMember(part, "text");
            if (text == nullptr) fail("invalid_history");
            writer.literal(*text);
        } else {
            fail("unsupported_media");
        }
    }
}

// Writes the calls of an assistant turn and returns their ids in order. Names and argument keys
// go into markers, so they are held to the tool-call parser's rules.
std::vector<std::string> writeToolCalls(PromptWriter& writer, const Json& message) {
    std::vector<std::string> ids;
    const auto calls = message.find("tool_calls");
    // A missing list, a value that isn't an array or an array with a non-object element counts as
    // no calls. Once every element is an object, a malformed call is an error instead.
    if (calls == message.end() || !calls->is_array() ||
        !std::all_of(calls->begin(), calls->end(), [](const Json& call) { return call.is_object(); })) {
        return ids;
    }
    for (const Json& call : *calls) {
        const std::string* id = stringMember(call, "id");
        const Json* function = objectMember(call, "function");
        const std::string* name = function ? stringMember(*function, "name") : nullptr;
        const Json* arguments = function ? objectMember(*function, "arguments") : nullptr;
        if (call.empty() || id == nullptr || name == nullptr || arguments == nullptr ||
            !PLOVENFlashFunction::validName(*name)) {
            fail("invalid_tool_history");
        }
        std::vector<std::string> keys;
        for (const auto& item : arguments->items()) {
            if (!PLOVENFlashToolResponse::validArgumentKey(item.key())) fail("invalid_tool_history");
            keys.push_back(item.key());
        }
        // Byte order of UTF-8 is the order of Unicode scalar values.
        std::sort(keys.begin(), keys.end());
        ids.push_back(*id);
        writer.control(PLOVENQwen4Prompt::toolCallStart);
        writer.literal("\n<function=" + *name + ">\n");
        for (const std::string& key : keys) {
            const Json& value = (*arguments)[key];
            // Strings are written bare and other values as JSON, so the string "2" and the number
            // 2 both appear as 2.
            const std::string text = value.is_string() ? value.get<std::string>() : json(value);
            writer.literal("<parameter=" + key + ">\n" + text + "\n</parameter>\n");
        }
        writer.literal("</function>\n");
        writer.control(PLOVENQwen4Prompt::toolCallEnd);
    }
    return ids;
}

}  // namespace

std::vector<int> PLOVENQwen4Prompt::encode(const std::vector<Json>& messages, const PLOVENFlashRequest& request,
                                           const EncodeText& encodeText) {
    const std::string effort = reasoningEffort(request);
    PromptWriter writer(encodeText);
    writeSystemTurn(writer, request, effort);

    // Without generation settings, earlier reasoning is shown, although the same absence turns
    // thinking off for the new answer.
    const bool showReasoning = !request.generation || request.generation->preserveThinking;
    std::vector<std::string> pending;
    std::map<std::string, std::string, std::less<>> results;
    for (const Json& message : messages) {
        const std::string* role = message.is_object() ? stringMember(message, "role") : nullptr;
        if (message.empty() || role == nullptr) fail("invalid_history");
        if (*role == "tool") {
            const std::string* id = stringMember(message, "tool_call_id");
            const std::string* content = stringMember(message, "content");
            // A result must name a pending call and may come only once. Call ids repeated within
            // one turn can therefore never be completed, and such a history ends in an error.
            if (id == nullptr || content == nullptr || std::find(pending.begin(), pending.end(), *id) == pending.end() ||
                results.contains(*id)) {
                fail("unmatched_tool_result");
            }
            results.emplace(*id, *content);
            if (results.size() < pending.size()) continue;
            // Walks the calls, not the results, so results arriving as b, a for calls a, b are
            // still written as a, b.
            for (const std::string& callID : pending) {
                writer.control(turnStart);
                writer.literal("tool\n");
                writer.literal(results.find(callID)->second + "\n");
                writer.control(turnEnd);
                writer.literal("\n");
            }
            pending.clear();
            results.clear();
            continue;
        }
        // While calls are pending only tool messages may follow, so a turn can't come between a
        // call and its result.
        if (!pending.empty() || (*role != "system" && *role != "user" && *role != "assistant")) fail("invalid_history");
        const bool assistant = *role == "assistant";
        writer.control(turnStart);
        writer.literal(*role + "\n");
        if (assistant) {
            // Both markers are written for every assistant turn, leaving an empty pair when there
            // is no reasoning or it is hidden.
            writer.control(reasoningStart);
            if (const std::string* reasoning = stringMember(message, "reasoning_content"); reasoning && showReasoning) {
                writer.literal(trimmingWhitespaceAndNewlines(*reasoning));
            }
            writer.control(reasoningEnd);
        }
        if (const std::string* content = stringMember(message, "content")) {
            writer.literal(assistant ? trimmingWhitespaceAndNewlines(*content) : std::string_view(*content));
        } else {
            // Only a user message may carry a list of parts. An assistant turn that just makes
            // calls still needs a content string, which may be empty.
            const auto parts = message.find("content");
            if (*role != "user" || parts == message.end()) fail("invalid_history");
            writeUserParts(writer, *parts);
        }
        pending = writeToolCalls(writer, message);
        writer.control(turnEnd);
        writer.literal("\n");
    }
    // The history may not end between a call and its result, as held-back results would be lost.
    if (!pending.empty()) fail("unfinished_tool_history");

    // This turn gets no end marker. With thinking on, the reasoning section stays open and the
    // model continues inside it; otherwise it is closed at once and the model starts with the
    // answer.
    writer.control(turnStart);
    writer.literal("assistant\n");
    writer.control(reasoningStart);
    if (!request.generation || !request.generation->enableThinking) writer.control(reasoningEnd);
    return writer.take();
}

}  // namespace ploven
