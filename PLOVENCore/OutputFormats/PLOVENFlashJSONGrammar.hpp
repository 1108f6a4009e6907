#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace ploven {

// Called with a byte count before a large allocation, from any thread; whatever it throws aborts
// the operation and reaches the caller unchanged.
using PLOVENFlashAllocationHook = std::function<void(std::uint64_t)>;

// A byte-level context-free grammar of the JSON texts a schema allows (any JSON object without a
// schema), run as a nondeterministic pushdown recogniser one byte at a time. Compilation and every
// state are bounded by `Limits`; failures are `PLOVENFlashError` reason codes. Compilation and
// runs stop cooperatively when the caller's `stop` is requested (see `checkCancellation`).
class PLOVENFlashJSONGrammar {
public:
    struct Limits {
        static constexpr std::int64_t rules = 65536;
        static constexpr std::int64_t symbols = 1048576;
        static constexpr std::int64_t alternatives = 131072;
        static constexpr std::int64_t expandedNodes = 16384;
        static constexpr std::int64_t nestingDepth = 96;
        static constexpr std::int64_t literalBytes = 1048576;
        static constexpr std::int64_t compilerWork = 2097152;
        static constexpr std::int64_t inputNodes = 131072;
        static constexpr std::int64_t stateStacks = 4096;
        static constexpr std::int64_t stateStackDepth = 4096;
        static constexpr std::int64_t closureSymbols = 262144;
        static constexpr std::int64_t closureWork = 262144;
    };

    // A rule reference, one exact byte, or one byte out of a set of ranges; packed into 32 bits
    // because stacks of them are copied on every byte a grammar reads.
    class Symbol {
    public:
        enum class Kind : std::uint8_t { rule, byte, ranges };

        // Rule 0; lets buffers of symbols be sized before they are written.
        constexpr Symbol() = default;

        static constexpr Symbol rule(std::uint32_t id) { return Symbol(id); }
        static constexpr Symbol byte(std::uint8_t value) { return Symbol(kindShift(Kind::byte) | value); }
        // `byteSet` is an index into the grammar's `RuleTable::byteSets`.
        static constexpr Symbol ranges(std::uint32_t byteSet) { return Symbol(kindShift(Kind::ranges) | byteSet); }

        constexpr Kind kind() const { return static_cast<Kind>(bits_ >> 30); }
        constexpr std::uint32_t payload() const { return bits_ & ((1U << 30) - 1); }
        constexpr std::uint32_t bits() const { return bits_; }

        friend constexpr bool operator==(Symbol, Symbol) = default;
        friend constexpr auto operator<=>(Symbol, Symbol) = default;

    private:
        constexpr explicit Symbol(std::uint32_t bits) : bits_(bits) {}
        static constexpr std::uint32_t kindShift(Kind kind) { return static_cast<std::uint32_t>(kind) << 30; }

        std::uint32_t bits_ = 0;
    };

    // The inclusive ranges of a `ranges` symbol and their membership bitmap. Sets are shared by
    // membership, so two symbols with equal sets are one symbol.
    struct ByteSet {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> ranges;
        std::array<std::uint64_t, 4> members{};

        bool contains(std::uint8_t byte) const { return (members[byte >> 6] >> (byte & 63)) & 1U; }
    };

    struct Span {
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
    };

    // Rules, their alternatives and the alternatives' symbols in three flat arrays. A rule's id is
    // its index; a rule without alternatives matches nothing, an empty alternative the empty text.
    struct RuleTable {
        std::vector<Span> rules;
        std::vector<Span> alternatives;
        std::vector<Symbol> symbols;
        std::vector<ByteSet> byteSets;

        std::span<const Span> alternativesOf(std::uint32_t rule) const {
            return {alternatives.data() + rules[rule].begin, rules[rule].count};
        }
        std::span<const Symbol> symbolsOf(const Span& alternative) const {
            return {symbols.data() + alternative.begin, alternative.count};
        }
    };

    struct Counters {
        std::int64_t compiledNodes = 0;
        std::int64_t compiledDepth = 0;
        std::int64_t compiledSymbols = 0;
        std::int64_t compiledAlternatives = 0;
        std::int64_t compiledLiteralBytes = 0;
        std::int64_t compilerWork = 0;
    };

    // Every way the bytes read so far can continue: a set of symbol stacks, each stored bottom
    // first with the symbol to match next at its end. The empty stack means a complete text.
    class State {
    public:
        std::size_t stackCount() const { return ends_.size(); }
        std::span<const Symbol> stack(std::size_t index) const {
            const std::uint32_t begin = index == 0 ? 0 : ends_[index - 1];
            return {symbols_.data() + begin, ends_[index] - begin};
        }
        // 256 + 128 per stack + 64 per symbol.
        std::uint64_t estimatedStorageBytes() const;
        std::size_t hashValue() const;

        friend bool operator==(const State&, const State&) = default;

    private:
        friend class PLOVENFlashJSONGrammar;

        // Stacks in one canonical order (by length, then content), so that equal sets are equal
        // arrays.
        std::vector<Symbol> symbols_;
        std::vector<std::uint32_t> ends_;
    };

    // Compiles `schema` (the any-object grammar without one). The hook is kept and also called
    // while states are computed. `stop` is checked at the start and at every new block of 4096
    // work units.
    PLOVENFlashJSONGrammar(const std::optional<PLOVENFlashJSON>& schema, PLOVENFlashAllocationHook beforeAllocation,
                           std::stop_token stop = {});

    // Throws `std::system_error` with `std::errc::operation_canceled` once a stop is requested: the
    // cancellation error of every structured-output operation.
    static void checkCancellation(const std::stop_token& stop);

    const RuleTable& rules() const { return table_; }
    std::uint32_t root() const { return root_; }
    const PLOVENFlashAllocationHook& beforeAllocation() const { return beforeAllocation_; }
    // What compilation charged; `compiledDepth` is back at 0.
    const Counters& counters() const { return counters_; }

    // Both check `stop` on entry and on every 64th stack a closure takes up.
    State initial(const std::stop_token& stop = {}) const;
    // The state after `byte`, or nothing when no stack accepts it.
    std::optional<State> advance(const State& state, std::uint8_t byte, const std::stop_token& stop = {}) const;
    static bool accepting(const State& state);

private:
    struct ClosureScratch;
    static ClosureScratch& threadScratch();
    // The closure of the stacks `seed` adds to fresh buffers; nothing when it adds none.
    template <class Seed>
    std::optional<State> closureOf(Seed&& seed, const std::stop_token& stop) const;
    State closure(ClosureScratch& scratch, const std::stop_token& stop) const;

    RuleTable table_;
    std::uint32_t root_ = 0;
    PLOVENFlashAllocationHook beforeAllocation_;
    Counters counters_;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENFlashJSONGrammar::Symbol> {
    std::size_t operator()(ploven::PLOVENFlashJSONGrammar::Symbol symbol) const {
        return std::hash<std::uint32_t>{}(symbol.bits());
    }
};

template <>
struct std::hash<ploven::PLOVENFlashJSONGrammar::State> {
    std::size_t operator()(const ploven::PLOVENFlashJSONGrammar::State& state) const { return state.hashValue(); }
};
