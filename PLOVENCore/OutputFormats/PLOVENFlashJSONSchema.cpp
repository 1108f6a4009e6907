/*
 * Decides whether JSON values fit a schema, merges the parameter schemas of offered functions into
 * one envelope schema, and gates large allocations on host memory. Validation compiles the schema
 * into a grammar and runs the value's compact text through it byte by byte. The envelope places
 * each selected function's schema under the root "$defs" and rewrites its references to match the
 * new position. The standard memory hook reads a process-wide sampler that can be replaced while
 * other threads use it.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"

#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarBuilder.hpp"

#include <atomic>
#include <cmath>
#include <string>

namespace ploven {

namespace {

using Object = PLOVENFlashJSON::Object;
using Limits = PLOVENFlashJSONGrammar::Limits;

constexpr std::size_t maximumFunctions = 128;
constexpr std::uint64_t envelopeAnnouncement = 16777216;
constexpr std::uint64_t rebaseAnnouncement = 1048576;
// Counted over the whole envelope: 130 rebased nodes announce 1 MiB twice, at nodes 64 and 128, on
// top of the 16 MiB announced once at the start.
constexpr std::int64_t rebaseAnnouncementNodes = 64;
constexpr std::uint64_t protectedAvailableBytes = 4294967296;
constexpr double maximumSampleAgeSeconds = 2;

using flashError::fail;

std::atomic<std::shared_ptr<const LocalHostMemorySampler>>& schemaHostMemorySampler() {
    static std::atomic<std::shared_ptr<const LocalHostMemorySampler>> sampler{
        std::make_shared<const LocalHostMemorySampler>()};
    return sampler;
}

// An object schema whose every property is required and nothing else is allowed.
PLOVENFlashJSON objectSchema(Object properties) {
    PLOVENFlashJSON::Array required;
    // The names have to be collected before `properties` is moved into the result below.
    for (const auto& property : properties) required.emplace_back(property.first);
    return Object{{"type", "object"},
                  {"properties", std::move(properties)},
                  {"required", std::move(required)},
                  {"additionalProperties", false}};
}

}  // namespace

void PLOVENFlashJSONSchema::validate(const PLOVENFlashJSON& value, const PLOVENFlashJSON& schema,
                                     const PLOVENFlashAllocationHook& beforeAllocation, const std::stop_token& stop) {
    const PLOVENFlashJSONGrammar grammar(schema, beforeAllocation, stop);
    PLOVENFlashJSONGrammar::State state = grammar.initial(stop);
    for (const char byte : value.json()) {
        // The cast keeps bytes of 0x80 and above from turning negative where char is signed.
        auto next = grammar.advance(state, static_cast<std::uint8_t>(byte), stop);
        if (!next) fail("schema_output_mismatch");
        state = std::move(*next);
    }
    // Every byte may be allowed and the text still end too early: against the constant 12, the
    // value 1 matches the first digit but stops in a state that does not accept.
    if (!PLOVENFlashJSONGrammar::accepting(state)) fail("schema_output_mismatch");
}

void PLOVENFlashJSONSchema::validateSchema(const PLOVENFlashJSON& schema,
                                           const PLOVENFlashAllocationHook& beforeAllocation,
                                           const std::stop_token& stop) {
    // Building the grammar is the whole check; an unsupported schema throws from here and the
    // result is discarded.
    const PLOVENFlashJSONGrammar grammar(schema, beforeAllocation, stop);
}

PLOVENFlashJSON PLOVENFlashJSONSchema::toolEnvelope(const std::vector<PLOVENFlashFunction>& functions,
                                                    std::string_view choice, bool parallel,
                                                    const PLOVENFlashAllocationHook& beforeAllocation,
                                                    const std::stop_token& stop) {
    // The limit applies to the functions offered, not those selected, so 129 functions fail even
    // when `choice` names just one.
    if (functions.size() > maximumFunctions) fail("invalid_tools");
    const bool everyFunction = choice == "auto" || choice == "required";
    std::vector<const PLOVENFlashFunction*> selected;
    for (const PLOVENFlashFunction& function : functions) {
        // "function:" is 9 characters long, so the rest must equal the name exactly. An unknown
        // name or any other choice string selects nothing and is refused below.
        if (everyFunction || (choice.starts_with("function:") && choice.substr(9) == function.name)) {
            selected.push_back(&function);
        }
    }
    if (selected.empty()) fail("invalid_tools");
    PLOVENFlashJSONGrammar::checkCancellation(stop);
    beforeAllocation(envelopeAnnouncement);

    PLOVENFlashJSON::Array parameters;
    parameters.reserve(selected.size());
    for (const auto* function : selected) parameters.push_back(function->parameters);
    // The selected schemas are checked together as one array, before the recursive rebasing walks
    // them.
    PLOVENFlashJSONGrammarBuilder::checkInput(PLOVENFlashJSON(std::move(parameters)), stop);

    Object definitions;
    PLOVENFlashJSON::Array calls;
    // Shared by all selected functions, so the node limit bounds their sum, while depth starts
    // again at 0 for each.
    std::int64_t nodes = 0;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        // The index counts selected functions, so a single named choice is always ploven_tool_0.
        // Using it instead of the function name keeps keys unique and keeps characters such as "/"
        // out of the reference paths.
        const std::string name = "ploven_tool_" + std::to_string(i);
        definitions.emplace(name, rebaseToolSchema(selected[i]->parameters, "#/$defs/" + name, 0, nodes,
                                                   beforeAllocation, stop));
        calls.push_back(objectSchema({{"name", Object{{"const", selected[i]->name}}},
                                      {"arguments", Object{{"$ref", "#/$defs/" + name}}}}));
    }

    Object callsSchema{{"type", "array"}, {"items", Object{{"anyOf", std::move(calls)}}}, {"minItems", 1}};
    // Together with "minItems" this demands exactly one call when parallel calls are off.
    if (!parallel) callsSchema.emplace("maxItems", 1);
    PLOVENFlashJSON toolCalls = objectSchema({{"tool_calls", std::move(callsSchema)}});
    if (choice != "auto") {
        Object root = *toolCalls.object();
        // "$defs" must sit at the root, because the rewritten references are resolved from the top
        // of the document.
        root.emplace("$defs", std::move(definitions));
        return root;
    }
    PLOVENFlashJSON response = objectSchema({{"response", Object{{"type", "string"}}}});
    return Object{{"anyOf", PLOVENFlashJSON::Array{std::move(response), std::move(toolCalls)}},
                  {"$defs", std::move(definitions)}};
}

PLOVENFlashJSON PLOVENFlashJSONSchema::rebaseToolSchema(const PLOVENFlashJSON& schema, std::string_view prefix,
                                                        std::int64_t depth, std::int64_t& nodes,
                                                        const PLOVENFlashAllocationHook& beforeAllocation,
                                                        const std::stop_token& stop) {
    ++nodes;
    // A schema that is not an object, such as a bare true, is refused with this same code.
    if (nodes > Limits::inputNodes || depth > Limits::nestingDepth || schema.object() == nullptr) {
        fail("schema_complexity_exceeded");
    }
    if (nodes % rebaseAnnouncementNodes == 0) {
        PLOVENFlashJSONGrammar::checkCancellation(stop);
        beforeAllocation(rebaseAnnouncement);
    }
    // Works on a copy, so the caller's schema stays unchanged. Keywords not visited below are
    // copied as they are; a "const" value containing a "$ref" key therefore remains plain data.
    Object result = *schema.object();
    if (const auto reference = result.find("$ref"); reference != result.end()) {
        const std::string* pointer = reference->second.string();
        if (pointer == nullptr || !pointer->starts_with("#/")) fail("unsupported_json_schema_reference");
        // With the prefix "#/$defs/ploven_tool_0", the reference "#/$defs/Point" loses its "#" and
        // becomes "#/$defs/ploven_tool_0/$defs/Point". A bare "#" does not pass the check above.
        reference->second = std::string(prefix) + pointer->substr(1);
    }
    // These keywords map names to schemas, so the recursion goes into the members and the map
    // itself is not counted as a node. A property that happens to be called "$ref" is thus treated
    // as a name, not as a reference.
    for (const std::string_view key : {"properties", "$defs", "definitions"}) {
        const auto members = result.find(key);
        if (members == result.end() || members->second.object() == nullptr) continue;
        Object rebased;
        for (const auto& [name, member] : *members->second.object()) {
            rebased.emplace(name, rebaseToolSchema(member, prefix, depth + 1, nodes, beforeAllocation, stop));
        }
        members->second = std::move(rebased);
    }
    if (const auto items = result.find("items"); items != result.end()) {
        // An "items" value that is not an object fails in the recursive call, whereas an "anyOf"
        // that is not an array is passed through unchanged.
        items->second = rebaseToolSchema(items->second, prefix, depth + 1, nodes, beforeAllocation, stop);
    }
    if (const auto anyOf = result.find("anyOf"); anyOf != result.end() && anyOf->second.array() != nullptr) {
        PLOVENFlashJSON::Array rebased;
        for (const PLOVENFlashJSON& element : *anyOf->second.array()) {
            rebased.push_back(rebaseToolSchema(element, prefix, depth + 1, nodes, beforeAllocation, stop));
        }
        anyOf->second = std::move(rebased);
    }
    return result;
}

void PLOVENFlashJSONSchema::requireAvailableMemory(std::uint64_t bytes) {
    // The loaded shared pointer lives until the end of this statement, so the sampler survives the
    // call even if another thread replaces it meanwhile.
    requireAvailableMemoryFrom(*schemaHostMemorySampler().load(), bytes);
}

void PLOVENFlashJSONSchema::readHostMemoryWith(std::shared_ptr<const LocalHostMemorySampler> sampler) {
    // Null is never stored, which lets the standard hook dereference the pointer without a check.
    schemaHostMemorySampler().store(sampler ? std::move(sampler) : std::make_shared<const LocalHostMemorySampler>());
}

void PLOVENFlashJSONSchema::requireAvailableMemoryFrom(const LocalHostMemorySampler& sampler, std::uint64_t bytes) {
    const auto reading = sampler.captureWithDiagnostics();
    // Read after the capture, so a reading just taken has an age of zero or slightly more.
    const double uptime = sampler.uptimeSeconds();
    if (!reading.snapshot) fail("schema_memory_unavailable");
    const LocalHostMemorySnapshot& snapshot = *reading.snapshot;
    const auto usableTime = [](double seconds) { return std::isfinite(seconds) && seconds >= 0; };
    const double age = uptime - snapshot.capturedAtUptime;
    // The first comparison guards the unsigned subtraction: with 3 GiB available it would wrap to
    // a huge number. With 5 GiB available, requests up to 1 GiB pass.
    const bool room = snapshot.availableMemoryBytes >= protectedAvailableBytes &&
                      snapshot.availableMemoryBytes - protectedAvailableBytes >= bytes;
    if (snapshot.physicalMemoryBytes == 0 || snapshot.physicalMemoryBytes < snapshot.availableMemoryBytes ||
        !usableTime(uptime) || !usableTime(snapshot.capturedAtUptime) ||
        snapshot.pressure != LocalMemoryPressure::normal || age < 0 || age > maximumSampleAgeSeconds || !room) {
        fail("schema_memory_unavailable");
    }
}

}  // namespace ploven
