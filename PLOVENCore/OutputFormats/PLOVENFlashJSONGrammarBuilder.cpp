/*
 * Assembles the flat rule table of a byte grammar and keeps its size, and the work spent on it,
 * within fixed limits. A rule is charged for first and only then has its alternatives and symbols
 * appended, so one refused by its charge is never stored. Rules that refer to themselves or to
 * each other are added empty to get an id and filled afterwards. The ready-made JSON rules for
 * whitespace, strings, numbers and nested values are written with these operations. A separate
 * check walks a schema without recursion to measure it and touches no table.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarBuilder.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"

#include <algorithm>
#include <utility>

namespace ploven {

namespace {

constexpr std::int64_t workBlock = 4096;
constexpr std::uint64_t workBlockBytes = 1048576;
constexpr std::int64_t maximumInputStringBytes = 8388608;
constexpr std::int64_t inputValuesPerCancellationCheck = 64;

[[noreturn]] void complexityExceeded() { throw PLOVENFlashError("schema_complexity_exceeded"); }

using Symbol = PLOVENFlashJSONGrammar::Symbol;
using Alternative = PLOVENFlashJSONGrammarBuilder::Alternative;

using grammarSymbols::b;
using grammarSymbols::r;

}  // namespace

PLOVENFlashJSONGrammarBuilder::PLOVENFlashJSONGrammarBuilder(PLOVENFlashAllocationHook beforeAllocation,
                                                             std::stop_token stop)
    : beforeAllocation_(std::move(beforeAllocation)), stop_(std::move(stop)) {}

// Literal bytes and depth are not part of this test; `literal` checks the bytes itself. The
// comparisons are inclusive: a counter exactly at its limit still passes.
bool PLOVENFlashJSONGrammarBuilder::withinLimits() const {
    return ruleCount() <= Limits::rules && counters_.compiledSymbols <= Limits::symbols &&
           counters_.compiledAlternatives <= Limits::alternatives && counters_.compiledNodes <= Limits::expandedNodes &&
           counters_.compilerWork <= Limits::compilerWork;
}

void PLOVENFlashJSONGrammarBuilder::chargeWork(std::int64_t units) {
    if (!withinLimits() || units < 0 || counters_.compilerWork + units > Limits::compilerWork) complexityExceeded();
    const std::int64_t before = counters_.compilerWork;
    counters_.compilerWork += units;
    // Compares block numbers: going from 4000 to 4100 units moves from block 0 to block 1 and
    // reports, while 4100 to 4200 stays in block 1. Both calls may throw, and the units are
    // already counted by then.
    if (before / workBlock != counters_.compilerWork / workBlock) {
        PLOVENFlashJSONGrammar::checkCancellation(stop_);
        beforeAllocation_(workBlockBytes);
    }
}

void PLOVENFlashJSONGrammarBuilder::chargeRule(const std::vector<Alternative>& alternatives) {
    const auto count = static_cast<std::int64_t>(alternatives.size());
    std::int64_t symbols = 0;
    for (const Alternative& alternative : alternatives) symbols += static_cast<std::int64_t>(alternative.size());
    if (!withinLimits() || counters_.compiledAlternatives + count > Limits::alternatives ||
        counters_.compiledSymbols + symbols > Limits::symbols) {
        complexityExceeded();
    }
    // The extra unit gives even a rule without alternatives a cost. The filled whitespace rule,
    // with one empty alternative and one of two symbols, costs 2 + 2 + 1 = 5. This call may throw,
    // so the other two counters rise only after it.
    chargeWork(count + symbols + 1);
    counters_.compiledSymbols += symbols;
    counters_.compiledAlternatives += count;
}

std::uint32_t PLOVENFlashJSONGrammarBuilder::addRule(const std::vector<Alternative>& alternatives) {
    if (ruleCount() >= Limits::rules || !withinLimits()) complexityExceeded();
    chargeRule(alternatives);
    // The id is the index the new entry is about to get, so it is read before the push. No
    // operation here removes a rule, which keeps ids already handed out valid.
    const auto id = static_cast<std::uint32_t>(table_.rules.size());
    table_.rules.push_back({});
    store(id, alternatives);
    return id;
}

// The entry keeps its id and only its span changes, so symbols that already refer to the rule now
// reach these alternatives.
void PLOVENFlashJSONGrammarBuilder::fillRule(std::uint32_t rule, const std::vector<Alternative>& alternatives) {
    chargeRule(alternatives);
    store(rule, alternatives);
}

void PLOVENFlashJSONGrammarBuilder::store(std::uint32_t rule, const std::vector<Alternative>& alternatives) {
    // A span is just a start and a count, so the alternatives of one rule have to be appended side
    // by side, and each start has to be read before its own elements go in.
    table_.rules[rule] = {static_cast<std::uint32_t>(table_.alternatives.size()),
                          static_cast<std::uint32_t>(alternatives.size())};
    for (const Alternative& alternative : alternatives) {
        table_.alternatives.push_back(
            {static_cast<std::uint32_t>(table_.symbols.size()), static_cast<std::uint32_t>(alternative.size())});
        table_.symbols.insert(table_.symbols.end(), alternative.begin(), alternative.end());
    }
}

void PLOVENFlashJSONGrammarBuilder::checkExpansion(std::int64_t rules, std::int64_t symbols, std::int64_t alternatives,
                                                   std::int64_t nodes, std::int64_t work) const {
    const auto fits = [](std::int64_t amount, std::int64_t limit, std::int64_t used) {
        // Subtracting from the limit, rather than adding to the usage, cannot overflow on a huge
        // amount. With 100 rules in use, 65436 more fit and 65437 do not. Usage already past the
        // limit makes the difference negative, which no amount passes.
        return amount >= 0 && amount <= limit - used;
    };
    if (!fits(rules, Limits::rules, ruleCount()) || !fits(symbols, Limits::symbols, counters_.compiledSymbols) ||
        !fits(alternatives, Limits::alternatives, counters_.compiledAlternatives) ||
        !fits(nodes, Limits::expandedNodes, counters_.compiledNodes) ||
        !fits(work, Limits::compilerWork, counters_.compilerWork)) {
        complexityExceeded();
    }
}

PLOVENFlashJSONGrammarBuilder::Alternative PLOVENFlashJSONGrammarBuilder::literal(std::string_view text) {
    const auto length = static_cast<std::int64_t>(text.size());
    if (!withinLimits() || counters_.compiledLiteralBytes + length > Limits::literalBytes ||
        counters_.compiledSymbols + length > Limits::symbols) {
        complexityExceeded();
    }
    // The text is paid for here and again as symbols when `chargeRule` sees the rule that holds
    // it; `compiledSymbols` rises only there.
    chargeWork(length);
    counters_.compiledLiteralBytes += length;
    Alternative symbols;
    symbols.reserve(text.size());
    for (const char c : text) symbols.push_back(b(c));
    return symbols;
}

PLOVENFlashJSONGrammar::Symbol PLOVENFlashJSONGrammarBuilder::ranges(
    std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> ranges) {
    PLOVENFlashJSONGrammar::ByteSet set{{ranges.begin(), ranges.end()}, {}};
    for (const auto& [lower, upper] : ranges) {
        // The counter is wider than a byte so that a range ending at 0xFF would still terminate.
        // Byte 0x41 is 65, which lands in word 65 >> 6 = 1 at bit 65 & 63 = 1.
        for (unsigned byte = lower; byte <= upper; ++byte) set.members[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    }
    // Membership is compared, not the list of ranges, so two spellings of one set share an index
    // and the first spelling is kept.
    const auto existing = std::find_if(table_.byteSets.begin(), table_.byteSets.end(),
                                       [&](const auto& other) { return other.members == set.members; });
    if (existing != table_.byteSets.end()) {
        return Symbol::ranges(static_cast<std::uint32_t>(existing - table_.byteSets.begin()));
    }
    table_.byteSets.push_back(std::move(set));
    return Symbol::ranges(static_cast<std::uint32_t>(table_.byteSets.size() - 1));
}

std::uint32_t PLOVENFlashJSONGrammarBuilder::addWhitespace() {
    // An empty list gives a rule that matches nothing until it is filled, whereas the inner `{}`
    // below is one alternative that matches the empty text. The recursion comes after a byte, so
    // expanding the rule cannot loop without reading.
    const std::uint32_t whitespace = addRule({});
    fillRule(whitespace, {{}, {ranges({{0x09, 0x0A}, {0x0D, 0x0D}, {0x20, 0x20}}), r(whitespace)}});
    return whitespace;
}

std::uint32_t PLOVENFlashJSONGrammarBuilder::addString() {
    // The closing quote belongs to the body and no body alternative is empty, so a string cannot
    // end without it.
    const std::uint32_t body = addRule({});
    const std::uint32_t string = addRule({{b('"'), r(body)}});
    const Symbol hex = ranges({{0x30, 0x39}, {0x41, 0x46}, {0x61, 0x66}});
    const Symbol d = ranges({{0x44, 0x44}, {0x64, 0x64}});
    // A high surrogate escape must be followed at once by a low one; a lone low one is refused.
    const std::uint32_t hexEscape = addRule({
        {ranges({{0x30, 0x39}, {0x41, 0x43}, {0x45, 0x46}, {0x61, 0x63}, {0x65, 0x66}}), hex, hex, hex},
        {d, ranges({{0x30, 0x37}}), hex, hex},
        {d, ranges({{0x38, 0x39}, {0x41, 0x42}, {0x61, 0x62}}), hex, hex, b('\\'), b('u'), d,
         ranges({{0x43, 0x46}, {0x63, 0x66}}), hex, hex},
    });
    // After E0, ED, F0 and F4 the second byte gets a narrower set than this one, which keeps out
    // overlong forms, encoded surrogates and values above U+10FFFF.
    const Symbol continuation = ranges({{0x80, 0xBF}});
    // Raw bytes 0x20-0x7E except quote and backslash, and well-formed UTF-8 (RFC 3629).
    fillRule(body, {
                       {b('"')},
                       {ranges({{0x20, 0x21}, {0x23, 0x5B}, {0x5D, 0x7E}}), r(body)},
                       {b('\\'), ranges({{0x22, 0x22}, {0x2F, 0x2F}, {0x5C, 0x5C}, {0x62, 0x62}, {0x66, 0x66},
                                         {0x6E, 0x6E}, {0x72, 0x72}, {0x74, 0x74}}),
                        r(body)},
                       {b('\\'), b('u'), r(hexEscape), r(body)},
                       {ranges({{0xC2, 0xDF}}), continuation, r(body)},
                       {Symbol::byte(0xE0), ranges({{0xA0, 0xBF}}), continuation, r(body)},
                       {ranges({{0xE1, 0xEC}, {0xEE, 0xEF}}), continuation, continuation, r(body)},
                       {Symbol::byte(0xED), ranges({{0x80, 0x9F}}), continuation, r(body)},
                       {Symbol::byte(0xF0), ranges({{0x90, 0xBF}}), continuation, continuation, r(body)},
                       {ranges({{0xF1, 0xF3}}), continuation, continuation, continuation, r(body)},
                       {Symbol::byte(0xF4), ranges({{0x80, 0x8F}}), continuation, continuation, r(body)},
                   });
    return string;
}

std::uint32_t PLOVENFlashJSONGrammarBuilder::addNumber(bool integer) {
    const Symbol digit = ranges({{0x30, 0x39}});
    const std::uint32_t moreDigits = addRule({});
    fillRule(moreDigits, {{}, {digit, r(moreDigits)}});
    const std::uint32_t digits = addRule({{digit, r(moreDigits)}});
    const Symbol e = ranges({{0x45, 0x45}, {0x65, 0x65}});
    const std::uint32_t exponent = addRule({{}, {e, r(digits)}, {e, ranges({{0x2B, 0x2B}, {0x2D, 0x2D}}), r(digits)}});
    // With an empty tail an integer cannot be written 1.0 or 1e3. The other tail wants a digit
    // right after the point, so "1." is refused.
    const std::uint32_t tail =
        integer ? addRule({{}}) : addRule({{r(exponent)}, {b('.'), digit, r(moreDigits), r(exponent)}});
    // A leading zero goes straight to the tail, so 0, -0 and 0.5 pass while 012 does not.
    const std::uint32_t unsignedNumber = addRule({{b('0'), r(tail)}, {ranges({{0x31, 0x39}}), r(moreDigits), r(tail)}});
    return addRule({{r(unsignedNumber)}, {b('-'), r(unsignedNumber)}});
}

std::uint32_t PLOVENFlashJSONGrammarBuilder::addValue(std::uint32_t whitespace, std::uint32_t string,
                                                      std::uint32_t number) {
    const Symbol ws = r(whitespace);
    // These five rules refer to each other in a circle, so all the ids have to exist before the
    // first one is filled.
    const std::uint32_t value = addRule({});
    const std::uint32_t members = addRule({});
    const std::uint32_t moreMembers = addRule({});
    const std::uint32_t elements = addRule({});
    const std::uint32_t moreElements = addRule({});
    fillRule(value, {
                        {r(string)},
                        {r(number)},
                        literal("true"),
                        literal("false"),
                        literal("null"),
                        {b('{'), ws, b('}')},
                        {b('{'), ws, r(members), b('}')},
                        {b('['), ws, b(']')},
                        {b('['), ws, r(elements), b(']')},
                    });
    // At least one member is required here, and a comma leads back here, so a trailing comma is
    // refused. The empty object has its own alternative in `value`.
    fillRule(members, {{r(string), ws, b(':'), ws, r(value), ws, r(moreMembers)}});
    fillRule(moreMembers, {{}, {b(','), ws, r(members)}});
    fillRule(elements, {{r(value), ws, r(moreElements)}});
    fillRule(moreElements, {{}, {b(','), ws, r(elements)}});
    return members;
}

PLOVENFlashJSONGrammarBuilder::SharedRules PLOVENFlashJSONGrammarBuilder::addSharedRules() {
    SharedRules shared;
    shared.whitespace = addWhitespace();
    shared.string = addString();
    shared.integer = addNumber(true);
    shared.number = addNumber(false);
    shared.members = addValue(shared.whitespace, shared.string, shared.number);
    return shared;
}

void PLOVENFlashJSONGrammarBuilder::checkInput(const PLOVENFlashJSON& schema, const std::stop_token& stop) {
    // An explicit stack replaces recursion, so a deeply nested schema meets the depth limit and
    // not the end of the call stack.
    std::vector<std::pair<const PLOVENFlashJSON*, std::int64_t>> stack{{&schema, 0}};
    std::int64_t visited = 0;
    std::int64_t stringBytes = 0;
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (visited >= Limits::inputNodes || depth > Limits::nestingDepth) complexityExceeded();
        const std::int64_t before = visited++;
        if (visited % inputValuesPerCancellationCheck == 0) PLOVENFlashJSONGrammar::checkCancellation(stop);
        const auto pending = static_cast<std::int64_t>(stack.size());
        if (const auto* members = value->object()) {
            // Values seen before, this one, those waiting and the new children must total at most
            // 131072. A root with 131071 children passes, one more is refused, and the test runs
            // before the children are pushed so the stack stays bounded.
            if (before + pending + static_cast<std::int64_t>(members->size()) > Limits::inputNodes - 1) {
                complexityExceeded();
            }
            for (const auto& [key, member] : *members) {
                stringBytes += static_cast<std::int64_t>(key.size());
                stack.emplace_back(&member, depth + 1);
            }
            if (stringBytes > maximumInputStringBytes) complexityExceeded();
        } else if (const auto* elements = value->array()) {
            if (before + pending + static_cast<std::int64_t>(elements->size()) > Limits::inputNodes - 1) {
                complexityExceeded();
            }
            for (const PLOVENFlashJSON& element : *elements) stack.emplace_back(&element, depth + 1);
        } else if (const auto* text = value->string()) {
            stringBytes += static_cast<std::int64_t>(text->size());
            if (stringBytes > maximumInputStringBytes) complexityExceeded();
        }
    }
}

}  // namespace ploven
