/*
 * Matches JSON text byte by byte against a grammar built from a schema, or against a plain object
 * when there is none. A state is a set of stacks holding the symbols still to be matched, with the
 * next one on top. `initial` starts from the root rule, `advance` removes the tops that match a
 * byte, and both use `closure` to expand rules until a byte test or nothing is on top. The scratch
 * buffers are shared per thread, and limits on stacks, depth and work end a closure with an error.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarBuilder.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarCompiler.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace ploven {

namespace {

using Symbol = PLOVENFlashJSONGrammar::Symbol;
using Limits = PLOVENFlashJSONGrammar::Limits;

constexpr std::uint64_t initialAnnouncement = 16777216;
constexpr std::uint64_t bytesPerSchemaByte = 64;
constexpr std::int64_t bytesPerClosureSymbol = 64;
// A closure calls the hook again only after its symbol total has grown by at least this much, not
// for every new stack.
constexpr std::int64_t closureAnnouncementStep = 1024;
constexpr std::int64_t closurePopsPerCancellationCheck = 64;

[[noreturn]] void stateComplexityExceeded() { throw PLOVENFlashError("schema_state_complexity_exceeded"); }

// Positional hash of a stack, bottom first: the sum of (symbol + 1) * P^i modulo 2^64, so that
// dropping the top and pushing symbols update it without reading the rest of the stack.
constexpr std::uint64_t hashBase = 0x100000001B3ULL;

// Powers for the positions of a stack within the depth limit, computed at compile time. `term`
// does not check its index, so the depth must be tested before it is called.
struct HashPowers {
    std::array<std::uint64_t, Limits::stateStackDepth + 1> values{};
    constexpr HashPowers() {
        values[0] = 1;
        for (std::size_t i = 1; i < values.size(); ++i) values[i] = values[i - 1] * hashBase;
    }
};

constexpr HashPowers hashPowers;

std::uint64_t term(Symbol symbol, std::size_t position) {
    // Adding 1 makes a symbol whose bits are 0 count too; otherwise, stacks differing only by such
    // symbols on top would share a hash.
    return (static_cast<std::uint64_t>(symbol.bits()) + 1) * hashPowers.values[position];
}

}  // namespace

PLOVENFlashJSONGrammar::PLOVENFlashJSONGrammar(const std::optional<PLOVENFlashJSON>& schema,
                                               PLOVENFlashAllocationHook beforeAllocation, std::stop_token stop)
    : beforeAllocation_(std::move(beforeAllocation)) {
    // The hook is called unconditionally here and in later closures, so an empty one is refused at
    // once.
    if (!beforeAllocation_) throw std::invalid_argument("A grammar needs an allocation hook.");
    checkCancellation(stop);
    beforeAllocation_(initialAnnouncement);
    if (schema) {
        PLOVENFlashJSONGrammarBuilder::checkInput(*schema, stop);
        // Announced in proportion to the compact schema text: 1,000 bytes of schema announce
        // 64,000.
        beforeAllocation_(bytesPerSchemaByte * schema->json().size());
    }
    // `stop` is moved into the builder, so it must not be used below this line.
    PLOVENFlashJSONGrammarBuilder builder(beforeAllocation_, std::move(stop));
    const auto shared = builder.addSharedRules();
    const Symbol ws = Symbol::rule(shared.whitespace);
    const Symbol open = Symbol::byte('{');
    const Symbol close = Symbol::byte('}');
    if (schema) {
        PLOVENFlashJSONGrammarCompiler compiler(builder, *schema, shared);
        root_ = builder.addRule({{ws, Symbol::rule(compiler.compileDocument()), ws}});
    } else {
        // Without a schema, the root has one alternative for an empty object and one for an object
        // with members.
        root_ = builder.addRule({{ws, open, ws, close, ws}, {ws, open, ws, Symbol::rule(shared.members), close, ws}});
    }
    counters_ = builder.counters();
    table_ = builder.take();
}

void PLOVENFlashJSONGrammar::checkCancellation(const std::stop_token& stop) {
    // Cancellation has its own exception type, so callers can tell it from a schema or complexity
    // error.
    if (stop.stop_requested()) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
}

// ---- Runtime ---------------------------------------------------------------------------------

std::uint64_t PLOVENFlashJSONGrammar::State::estimatedStorageBytes() const {
    // An estimate with fixed weights: 3 stacks holding 20 symbols count as 256 + 384 + 1,280 =
    // 1,920 bytes.
    return 256 + 128 * static_cast<std::uint64_t>(ends_.size()) + 64 * static_cast<std::uint64_t>(symbols_.size());
}

std::size_t PLOVENFlashJSONGrammar::State::hashValue() const {
    Hasher hasher;
    // The ends are hashed too, since the same run of symbols can be cut into different stacks.
    // `closure` stores stacks in an order set by content, so equal sets hash alike.
    hasher.combine(ends_);
    for (const Symbol symbol : symbols_) hasher.combine(symbol.bits());
    return hasher.finalize();
}

// `ends_` holds where each stack ends in `symbols_`, so a first end of 0 is a stack with nothing
// left to match: the text may stop here.
bool PLOVENFlashJSONGrammar::accepting(const State& state) {
    // The empty stack sorts first.
    return !state.ends_.empty() && state.ends_.front() == 0;
}

// Buffers of one closure computation, kept per thread so that the per-byte path reuses them.
struct PLOVENFlashJSONGrammar::ClosureScratch {
    // A stack is an offset into `arena` and not a pointer, because the arena may move as it grows.
    struct Stack {
        std::uint32_t begin;
        std::uint32_t length;
        std::uint64_t hash;
    };

    std::vector<Symbol> arena;
    std::vector<Stack> stacks;
    std::vector<std::uint32_t> work;
    std::vector<std::uint32_t> result;
    // Open addressing over `stacks` indexes; a slot counts only when its stamp is the current one.
    static constexpr std::size_t slotCount = 2 * Limits::stateStacks;
    // Twice the stack limit: `closure` stops before visiting more than that limit, so at least
    // half the slots stay free and probing ends.
    std::vector<std::uint32_t> slotStacks = std::vector<std::uint32_t>(slotCount);
    std::vector<std::uint32_t> slotStamps = std::vector<std::uint32_t>(slotCount);
    std::uint32_t stamp = 0;
    std::int64_t visited = 0;
    bool inUse = false;

    void reset() {
        arena.clear();
        stacks.clear();
        work.clear();
        result.clear();
        visited = 0;
        // A new stamp empties the slot table without touching it. When the counter wraps to 0, old
        // stamps could match again, so they are cleared and counting restarts at 1.
        if (++stamp == 0) {
            std::fill(slotStamps.begin(), slotStamps.end(), 0);
            stamp = 1;
        }
    }

    std::span<const Symbol> symbols(const Stack& stack) const { return {arena.data() + stack.begin, stack.length}; }

    // Adds a stack from outside the arena; its hash is computed in full.
    void push(std::span<const Symbol> symbols) {
        const auto begin = static_cast<std::uint32_t>(arena.size());
        arena.insert(arena.end(), symbols.begin(), symbols.end());
        std::uint64_t hash = 0;
        for (std::size_t i = 0; i < symbols.size(); ++i) hash += term(symbols[i], i);
        stacks.push_back({begin, static_cast<std::uint32_t>(symbols.size()), hash});
        work.push_back(static_cast<std::uint32_t>(stacks.size() - 1));
    }

    // Whether the stack was new; records it as visited.
    bool visit(std::uint32_t index) {
        const Stack& stack = stacks[index];
        const auto content = symbols(stack);
        // Mixes high bits into the low ones that the mask keeps. Masking reaches the whole table
        // only while `slotCount` is a power of two.
        std::size_t slot = static_cast<std::size_t>(stack.hash ^ (stack.hash >> 29)) & (slotCount - 1);
        while (slotStamps[slot] == stamp) {
            const Stack& other = stacks[slotStacks[slot]];
            // Equal hashes are not enough: the symbols are compared as well, so a collision cannot
            // drop a different stack.
            if (other.hash == stack.hash && other.length == stack.length &&
                std::equal(content.begin(), content.end(), arena.begin() + other.begin)) {
                return false;
            }
            slot = (slot + 1) & (slotCount - 1);
        }
        slotStamps[slot] = stamp;
        slotStacks[slot] = index;
        ++visited;
        return true;
    }
};

PLOVENFlashJSONGrammar::ClosureScratch& PLOVENFlashJSONGrammar::threadScratch() {
    // Shared by all grammars used on a thread, so no lock is needed.
    thread_local ClosureScratch scratch;
    return scratch;
}

// `seed` pushes the starting stacks. If it pushes none, the result is empty, which is how
// `advance` reports a byte that does not fit.
template <class Seed>
std::optional<PLOVENFlashJSONGrammar::State> PLOVENFlashJSONGrammar::closureOf(Seed&& seed,
                                                                             const std::stop_token& stop) const {
    // A hook that re-enters a closure on this thread gets buffers of its own.
    ClosureScratch& shared = threadScratch();
    std::optional<ClosureScratch> own;
    ClosureScratch& scratch = shared.inUse ? own.emplace() : shared;
    scratch.reset();
    seed(scratch);
    if (scratch.work.empty()) return std::nullopt;
    return closure(scratch, stop);
}

PLOVENFlashJSONGrammar::State PLOVENFlashJSONGrammar::initial(const std::stop_token& stop) const {
    const Symbol start = Symbol::rule(root_);
    // The seed pushes exactly one stack, so the optional holds a value.
    return *closureOf([&](ClosureScratch& scratch) { scratch.push({&start, 1}); }, stop);
}

std::optional<PLOVENFlashJSONGrammar::State> PLOVENFlashJSONGrammar::advance(const State& state, std::uint8_t byte,
                                                                           const std::stop_token& stop) const {
    checkCancellation(stop);
    const auto seed = [&](ClosureScratch& scratch) {
        for (std::size_t i = 0; i < state.stackCount(); ++i) {
            const auto stack = state.stack(i);
            // An empty stack has matched everything and can take no further byte.
            if (stack.empty()) continue;
            const Symbol top = stack.back();
            // A rule on top counts as no match; `closure` has already expanded those.
            const bool accepted = top.kind() == Symbol::Kind::byte     ? top.payload() == byte
                                  : top.kind() == Symbol::Kind::ranges ? table_.byteSets[top.payload()].contains(byte)
                                                                       : false;
            // Only the matched top is dropped. Stacks that become equal this way are merged when
            // `closure` visits them.
            if (accepted) scratch.push(stack.first(stack.size() - 1));
        }
    };
    return closureOf(seed, stop);
}

PLOVENFlashJSONGrammar::State PLOVENFlashJSONGrammar::closure(ClosureScratch& scratch,
                                                              const std::stop_token& stop) const {
    checkCancellation(stop);
    // Clears the flag on exceptions too; otherwise a throwing hook or limit would leave the
    // thread's buffers marked as taken.
    struct InUse {
        explicit InUse(bool& flag) : flag_(flag) { flag_ = true; }
        ~InUse() { flag_ = false; }
        bool& flag_;
    } inUse(scratch.inUse);

    // `pending` counts symbols in queued stacks, `processed` those in distinct stacks already
    // visited, and `charged` the total at the last announcement.
    std::int64_t pending = 0;
    for (const auto& stack : scratch.stacks) pending += stack.length;
    std::int64_t processed = 0;
    std::int64_t charged = 0;
    std::int64_t pops = 0;
    while (!scratch.work.empty()) {
        const std::uint32_t index = scratch.work.back();
        scratch.work.pop_back();
        // A copy, because adding stacks below may move the vector.
        const auto stack = scratch.stacks[index];
        pending -= stack.length;
        ++pops;
        // Tested before `visit`, which relies on the stack limit to find a free slot.
        if (pops > Limits::closureWork || stack.length > Limits::stateStackDepth ||
            scratch.visited >= Limits::stateStacks || static_cast<std::int64_t>(scratch.work.size()) > Limits::stateStacks) {
            stateComplexityExceeded();
        }
        if (pops % closurePopsPerCancellationCheck == 0) checkCancellation(stop);
        // Skipping known stacks ends rule cycles that lead back to the same stack; recursion that
        // keeps growing a stack meets the depth limit.
        if (!scratch.visit(index)) continue;
        if (processed + stack.length + pending > Limits::closureSymbols) stateComplexityExceeded();
        processed += stack.length;
        if (stack.length == 0 || scratch.arena[stack.begin + stack.length - 1].kind() != Symbol::Kind::rule) {
            scratch.result.push_back(index);
            continue;
        }
        const Symbol top = scratch.arena[stack.begin + stack.length - 1];
        const std::uint32_t baseLength = stack.length - 1;
        // Taking off the top's term gives the hash of the base without reading it again.
        const std::uint64_t baseHash = stack.hash - term(top, baseLength);
        for (const Span& alternative : table_.alternativesOf(top.payload())) {
            const std::int64_t length = std::int64_t{baseLength} + alternative.count;
            if (length > Limits::stateStackDepth || static_cast<std::int64_t>(scratch.work.size()) > Limits::stateStacks - 1) {
                stateComplexityExceeded();
            }
            const std::int64_t total = processed + pending + length;
            if (total > Limits::closureSymbols) stateComplexityExceeded();
            // The hook gets the running total, not the increase: at 1,100 symbols it is told
            // 70,400 bytes, and next at 2,124 or more.
            if (total - charged >= closureAnnouncementStep) {
                beforeAllocation_(static_cast<std::uint64_t>(total * bytesPerClosureSymbol));
                charged = total;
            }
            // The base, then the alternative reversed so that its first symbol is on top.
            const auto begin = static_cast<std::uint32_t>(scratch.arena.size());
            // Resizing may move the arena, so the iterators for the copy are taken afterwards.
            scratch.arena.resize(begin + static_cast<std::size_t>(length));
            std::copy_n(scratch.arena.begin() + stack.begin, baseLength, scratch.arena.begin() + begin);
            std::uint64_t hash = baseHash;
            const auto symbols = table_.symbolsOf(alternative);
            for (std::uint32_t k = 0; k < alternative.count; ++k) {
                // With base x and alternative a b c, the new stack reads x c b a from the bottom,
                // so a is matched first. An empty alternative leaves just the base.
                const Symbol symbol = symbols[alternative.count - 1 - k];
                scratch.arena[begin + baseLength + k] = symbol;
                hash += term(symbol, baseLength + k);
            }
            scratch.stacks.push_back({begin, static_cast<std::uint32_t>(length), hash});
            scratch.work.push_back(static_cast<std::uint32_t>(scratch.stacks.size() - 1));
            pending += length;
        }
    }

    auto& result = scratch.result;
    // Any order that depends on content alone makes equal sets equal arrays; length first puts the
    // empty stack in front, and the hash spares comparing the long shared bases of sibling stacks.
    std::sort(result.begin(), result.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto& left = scratch.stacks[a];
        const auto& right = scratch.stacks[b];
        if (left.length != right.length) return left.length < right.length;
        if (left.hash != right.hash) return left.hash < right.hash;
        const auto leftSymbols = scratch.symbols(left);
        const auto rightSymbols = scratch.symbols(right);
        return std::lexicographical_compare(leftSymbols.begin(), leftSymbols.end(), rightSymbols.begin(),
                                            rightSymbols.end());
    });
    State state;
    std::size_t total = 0;
    // Summing the lengths first lets both vectors reserve their space once.
    for (const std::uint32_t index : result) total += scratch.stacks[index].length;
    state.symbols_.reserve(total);
    state.ends_.reserve(result.size());
    for (const std::uint32_t index : result) {
        const auto symbols = scratch.symbols(scratch.stacks[index]);
        state.symbols_.insert(state.symbols_.end(), symbols.begin(), symbols.end());
        // Stacks of 0, 1 and 2 symbols give the ends 0, 1 and 3; a stack starts where the one
        // before it ends.
        state.ends_.push_back(static_cast<std::uint32_t>(state.symbols_.size()));
    }
    return state;
}

}  // namespace ploven
