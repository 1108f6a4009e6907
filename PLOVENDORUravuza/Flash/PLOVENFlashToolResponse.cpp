/*
 * Splits generated text into reasoning, plain content and checked tool calls. The parse method
 * walks one shrinking view from left to right, and the take functions each cut their part off its
 * front, so one helper starts where the previous one ended. A call's body is either function
 * markup, whose parameter texts are typed through the function's schema, or a JSON object with a
 * name and arguments; both kinds then pass the same schema validation. A rejected call throws, and
 * the calls gathered before it are lost with it.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashFunctionCallingError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

namespace ploven {

namespace {

using Reason = PLOVENFlashFunctionOutputRejectionReason;

[[noreturn]] void reject(Reason reason) { throw PLOVENFlashFunctionCallingError::invalidOutput(reason); }

constexpr std::string_view functionOpen = "<function=";
constexpr std::string_view functionClose = "</function>";
constexpr std::string_view parameterOpen = "<parameter=";
constexpr std::string_view parameterClose = "</parameter>";

bool consume(std::string_view& rest, std::string_view prefix) {
    if (!rest.starts_with(prefix)) return false;
    rest.remove_prefix(prefix.size());
    return true;
}

// The length of the UTF-8 scalar at the start of `text` (1 for a malformed byte) and its value.
std::pair<std::size_t, char32_t> leadingScalar(std::string_view text) {
    // The text must not be empty, which skipWhitespace checks first. The first byte gives the
    // expected length: 0xE2 announces three bytes. If they are cut off or do not decode to one
    // scalar, the result falls back to one byte and U+FFFD.
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length == 1 || length > text.size()) return {1, byte < 0x80 ? byte : 0xFFFD};
    const auto scalars = unicodeScalars(text.substr(0, length));
    if (!scalars || scalars->size() != 1) return {1, 0xFFFD};
    return {length, (*scalars)[0]};
}

void skipWhitespace(std::string_view& rest) {
    while (!rest.empty()) {
        const auto [length, scalar] = leadingScalar(rest);
        if (!isWhitespaceOrNewline(scalar)) return;
        rest.remove_prefix(length);
    }
}

void dropOneLeadingLineBreak(std::string_view& value) {
    if (!consume(value, "\r\n")) consume(value, "\n");
}

void dropOneTrailingLineBreak(std::string_view& value) {
    // The two-byte ending is tested first; the other order would leave a carriage return at the
    // end of the value.
    if (value.ends_with("\r\n")) {
        value.remove_suffix(2);
    } else if (value.ends_with("\n")) {
        value.remove_suffix(1);
    }
}

const PLOVENFlashFunction* functionNamed(const std::vector<PLOVENFlashFunction>& functions, std::string_view name) {
    if (!PLOVENFlashFunction::validName(name)) return nullptr;
    const auto it = std::find_if(functions.begin(), functions.end(), [&](const auto& f) { return f.name == name; });
    return it == functions.end() ? nullptr : &*it;
}

void validateChoice(std::string_view choice, std::string_view name) {
    if (choice == "auto" || choice == "required") return;
    // Here 9 is the length of the prefix, so "function:get_time" admits only get_time. The choice
    // "none" matches neither test and rejects the call.
    if (choice.starts_with("function:") && choice.substr(9) == name) return;
    reject(Reason::toolChoiceViolation);
}

const char* kindName(const PLOVENFlashJSON& value) {
    switch (value.kind()) {
        case PLOVENFlashJSON::Kind::object: return "object";
        case PLOVENFlashJSON::Kind::array: return "array";
        case PLOVENFlashJSON::Kind::string: return "string";
        case PLOVENFlashJSON::Kind::number: return "number";
        case PLOVENFlashJSON::Kind::boolean: return "boolean";
        case PLOVENFlashJSON::Kind::null: return "null";
    }
    return "null";
}

const PLOVENFlashJSON* memberOf(const PLOVENFlashJSON& value, std::string_view key) {
    const auto* members = value.object();
    if (members == nullptr) return nullptr;
    const auto it = members->find(key);
    return it == members->end() ? nullptr : &it->second;
}

std::optional<PLOVENFlashJSON> parsedOrNothing(std::string_view text) {
    try {
        return PLOVENFlashJSON::parse(text);
    } catch (const PLOVENFlashError&) {
        return std::nullopt;
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// Resolves references of one call's parameter schema and collects the JSON types a schema allows,
// with a step budget shared by the whole call.
class XMLSchemaContext {
public:
    XMLSchemaContext(const PLOVENFlashJSON& root, const std::stop_token& stop, const PLOVENFlashAllocationHook& guard)
        : root_(root), stop_(stop), guard_(guard) {}

    // The schema a reference chain ends at: `schema` itself or a value inside the root.
    const PLOVENFlashJSON& resolve(const PLOVENFlashJSON& schema) {
        guard_(PLOVENFlashToolResponse::schemaResolutionBytes);
        std::set<std::string, std::less<>> seen;
        const PLOVENFlashJSON* current = &schema;
        int followed = 0;
        for (;;) {
            step();
            const auto* members = current->object();
            if (members == nullptr) flashError::fail("unsupported_tool_schema_reference");
            const auto reference = members->find("$ref");
            if (reference == members->end()) return *current;
            if (++followed > PLOVENFlashToolResponse::maximumReferenceChain) {
                flashError::fail("tool_schema_reference_complexity");
            }
            const std::string* text = reference->second.string();
            // A reference must be a string that points into the root, and one seen before means a
            // cycle: a to b to a fails on the repeat rather than running to the chain limit.
            if (text == nullptr || !text->starts_with("#/") ||
                text->size() > PLOVENFlashToolResponse::maximumReferenceBytes || !seen.insert(*text).second) {
                flashError::fail("unsupported_tool_schema_reference");
            }
            current = &target(std::string_view(*text).substr(2));
        }
    }

    // An empty result means that no type was found, which typedXMLValue takes as no restriction.
    // For anyOf and oneOf the members' sets are joined, so an integer member and a null member
    // give both names. Depth grows only through these nested members, as resolve follows reference
    // chains in a loop.
    std::set<std::string> types(const PLOVENFlashJSON& schema, int depth) {
        step();
        if (depth > PLOVENFlashToolResponse::maximumTypeDepth) flashError::fail("tool_schema_reference_complexity");
        const PLOVENFlashJSON& resolved = resolve(schema);
        if (const PLOVENFlashJSON* type = memberOf(resolved, "type")) {
            if (const std::string* name = type->string()) return {*name};
            const auto* names = type->array();
            if (names == nullptr) reject(Reason::invalidScalar);
            std::set<std::string> result;
            for (const auto& entry : *names) {
                if (entry.string() == nullptr) reject(Reason::invalidScalar);
                result.insert(*entry.string());
            }
            return result;
        }
        // Only the kind of the literal counts here, so a constant 5 gives number, not integer, and
        // its value is not compared.
        if (const PLOVENFlashJSON* constant = memberOf(resolved, "const")) return {kindName(*constant)};
        if (const PLOVENFlashJSON* options = memberOf(resolved, "enum"); options && options->array()) {
            std::set<std::string> result;
            for (const auto& option : *options->array()) {
                step();
                result.insert(kindName(option));
            }
            return result;
        }
        std::set<std::string> result;
        for (const std::string_view combinator : {"anyOf", "oneOf"}) {
            const PLOVENFlashJSON* members = memberOf(resolved, combinator);
            if (members == nullptr || members->array() == nullptr) continue;
            for (const auto& member : *members->array()) result.merge(types(member, depth + 1));
        }
        return result;
    }

private:
    // Counts work rather than depth, so a wide schema reaches the limit as well as a deep one, and
    // each step also lets a stop request end the search.
    void step() {
        if (++steps_ > PLOVENFlashToolResponse::maximumSchemaSteps) flashError::fail("tool_schema_reference_complexity");
        PLOVENFlashJSONGrammar::checkCancellation(stop_);
    }

    // The value a JSON pointer (after "#/") names inside the root.
    const PLOVENFlashJSON& target(std::string_view pointer) {
        std::vector<std::string_view> parts;
        for (std::size_t start = 0;;) {
            const std::size_t slash = pointer.find('/', start);
            parts.push_back(pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
            if (parts.size() > PLOVENFlashToolResponse::maximumReferenceParts) break;
        }
        if (parts.size() > PLOVENFlashToolResponse::maximumReferenceParts) {
            flashError::fail("tool_schema_reference_complexity");
        }
        const PLOVENFlashJSON* current = &root_;
        for (const std::string_view part : parts) {
            step();
            std::string key;
            for (std::size_t i = 0; i < part.size(); ++i) {
                if (part[i] != '~') {
                    key += part[i];
                    continue;
                }
                if (i + 1 == part.size() || (part[i + 1] != '0' && part[i + 1] != '1')) {
                    flashError::fail("unsupported_tool_schema_reference");
                }
                // Taking both characters in a single pass decodes ~1 to a slash and ~0 to a tilde;
                // ~01 therefore gives ~1 and not a slash.
                key += part[++i] == '1' ? '/' : '~';
            }
            const auto* members = current->object();
            const auto it = members ? members->find(key) : PLOVENFlashJSON::Object::const_iterator();
            // The null test must come first, since the other two read through members. Only
            // objects can be entered, so a pointer that leads through an array fails here.
            if (members == nullptr || members->empty() || it == members->end()) {
                flashError::fail("unsupported_tool_schema_reference");
            }
            current = &it->second;
        }
        return *current;
    }

    // Held by reference: the root schema, the stop token and the hook must outlive the context,
    // which takeXMLFunction ensures by keeping it local to one call.
    const PLOVENFlashJSON& root_;
    const std::stop_token& stop_;
    const PLOVENFlashAllocationHook& guard_;
    int steps_ = 0;
};

// A whole number that a signed 64-bit integer holds; checked before the cast, which is undefined
// for a value beyond the type (1e300) and for NaN.
bool isSigned64BitWhole(double number) {
    constexpr double twoTo63 = 9223372036854775808.0;
    // The negated form also turns NaN away. The upper bound is excluded because 2^63 does not fit
    // the type, while -2^63 does; both are exact as doubles.
    if (!(number >= -twoTo63 && number < twoTo63)) return false;
    return number == static_cast<double>(static_cast<std::int64_t>(number));
}

PLOVENFlashJSON typedXMLValue(std::string_view value, const PLOVENFlashJSON& schema, XMLSchemaContext& context) {
    const std::set<std::string> types = context.types(schema, 0);
    // A parameter that can only be a string keeps its text as it is, so 007 or true is not parsed.
    if (types == std::set<std::string>{"string"}) return PLOVENFlashJSON(value);
    const auto allows = [&](const char* type) { return types.empty() || types.contains(type); };
    // Trimming serves the parse alone; the string fallback below uses the untrimmed text. With
    // string and integer allowed, 12 becomes a number, while 1.5 is not whole and stays a string.
    if (const auto parsed = parsedOrNothing(trimmingWhitespaceAndNewlines(value))) {
        switch (parsed->kind()) {
            case PLOVENFlashJSON::Kind::object:
            case PLOVENFlashJSON::Kind::array:
            case PLOVENFlashJSON::Kind::boolean:
            case PLOVENFlashJSON::Kind::null:
                if (allows(kindName(*parsed))) return *parsed;
                break;
            case PLOVENFlashJSON::Kind::number: {
                const double number = *parsed->number();
                if (allows("number") || (types.contains("integer") && isSigned64BitWhole(number))) {
                    return *parsed;
                }
                break;
            }
            case PLOVENFlashJSON::Kind::string: break;
        }
    }
    if (allows("string")) return PLOVENFlashJSON(value);
    reject(Reason::invalidScalar);
}

// The text of one parameter value; `rest` continues right after its closing marker.
std::string_view takeXMLParameterValue(std::string_view& rest) {
    // A value that starts on the marker's own line ends at the first closing marker. One that
    // starts on a new line ends only at a closing marker that begins a line, so its text may
    // contain the marker in mid-line.
    const bool inline_ = !rest.starts_with("\n") && !rest.starts_with("\r\n");
    for (std::size_t from = 0;;) {
        const std::size_t at = rest.find(parameterClose, from);
        if (at == std::string_view::npos) reject(Reason::missingCallTerminator);
        if (inline_ || at == 0 || rest[at - 1] == '\n') {
            std::string_view after = rest.substr(at + parameterClose.size());
            // The look ahead skips whitespace on a copy, so rest itself continues right after the
            // closing marker. What follows must be another parameter or the function's end.
            std::string_view next = after;
            skipWhitespace(next);
            if (!next.starts_with(parameterOpen) && !next.starts_with(functionClose)) reject(Reason::unexpectedToolMarker);
            std::string_view value = rest.substr(0, at);
            rest = after;
            // One line break at each end belongs to the layout; further ones are part of the
            // value, so two line feeds before the text leave one.
            dropOneLeadingLineBreak(value);
            dropOneTrailingLineBreak(value);
            return value;
        }
        from = at + parameterClose.size();
    }
}

// The function pointer leads into the caller's list, which must therefore outlive the result.
struct TakenCall {
    const PLOVENFlashFunction* function;
    PLOVENFlashJSON arguments;
};

TakenCall takeXMLFunction(std::string_view& rest, const std::vector<PLOVENFlashFunction>& functions,
                          std::string_view choice, const std::stop_token& stop, const PLOVENFlashAllocationHook& guard) {
    consume(rest, functionOpen);
    const std::size_t close = rest.find('>');
    if (rest.empty() || close == std::string_view::npos) reject(Reason::missingCallPrefix);
    const std::string_view name = rest.substr(0, close);
    rest.remove_prefix(close + 1);
    const PLOVENFlashFunction* function = functionNamed(functions, name);
    if (function == nullptr) reject(Reason::unknownFunction);
    validateChoice(choice, name);

    XMLSchemaContext context(function->parameters, stop, guard);
    const PLOVENFlashJSON& schema = context.resolve(function->parameters);
    const PLOVENFlashJSON* declared = memberOf(schema, "properties");
    // Gives the reference below something to bind to when the schema declares no properties; each
    // parameter is then refused as an unknown key.
    static const PLOVENFlashJSON::Object none;
    const PLOVENFlashJSON::Object& properties = declared && declared->object() ? *declared->object() : none;
    PLOVENFlashJSON::Object arguments;
    for (;;) {
        skipWhitespace(rest);
        if (consume(rest, functionClose)) {
            // Required keys can be checked only once the function closes and all its arguments are
            // known. A required key must also be declared under properties, so a schema that
            // requires an undeclared one rejects each call.
            if (const PLOVENFlashJSON* required = memberOf(schema, "required")) {
                if (required->array() == nullptr) reject(Reason::invalidArgumentKey);
                for (const auto& entry : *required->array()) {
                    const std::string* key = entry.string();
                    if (key == nullptr || !properties.contains(*key) || !arguments.contains(*key)) {
                        reject(Reason::requiredCallMissing);
                    }
                }
            }
            return {function, PLOVENFlashJSON(std::move(arguments))};
        }
        if (!consume(rest, parameterOpen)) reject(Reason::unexpectedToolMarker);
        const std::size_t keyEnd = rest.find('>');
        if (rest.empty() || keyEnd == std::string_view::npos) reject(Reason::invalidArgumentKey);
        const std::string_view key = rest.substr(0, keyEnd);
        if (!PLOVENFlashToolResponse::validArgumentKey(key)) reject(Reason::invalidArgumentKey);
        const auto property = properties.find(key);
        // Undeclared keys are refused whatever the schema says about additional properties, and so
        // is a property whose schema is a plain true or false.
        if (property == properties.end() || property->second.object() == nullptr) reject(Reason::invalidArgumentKey);
        if (arguments.contains(key)) reject(Reason::duplicateArgumentKey);
        rest.remove_prefix(keyEnd + 1);
        const std::string_view value = takeXMLParameterValue(rest);
        arguments.emplace(std::string(key), typedXMLValue(value, property->second, context));
    }
}

// The text of one JSON object at the start of `rest`, found by brace depth outside strings.
std::string_view takeJSONObject(std::string_view& rest) {
    if (!rest.starts_with("{")) reject(Reason::argumentsNotObject);
    // The text starts with an opening brace, so the depth is at least 1 at the first closing brace
    // outside a string and the unsigned count cannot wrap. In {"a":"}"} the brace inside the
    // string is passed over and the last one ends the object.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (inString) {
            // Skipping the escaped character keeps an escaped quote from ending the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            const std::string_view object = rest.substr(0, i + 1);
            rest.remove_prefix(i + 1);
            return object;
        }
    }
    reject(inString ? Reason::unterminatedString : Reason::missingCallTerminator);
}

TakenCall takeJSONFunction(std::string_view& rest, const std::vector<PLOVENFlashFunction>& functions,
                           std::string_view choice) {
    const auto parsed = parsedOrNothing(takeJSONObject(rest));
    if (!parsed) reject(Reason::invalidScalar);
    const auto* members = parsed->object();
    if (members == nullptr) reject(Reason::argumentsNotObject);
    const PLOVENFlashJSON* name = memberOf(*parsed, "name");
    const PLOVENFlashJSON* arguments = memberOf(*parsed, "arguments");
    // Exactly these two members are accepted, so an extra one such as an id rejects the call, with
    // the same reason as an unknown name.
    if (members->size() != 2 || name == nullptr || arguments == nullptr || name->string() == nullptr) {
        reject(Reason::unknownFunction);
    }
    const PLOVENFlashFunction* function = functionNamed(functions, *name->string());
    if (function == nullptr) reject(Reason::unknownFunction);
    validateChoice(choice, function->name);
    // Arguments may also come as a string that holds JSON, which is parsed once more; whether the
    // result is an object is checked in parse.
    if (const std::string* text = arguments->string()) {
        auto decoded = parsedOrNothing(*text);
        if (!decoded) reject(Reason::argumentsNotObject);
        return {function, std::move(*decoded)};
    }
    return {function, *arguments};
}

// Handed to the schema validation in parse as its hook, so the hook given to parse acts only in
// XMLSchemaContext::resolve.
void noAllocationCheck(std::uint64_t) {}

}  // namespace

bool PLOVENFlashToolResponse::validArgumentKey(std::string_view key) {
    // Text that yields no scalars fails. Control and format characters are refused, among them the
    // zero-width joiner, as are the brackets, equals sign and quotes that could be confused with
    // markup.
    const auto scalars = unicodeScalars(key);
    if (key.empty() || !scalars) return false;
    return std::none_of(scalars->begin(), scalars->end(), [](char32_t c) {
        const auto category = u_charType(static_cast<UChar32>(c));
        return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || c == '<' || c == '>' || c == '=' ||
               c == '"' || c == '\'';
    });
}

std::string PLOVENFlashToolResponse::newCallID() {
    std::string id = "call_";
    for (const char c : UUID::random().uuidString()) {
        if (c != '-') id += c;
    }
    return id;
}

PLOVENFlashToolResponse PLOVENFlashToolResponse::parse(std::string_view text,
                                                       const std::vector<PLOVENFlashFunction>& functions,
                                                       std::string_view choice, bool parallel, std::string_view finish,
                                                       const std::stop_token& stop,
                                                       const PLOVENFlashAllocationHook& guard) {
    // An empty hook is replaced by the resource guard's own, so the helpers can call it without a
    // test.
    const PLOVENFlashAllocationHook check = guard ? guard : PLOVENFlashResourceGuard::hook();
    const bool truncated = finish == "length";
    PLOVENFlashToolResponse response;
    std::string_view rest = text;
    while (!rest.empty()) {
        if (consume(rest, "<think>")) {
            const std::size_t end = rest.find("</think>");
            if (end == std::string_view::npos) {
                // Output cut at the token limit may end inside a thought, and the remaining text
                // then counts as reasoning. With any other finish an open thought is an error.
                if (!truncated) reject(Reason::incompleteThoughtChannel);
                response.reasoning += rest;
                break;
            }
            response.reasoning += rest.substr(0, end);
            rest.remove_prefix(end + 8);
            continue;
        }
        if (rest.starts_with("<tool_call>")) {
            // Truncated output is refused at its first tool call, even a complete one, so no
            // partial list of calls is returned.
            if (truncated) reject(Reason::outputTokenLimit);
            consume(rest, "<tool_call>");
            skipWhitespace(rest);
            TakenCall call = rest.starts_with(functionOpen) ? takeXMLFunction(rest, functions, choice, stop, check)
                                                            : takeJSONFunction(rest, functions, choice);
            skipWhitespace(rest);
            if (!consume(rest, "</tool_call>")) reject(Reason::missingCallTerminator);
            // Arguments from a JSON body, unlike those from markup, may still be an array or a
            // scalar here, so the object test comes before the schema validation.
            if (call.arguments.object() == nullptr || !call.arguments.bounded(0)) reject(Reason::argumentsNotObject);
            PLOVENFlashJSONSchema::validate(call.arguments, call.function->parameters, noAllocationCheck, stop);
            response.toolCalls.emplace_back(newCallID(), call.function->name, call.arguments.json());
            if (!parallel && response.toolCalls.size() > 1) reject(Reason::callCountLimit);
            continue;
        }
        // The complete think and tool call openings were handled above, so a match here is out of
        // place. Several entries lack the closing bracket and match by prefix: an opening bracket
        // followed by the word functional is refused too.
        for (const std::string_view marker :
             {"<tool_call", "</tool_call>", "</think>", "<function", "<parameter", "</function", "</parameter"}) {
            if (rest.starts_with(marker)) reject(Reason::unexpectedToolMarker);
        }
        // Plain text up to the next possible marker.
        const std::size_t next = rest.find('<', 1);
        const std::size_t length = next == std::string_view::npos ? rest.size() : next;
        response.content += rest.substr(0, length);
        rest.remove_prefix(length);
    }
    // With "required" or a named function, a response without calls is an error, also when the
    // output was truncated.
    if (choice != "auto" && choice != "none" && response.toolCalls.empty()) reject(Reason::requiredCallMissing);
    return response;
}

}  // namespace ploven
