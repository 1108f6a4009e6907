#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include <cstdint>
#include <initializer_list>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace ploven {

// The rule table of a grammar under construction. Every change goes through the budget
// operations, which refuse with "schema_complexity_exceeded" past `PLOVENFlashJSONGrammar::Limits`
// and announce memory to the allocation hook (1 MiB per 4096 work units, after checking `stop`).
class PLOVENFlashJSONGrammarBuilder {
public:
    using Symbol = PLOVENFlashJSONGrammar::Symbol;
    using Alternative = std::vector<Symbol>;
    using Limits = PLOVENFlashJSONGrammar::Limits;

    struct SharedRules {
        std::uint32_t whitespace = 0;
        std::uint32_t string = 0;
        std::uint32_t integer = 0;
        std::uint32_t number = 0;
        std::uint32_t members = 0;
    };

    explicit PLOVENFlashJSONGrammarBuilder(PLOVENFlashAllocationHook beforeAllocation, std::stop_token stop = {});

    void chargeWork(std::int64_t units);
    void chargeRule(const std::vector<Alternative>& alternatives);
    std::uint32_t addRule(const std::vector<Alternative>& alternatives);
    // Gives a rule added without alternatives (so that others could refer to it) its alternatives.
    void fillRule(std::uint32_t rule, const std::vector<Alternative>& alternatives);
    // Whether a construct of this size still fits; changes nothing.
    void checkExpansion(std::int64_t rules, std::int64_t symbols, std::int64_t alternatives, std::int64_t nodes,
                        std::int64_t work) const;
    // One byte symbol per UTF-8 byte of `text`.
    Alternative literal(std::string_view text);
    Symbol ranges(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> ranges);

    // Whitespace, string, integer, number and the any-value rules, built once per grammar.
    SharedRules addSharedRules();

    // Measures a schema before anything is built: at most 131072 values, nesting depth 96, and
    // 8388608 bytes of keys and strings together. `stop` is checked on every 64th value.
    static void checkInput(const PLOVENFlashJSON& schema, const std::stop_token& stop = {});

    void announce(std::uint64_t bytes) const { beforeAllocation_(bytes); }
    PLOVENFlashJSONGrammar::Counters& counters() { return counters_; }
    const PLOVENFlashJSONGrammar::Counters& counters() const { return counters_; }
    std::int64_t ruleCount() const { return static_cast<std::int64_t>(table_.rules.size()); }
    PLOVENFlashJSONGrammar::RuleTable take() { return std::move(table_); }

private:
    // The counters every operation requires to be within their limits.
    bool withinLimits() const;
    void store(std::uint32_t rule, const std::vector<Alternative>& alternatives);
    std::uint32_t addWhitespace();
    std::uint32_t addString();
    std::uint32_t addNumber(bool integer);
    std::uint32_t addValue(std::uint32_t whitespace, std::uint32_t string, std::uint32_t number);

    PLOVENFlashAllocationHook beforeAllocation_;
    std::stop_token stop_;
    PLOVENFlashJSONGrammar::RuleTable table_;
    PLOVENFlashJSONGrammar::Counters counters_;
};

// The shorthands grammar rules are spelled with: a rule reference and one exact byte.
namespace grammarSymbols {

inline PLOVENFlashJSONGrammar::Symbol r(std::uint32_t rule) { return PLOVENFlashJSONGrammar::Symbol::rule(rule); }
inline PLOVENFlashJSONGrammar::Symbol b(char c) {
    return PLOVENFlashJSONGrammar::Symbol::byte(static_cast<std::uint8_t>(c));
}

}  // namespace grammarSymbols

}  // namespace ploven
