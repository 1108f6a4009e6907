/*
 * Translates a supported subset of JSON Schema into grammar rules by recursive descent over the
 * schema. Each node passes through one gate that checks budgets and keywords, then goes to the
 * translation for its construct, which compiles child schemas first and returns the id of a rule
 * that refers to theirs. References are resolved from the document root and expanded in place,
 * with the chain of open ones kept to stop cycles. The rule table and counters belong to the
 * builder and are shared by the whole run. A schema outside the subset ends compilation with a
 * reason code instead of being approximated.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarCompiler.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ploven {

namespace {

using Limits = PLOVENFlashJSONGrammar::Limits;
using Symbol = PLOVENFlashJSONGrammar::Symbol;
using Alternative = PLOVENFlashJSONGrammarBuilder::Alternative;

using flashError::fail;

constexpr std::string_view unsupported = "unsupported_json_schema";
constexpr std::string_view unsupportedReference = "unsupported_json_schema_reference";
constexpr std::string_view unsupportedObject = "unsupported_json_schema_object";
constexpr std::string_view unsupportedArray = "unsupported_json_schema_array";

// The supported keywords; a node's keys are checked as a bit set of their indexes.
enum Keyword : unsigned {
    // The order has to match `keywordNames`, because `keywordsOf` turns a position in that array
    // into a bit: "required" is at index 2 and so becomes 1 << 2 = 4, the value of
    // `bit(required)`.
    type,
    properties,
    required,
    additionalProperties,
    items,
    minItems,
    maxItems,
    enumeration,
    constant,
    anyOf,
    ref,
    defs,
    definitions,
    description,
    title,
    defaultValue,
};

constexpr std::array<std::string_view, 16> keywordNames{
    "type",  "properties", "required", "additionalProperties", "items", "minItems",    "maxItems", "enum",
    "const", "anyOf",      "$ref",     "$defs",                "definitions", "description", "title", "default"};

constexpr unsigned bit(Keyword keyword) { return 1U << keyword; }

// The keywords each construct tolerates. Descriptions, titles and defaults are accepted where
// listed but never read, and definitions are reached only through references. A combination
// missing from these sets, such as "anyOf" beside "type", is refused.
constexpr unsigned referenceKeys = bit(ref) | bit(defs) | bit(definitions) | bit(description) | bit(title);
constexpr unsigned constKeys = bit(constant) | bit(type) | bit(description) | bit(title) | bit(defaultValue);
constexpr unsigned enumKeys = bit(enumeration) | bit(type) | bit(description) | bit(title) | bit(defaultValue);
constexpr unsigned anyOfKeys = bit(anyOf) | bit(defs) | bit(definitions) | bit(description) | bit(title);
constexpr unsigned typedKeys =
    bit(type) | bit(defs) | bit(definitions) | bit(description) | bit(title) | bit(defaultValue);
constexpr unsigned objectKeys = typedKeys | bit(properties) | bit(required) | bit(additionalProperties);
constexpr unsigned arrayKeys = typedKeys | bit(items) | bit(minItems) | bit(maxItems);

// The keyword set of a node, or nothing when it holds an unsupported key.
std::optional<unsigned> keywordsOf(const PLOVENFlashJSON::Object& node) {
    unsigned keys = 0;
    for (const auto& member : node) {
        const auto found = std::find(keywordNames.begin(), keywordNames.end(), member.first);
        // One unknown key refuses the whole node. Skipping it would let the grammar accept texts
        // that the keyword was meant to exclude.
        if (found == keywordNames.end()) return std::nullopt;
        keys |= 1U << static_cast<unsigned>(found - keywordNames.begin());
    }
    return keys;
}

// Dereferences the keyword set without a test, which relies on `compile` having refused nodes with
// unsupported keys before any construct is reached.
void requireKeys(const PLOVENFlashJSON::Object& node, unsigned allowed, std::string_view code) {
    if ((*keywordsOf(node) & ~allowed) != 0) fail(code);
}

// The result points into `node` and is valid only as long as that object lives unchanged; null
// means the key is absent.
const PLOVENFlashJSON* member(const PLOVENFlashJSON::Object& node, std::string_view key) {
    const auto found = node.find(key);
    return found == node.end() ? nullptr : &found->second;
}

using grammarSymbols::b;
using grammarSymbols::r;

void append(Alternative& head, const Alternative& tail) { head.insert(head.end(), tail.begin(), tail.end()); }

// Keeps `compiledDepth` balanced on every exit of `compile`.
class DepthScope {
public:
    explicit DepthScope(std::int64_t& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    std::int64_t& depth_;
};

}  // namespace

// The ids in `shared` are indexes into the table of this same `builder`, so both have to come from
// one run.
PLOVENFlashJSONGrammarCompiler::PLOVENFlashJSONGrammarCompiler(PLOVENFlashJSONGrammarBuilder& builder,
                                                               const PLOVENFlashJSON& document,
                                                               PLOVENFlashJSONGrammarBuilder::SharedRules shared)
    : builder_(builder), document_(document), shared_(shared) {}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileDocument() { return compile(document_); }

// A list of types matches when one of its names does. A type that is neither a string nor a list
// matches nothing, so the const or enum that carries it is refused.
bool PLOVENFlashJSONGrammarCompiler::matchesType(const PLOVENFlashJSON& value, const PLOVENFlashJSON& type) {
    if (const auto* names = type.array()) {
        return std::any_of(names->begin(), names->end(), [&](const auto& name) { return matchesType(value, name); });
    }
    const std::string* name = type.string();
    if (name == nullptr) return false;
    switch (value.kind()) {
        case PLOVENFlashJSON::Kind::number: {
            const double number = *value.number();
            // An integer is judged by value, not by spelling: 3.0 equals its rounded value and
            // counts, 2.5 rounds to 3 and does not. Either one also matches "number".
            return *name == "number" || (*name == "integer" && std::round(number) == number);
        }
        case PLOVENFlashJSON::Kind::boolean: return *name == "boolean";
        case PLOVENFlashJSON::Kind::null: return *name == "null";
        case PLOVENFlashJSON::Kind::object: return *name == "object";
        case PLOVENFlashJSON::Kind::array: return *name == "array";
        case PLOVENFlashJSON::Kind::string: return *name == "string";
    }
    return false;
}

// The grammar will accept exactly the bytes `json()` produces, so a const or enum value has one
// permitted spelling, with no other escapes or spacing inside it.
PLOVENFlashJSONGrammarCompiler::Alternative PLOVENFlashJSONGrammarCompiler::literalOf(const PLOVENFlashJSON& value) {
    return builder_.literal(value.json());
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compile(const PLOVENFlashJSON& node) {
    auto& counters = builder_.counters();
    // Nodes and depth are compared with >= because both are about to grow by one: with 96 calls
    // open, a further nested one is refused. The others only have to be within their limits here,
    // as the builder tests them again when they grow.
    if (builder_.ruleCount() > Limits::rules || counters.compiledSymbols > Limits::symbols ||
        counters.compiledAlternatives > Limits::alternatives || counters.compiledNodes >= Limits::expandedNodes ||
        counters.compilerWork > Limits::compilerWork || counters.compiledDepth >= Limits::nestingDepth) {
        fail("schema_complexity_exceeded");
    }
    builder_.chargeWork(1);
    ++counters.compiledNodes;
    const DepthScope depth(counters.compiledDepth);
    const auto* object = node.object();
    // A boolean schema is not an object and is refused here too.
    if (object == nullptr || !keywordsOf(*object)) fail(unsupported);
    return compileConstruct(*object);
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileConstruct(const Object& node) {
    // The first construct present decides, and its own key check then refuses the others: with
    // both "const" and "enum", `compileConst` is chosen and rejects "enum". A "$ref", "enum" or
    // "anyOf" of the wrong kind falls through, but is still refused, since no later key set
    // contains it.
    if (const auto* reference = member(node, "$ref"); reference != nullptr && reference->string() != nullptr) {
        return compileReference(node, *reference->string());
    }
    if (member(node, "const") != nullptr) return compileConst(node);
    if (const auto* members = member(node, "enum"); members != nullptr && members->array() != nullptr) {
        return compileEnum(node, *members->array());
    }
    if (const auto* schemas = member(node, "anyOf"); schemas != nullptr && schemas->array() != nullptr) {
        requireKeys(node, anyOfKeys, unsupported);
        return compileAnyOf(*schemas->array());
    }
    if (const auto* typeValue = member(node, "type")) {
        if (const auto* types = typeValue->array()) return compileTypeArray(node, *types);
        if (const auto* name = typeValue->string()) return compileType(node, *name);
    }
    fail(unsupported);
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileReference(const Object& node, const std::string& reference) {
    requireKeys(node, referenceKeys, unsupportedReference);
    // The pointer needs at least "#/", so a bare "#" is refused. A reference already being
    // expanded is refused as well, because expanding it again would never end.
    if (!reference.starts_with("#/") ||
        std::find(references_.begin(), references_.end(), reference) != references_.end()) {
        fail(unsupportedReference);
    }
    const PLOVENFlashJSON* target = &document_;
    const std::string_view pointer = std::string_view(reference).substr(2);
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = pointer.find('/', start);
        // Walks the pointer piece by piece from the document root. For "#/$defs/a~1b" the pieces
        // are "$defs" and "a~1b", and the second is looked up as the key "a/b". Only objects can
        // be entered, so a pointer through an array fails.
        const std::string_view piece = pointer.substr(start, slash == std::string_view::npos ? pointer.npos : slash - start);
        std::string key;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] != '~') {
                key += piece[i];
                continue;
            }
            if (i + 1 >= piece.size() || (piece[i + 1] != '0' && piece[i + 1] != '1')) fail(unsupportedReference);
            // Both escapes are decoded in a single pass, so "~01" becomes "~1" and is not decoded
            // a second time into a slash.
            key += piece[i + 1] == '1' ? '/' : '~';
            ++i;
        }
        const auto* object = target->object();
        const PLOVENFlashJSON* next = object == nullptr ? nullptr : member(*object, key);
        if (next == nullptr) fail(unsupportedReference);
        target = next;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The reference is listed only while its target is being compiled. Two sibling properties may
    // therefore use the same one, and each use compiles the target anew and pays for it again.
    references_.push_back(reference);
    const std::uint32_t rule = compile(*target);
    references_.pop_back();
    return rule;
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileConst(const Object& node) {
    requireKeys(node, constKeys, unsupported);
    const PLOVENFlashJSON& value = *member(node, "const");
    if (const auto* typeValue = member(node, "type"); typeValue != nullptr && !matchesType(value, *typeValue)) {
        fail("invalid_json_schema_const");
    }
    return builder_.addRule({literalOf(value)});
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileEnum(const Object& node, const PLOVENFlashJSON::Array& members) {
    requireKeys(node, enumKeys, unsupported);
    if (members.empty()) fail(unsupported);
    const auto count = static_cast<std::int64_t>(members.size());
    // Refuses an oversized list before any literal is built. The symbols are left at 0 because
    // their number depends on the spelled values; `literal` and `addRule` check them as they come.
    builder_.checkExpansion(1, 0, count, 0, count);
    builder_.chargeWork(count);
    if (const auto* typeValue = member(node, "type")) {
        // All members are checked against the type before the first literal is charged; a single
        // mismatch refuses the whole enum.
        for (const PLOVENFlashJSON& value : members) {
            if (!matchesType(value, *typeValue)) fail("invalid_json_schema_enum");
        }
    }
    std::vector<Alternative> alternatives;
    alternatives.reserve(members.size());
    for (const PLOVENFlashJSON& value : members) alternatives.push_back(literalOf(value));
    return builder_.addRule(alternatives);
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileAnyOf(const PLOVENFlashJSON::Array& schemas) {
    if (schemas.empty()) fail(unsupported);
    const auto count = static_cast<std::int64_t>(schemas.size());
    // Each schema will need one alternative of one symbol and at least one node, so a list that
    // cannot fit is refused before the recursion starts. Rules made by the children are checked
    // while they are compiled.
    builder_.checkExpansion(1, count, count, count, count);
    builder_.chargeWork(count);
    std::vector<Alternative> alternatives;
    alternatives.reserve(schemas.size());
    // The alternatives are not exclusive: a text that several schemas allow is accepted.
    for (const PLOVENFlashJSON& schema : schemas) alternatives.push_back({r(compile(schema))});
    return builder_.addRule(alternatives);
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileTypeArray(const Object& node, const PLOVENFlashJSON::Array& types) {
    if (types.empty() ||
        !std::all_of(types.begin(), types.end(), [](const auto& name) { return name.string() != nullptr; })) {
        fail(unsupported);
    }
    const auto count = static_cast<std::int64_t>(types.size());
    builder_.checkExpansion(1, count, count, count, count);
    builder_.chargeWork(count);
    std::vector<Alternative> alternatives;
    alternatives.reserve(types.size());
    for (const PLOVENFlashJSON& name : types) {
        // Each type sees only the keywords that belong to it.
        Object copy = node;
        // With a single name in place of the list, the recursive call goes to `compileType` and
        // cannot come back here. For ["array", "null"] the "null" copy has to lose "items", which
        // `typedKeys` would refuse.
        copy["type"] = name;
        if (*name.string() != "object") {
            copy.erase("properties");
            copy.erase("required");
            copy.erase("additionalProperties");
        }
        if (*name.string() != "array") {
            copy.erase("items");
            copy.erase("minItems");
            copy.erase("maxItems");
        }
        alternatives.push_back({r(compile(PLOVENFlashJSON(std::move(copy))))});
    }
    return builder_.addRule(alternatives);
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileType(const Object& node, const std::string& type) {
    // Objects and arrays go first because they check their own, wider key sets; the check below
    // would refuse "properties" or "items".
    if (type == "object") return compileObject(node);
    if (type == "array") return compileArray(node);
    requireKeys(node, typedKeys, unsupported);
    // Strings and both number types reuse the shared rules, so a schema with many of them adds no
    // rules for their values.
    if (type == "string") return shared_.string;
    if (type == "integer") return shared_.integer;
    if (type == "number") return shared_.number;
    if (type == "boolean") return builder_.addRule({builder_.literal("true"), builder_.literal("false")});
    if (type == "null") return builder_.addRule({builder_.literal("null")});
    fail(unsupported);
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileObject(const Object& node) {
    requireKeys(node, objectKeys, unsupportedObject);
    const auto* propertiesValue = member(node, "properties");
    const auto* additional = member(node, "additionalProperties");
    // "properties" must be present and "additionalProperties" must be exactly false. If it is
    // absent, true or not a boolean, the object is refused, as the rules below can only spell out
    // known names.
    if (propertiesValue == nullptr || propertiesValue->object() == nullptr || additional == nullptr ||
        additional->boolean() != false) {
        fail(unsupportedObject);
    }
    const Object& properties = *propertiesValue->object();
    const auto count = static_cast<std::int64_t>(properties.size());
    // Two rules per property plus two end rules and the closing one make 2 * count + 3, so two
    // properties take 7 besides the rules of their values. Dividing the room left avoids
    // multiplying an unchecked count.
    if (count > (Limits::rules - 3 - builder_.ruleCount()) / 2) fail("schema_complexity_exceeded");
    builder_.checkExpansion(2 * count + 3, 0, 0, count, count);
    builder_.chargeWork(count);

    std::vector<const std::string*> requiredNames;
    if (const auto* requiredValue = member(node, "required")) {
        const auto* names = requiredValue->array();
        if (names == nullptr) fail(unsupported);
        for (const PLOVENFlashJSON& name : *names) {
            const std::string* text = name.string();
            // A required name has to be a string, be declared in "properties" and appear once.
            if (text == nullptr || !properties.contains(*text) ||
                std::any_of(requiredNames.begin(), requiredNames.end(), [&](const auto* seen) { return *seen == *text; })) {
                fail(unsupported);
            }
            requiredNames.push_back(text);
        }
    }
    const auto isRequired = [&](const std::string& name) {
        return std::any_of(requiredNames.begin(), requiredNames.end(), [&](const auto* seen) { return *seen == name; });
    };

    // The map holds the names in ascending byte order; members are written in that order.
    std::vector<std::pair<const std::string*, std::uint32_t>> compiled;
    compiled.reserve(properties.size());
    for (const auto& [name, schema] : properties) compiled.emplace_back(&name, compile(schema));

    const Symbol ws = r(shared_.whitespace);
    // `first` reads the remaining members while none has been written yet, `next` when one has, so
    // only `next` starts with a comma. Both begin as the empty text after the last property and
    // are built backwards, each step referring to the rules of the properties after it.
    std::uint32_t first = builder_.addRule({{}});
    std::uint32_t next = builder_.addRule({{}});
    for (auto position = compiled.rbegin(); position != compiled.rend(); ++position) {
        const auto& [name, valueRule] = *position;
        Alternative memberSymbols = literalOf(PLOVENFlashJSON(*name));
        append(memberSymbols, {ws, b(':'), ws, r(valueRule), ws});
        const bool mandatory = isRequired(*name);

        Alternative firstMember = memberSymbols;
        firstMember.push_back(r(next));
        std::vector<Alternative> firstAlternatives{std::move(firstMember)};
        // Skipping an optional member moves on to the later ones still without a comma. A required
        // member has no such way round, so a text that leaves it out finds no match.
        if (!mandatory) firstAlternatives.push_back({r(first)});

        Alternative nextMember{b(','), ws};
        append(nextMember, memberSymbols);
        nextMember.push_back(r(next));
        std::vector<Alternative> nextAlternatives{std::move(nextMember)};
        if (!mandatory) nextAlternatives.push_back({r(next)});

        // Both ids are replaced only after the alternatives made from the old ones are complete.
        // With "a" required and "b" optional, {"a":1} and {"a":1,"b":2} match, while {"b":2} and
        // {"b":2,"a":1} do not.
        first = builder_.addRule(firstAlternatives);
        next = builder_.addRule(nextAlternatives);
    }
    // No whitespace rule is needed before the closing brace, since each member already ends with
    // one and an empty object uses the one after the opening brace.
    return builder_.addRule({{b('{'), ws, r(first), b('}')}});
}

std::optional<std::int64_t> PLOVENFlashJSONGrammarCompiler::bound(std::string_view key, const Object& node) {
    const auto* value = member(node, key);
    if (value == nullptr) return std::nullopt;
    const auto number = value->number();
    // Integral, not negative, and below 2^54 (which also keeps it below 2^63).
    if (!number || std::trunc(*number) != *number || *number < 0 || *number >= 18014398509481984.0) {
        fail(unsupportedArray);
    }
    const auto count = static_cast<std::int64_t>(*number);
    // Tells the hook about the size before any limit is applied to the count, so the hook can
    // refuse it first. A count below 2^54 times 1024 stays below 2^64, so the product cannot wrap.
    builder_.announce(static_cast<std::uint64_t>(count) * 1024);
    return count;
}

std::uint32_t PLOVENFlashJSONGrammarCompiler::compileArray(const Object& node) {
    requireKeys(node, arrayKeys, unsupportedArray);
    const auto* itemsValue = member(node, "items");
    if (itemsValue == nullptr) fail(unsupportedArray);
    const std::int64_t minimum = bound("minItems", node).value_or(0);
    const std::optional<std::int64_t> maximum = bound("maxItems", node);
    const Symbol ws = r(shared_.whitespace);

    std::uint32_t body = 0;
    if (!maximum) {
        // Each required item costs up to four symbols, and 262144 * 4 is already the full symbol
        // limit of 1048576.
        if (minimum > 262144) fail("schema_complexity_exceeded");
        const std::int64_t k = 4 * std::max<std::int64_t>(minimum, 1);
        builder_.checkExpansion(3, k + 10, 5, 0, k);
        const Symbol item = r(compile(*itemsValue));
        // The same check runs twice: first to refuse before the item schema is compiled, then
        // again because compiling it has used up part of the budget.
        builder_.checkExpansion(3, k + 10, 5, 0, k);
        // The tail repeats itself without an upper bound, so it needs an id before its own
        // alternative can be written.
        const std::uint32_t tail = builder_.addRule({});
        builder_.fillRule(tail, {{}, {b(','), ws, item, ws, r(tail)}});
        Alternative items{item, ws};
        items.reserve(static_cast<std::size_t>(4 * std::max<std::int64_t>(minimum, 1) + 1));
        // The required items are written out in one alternative that shares a single item rule.
        // For a minimum of 2 it reads item, comma, item, tail. Minimums of 0 and 1 give the same
        // sequence, and 0 adds the empty alternative as well.
        for (std::int64_t i = 1; i < minimum; ++i) append(items, {b(','), ws, item, ws});
        items.push_back(r(tail));
        std::vector<Alternative> alternatives{std::move(items)};
        if (minimum == 0) alternatives.push_back({});
        body = builder_.addRule(alternatives);
    } else {
        const std::int64_t m = *maximum;
        if (m < minimum) fail(unsupportedArray);
        if (m > Limits::rules - 2 - builder_.ruleCount()) fail("schema_complexity_exceeded");
        // One empty end rule, one rule per item and the closing rule give m + 2. With up to two
        // alternatives per item, the alternatives come to 2 * m + 2.
        builder_.checkExpansion(m + 2, 5 * m + 4, 2 * m + 2, 0, 8 * m);
        // The item schema is compiled even when the maximum is 0, so an unsupported one is refused
        // although no item can appear.
        const Symbol item = r(compile(*itemsValue));
        builder_.checkExpansion(m + 2, 5 * m + 4, 2 * m + 2, 0, 8 * m);
        // p(j) reads items j+1 to m; built from the end so that each refers to the next.
        body = builder_.addRule({{}});
        for (std::int64_t j = m - 1; j >= 0; --j) {
            Alternative one;
            if (j > 0) one = {b(','), ws};
            append(one, {item, ws, r(body)});
            std::vector<Alternative> alternatives{std::move(one)};
            // Stopping after j items is allowed once the minimum is met. With minimum 1 and
            // maximum 3, the rules for j = 2 and j = 1 may be empty but the one for j = 0 may not,
            // so one to three items pass.
            if (j >= minimum) alternatives.push_back({});
            body = builder_.addRule(alternatives);
        }
    }
    return builder_.addRule({{b('['), ws, r(body), b(']')}});
}

}  // namespace ploven
