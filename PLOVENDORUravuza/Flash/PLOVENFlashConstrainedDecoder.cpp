#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

namespace ploven {

namespace {

using State = PLOVENFlashJSONGrammar::State;

constexpr std::uint64_t decoderGuardStepBytes = 1048576;
constexpr std::int64_t entriesPerCheck = 1024;
// Past this the caches start again empty at the next call.
constexpr std::uint64_t cacheBudgetBytes = 67108864;
// Subtrees with fewer tokens are walked: the test would cost about as much as the walk.
constexpr std::uint32_t bulkMinimumTokens = 16;
// How many entries below the top of a walk's stack have their edges and tokens asked for ahead of use.
constexpr std::size_t prefetchedEntries = 3;

}  // namespace

// What every copy of a decoder shares, and through a schema cache every decoder of the schema. The
// allowed list is a function of the parse state alone (or, while thinking, of the matched "</think>"
// prefix), so finished lists are kept by state; walks intern the states they meet and remember each
// (state, byte) step in a dense table, because inside a string or a number most trie edges lead back
// to a handful of states.
class PLOVENFlashConstrainedDecoder::Caches {
public:
    struct WalkEntry {
        std::int32_t node;
        std::int32_t state;
        std::uint8_t matched;
        bool thinking;
        // Which trie `node` is in, and which cut trie may hold the same path (`walked` for none).
        std::uint8_t trie;
        std::uint8_t cut;
        // Whether the path holds a digit 1-9, past which the vocabulary has no shortcut.
        bool runSeen;
        // Whether the path is whitespace alone, from the root of the trie of every piece.
        bool onWhitespace;
    };
    using ByteSet = std::array<std::uint64_t, 4>;
    enum TrieIndex : std::uint8_t { walked, digitRuns, quotedStrings };
    static constexpr std::int32_t refused = -1;

    std::array<TokenList, endThinking.size()> thinking;
    std::unordered_map<std::int32_t, TokenList> lists;
    // A walk's membership words and its stack of entries, kept so that each walk writes into memory it
    // already has.
    std::vector<std::uint64_t> members;
    // One bit per word of `members` that may hold a token, so that reading a short list out skips the
    // empty words instead of testing each of them.
    std::vector<std::uint64_t> occupied;
    std::vector<WalkEntry> walkStack;
    // Held for the whole of a list's work: the tables and the scratch above are one walk's at a time.
    std::mutex lock;

    explicit Caches(const PLOVENFlashJSONGrammar& grammar) : grammar_(grammar) {}

    // The environment of the decoder that holds the lock, whose guard and cancellation the walk obeys.
    void use(const PLOVENFlashHostEnvironment& environment) { environment_ = &environment; }

    std::uint64_t stateBytes(std::int32_t id) const { return stateBytes_[static_cast<std::size_t>(id)]; }
    // The bytes that some stack of the state reads next; it refuses every other byte.
    const std::array<std::uint64_t, 4>& acceptedBytes(std::int32_t id) const {
        return acceptedBytes_[static_cast<std::size_t>(id)];
    }

    std::int32_t intern(const State& state) {
        const auto [found, added] = ids_.try_emplace(state, static_cast<std::int32_t>(states_.size()));
        if (added) {
            states_.push_back(&found->first);
            const std::uint64_t bytes = state.estimatedStorageBytes();
            stateBytes_.push_back(bytes);
            transitions_.resize(transitions_.size() + 256, unknown);
            byteClasses_.push_back(byteClassesOf(state));
            acceptedBytes_.push_back(byteClasses_.back().accepted());
            internedBytes_ += bytes + 256 * sizeof(std::int32_t) + sizeof(ByteSet) +
                              byteClasses_.back().readers.size() * sizeof(ByteSet);
            // The tables grow with the walk; the host hears of it in steps.
            if (internedBytes_ - guardedBytes_ > decoderGuardStepBytes) {
                PLOVENFlashResourceGuard::require(internedBytes_ - guardedBytes_, *environment_);
                guardedBytes_ = internedBytes_;
            }
        }
        return found->second;
    }

    // The state after `byte`, or `refused`.
    std::int32_t next(const PLOVENFlashJSONGrammar& grammar, std::int32_t from, std::uint8_t byte) {
        const std::size_t slot = static_cast<std::size_t>(from) * 256 + byte;
        if (transitions_[slot] != unknown) return transitions_[slot];
        if (((acceptedBytes_[static_cast<std::size_t>(from)][byte >> 6] >> (byte & 63)) & 1) == 0) {
            transitions_[slot] = refused;
            return refused;
        }
        // Bytes that the same stacks read lead to the same state: the grammar pops those stacks
        // whichever of the bytes it was. One advance serves them all.
        const auto signature = byteClasses_[static_cast<std::size_t>(from)].signature(byte);
        if (signature) {
            for (const auto& [known, to] : byteClasses_[static_cast<std::size_t>(from)].steps) {
                if (known == *signature) {
                    transitions_[slot] = to;
                    return to;
                }
            }
        }
        const auto advanced = grammar.advance(*states_[static_cast<std::size_t>(from)], byte, environment_->cancellation);
        const std::int32_t to = advanced ? intern(*advanced) : refused;
        transitions_[slot] = to;
        if (signature) byteClasses_[static_cast<std::size_t>(from)].steps.emplace_back(*signature, to);
        return to;
    }

    // Whether every byte of the set leaves the state as it is.
    bool loops(const PLOVENFlashJSONGrammar& grammar, std::int32_t state, const std::array<std::uint64_t, 4>& bytes) {
        // A byte the state refuses settles it without a step: steps for the subtree's deeper bytes
        // would make states that the walk never reaches.
        const auto& accepted = acceptedBytes_[static_cast<std::size_t>(state)];
        for (std::size_t word = 0; word < bytes.size(); ++word) {
            if ((bytes[word] & ~accepted[word]) != 0) return false;
        }
        return commonStep(grammar, state, bytes) == state;
    }

    // Whether every digit read from the state leads back to it, so that a run of digits of any length
    // is read in it. Known once per state.
    bool keepsDigits(const PLOVENFlashJSONGrammar& grammar, std::int32_t state) {
        return remembered(digits_, state, [&] { return loops(grammar, state, digitBytes); });
    }

    // The state that every digit 1-9 leads to when there is one and it keeps digits: there a whole run
    // of digits is read alike, whichever digit begins it. `refused` when not. Known once per state.
    std::int32_t runStep(const PLOVENFlashJSONGrammar& grammar, std::int32_t state) {
        if (runSteps_.size() <= static_cast<std::size_t>(state)) runSteps_.resize(states_.size(), unknown);
        if (runSteps_[static_cast<std::size_t>(state)] == unknown) {
            const std::int32_t to = commonStep(grammar, state, runDigitBytes);
            const bool run = to >= 0 && keepsDigits(grammar, to);
            runSteps_[static_cast<std::size_t>(state)] = run ? to : refused;
        }
        return runSteps_[static_cast<std::size_t>(state)];
    }

    // Whether every whitespace byte read from the state leads back to it. Known once per state.
    bool keepsWhitespace(const PLOVENFlashJSONGrammar& grammar, std::int32_t state) {
        return remembered(whitespace_, state, [&] { return loops(grammar, state, whitespaceBytes); });
    }

    // Whether every plain ASCII byte of a string read from the state leads back to it. Known once per state.
    bool keepsPlainASCII(const PLOVENFlashJSONGrammar& grammar, std::int32_t state) {
        return remembered(plainASCII_, state, [&] { return loops(grammar, state, plainASCIIBytes); });
    }

    // Whether every plain string character read from the state leads back to it: then each piece made
    // only of them is allowed there. Known once per state.
    bool keepsPlainString(const PLOVENFlashJSONGrammar& grammar, std::int32_t state) {
        return remembered(plainString_, state, [&] { return findKeepsPlainString(grammar, state); });
    }

    void storeList(std::int32_t state, TokenList list) {
        listBytes_ += list->size() * sizeof(std::int32_t);
        lists.emplace(state, std::move(list));
    }

    // Starts again empty once the tables pass their budget; only between walks, as ids change.
    void trim() {
        if (internedBytes_ + listBytes_ + transitions_.size() * sizeof(std::int32_t) <= cacheBudgetBytes) return;
        lists.clear();
        ids_.clear();
        states_.clear();
        stateBytes_.clear();
        transitions_.clear();
        acceptedBytes_.clear();
        byteClasses_.clear();
        plainString_.clear();
        digits_.clear();
        whitespace_.clear();
        plainASCII_.clear();
        runSteps_.clear();
        internedBytes_ = guardedBytes_ = listBytes_ = 0;
    }

private:
    // The distinct byte sets that a state's stacks read next; a byte's signature is which of them hold
    // it. Past 64 sets there are no signatures and every byte is advanced on its own.
    struct ByteClasses {
        std::vector<ByteSet> readers;
        // The state after each signature taken so far.
        std::vector<std::pair<std::uint64_t, std::int32_t>> steps;

        // The bytes that some stack reads next. The grammar refuses every other byte, so those steps
        // are known without running it.
        ByteSet accepted() const {
            ByteSet bytes{};
            for (const ByteSet& reader : readers) {
                for (std::size_t w = 0; w < bytes.size(); ++w) bytes[w] |= reader[w];
            }
            return bytes;
        }

        std::optional<std::uint64_t> signature(std::uint8_t byte) const {
            if (readers.size() > 64) return std::nullopt;
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < readers.size(); ++i) {
                bits |= ((readers[i][byte >> 6] >> (byte & 63)) & 1) << i;
            }
            return bits;
        }
    };

    static constexpr std::int32_t unknown = -2;
    static constexpr std::int32_t mixed = -3;
    static constexpr std::int8_t unknownAnswer = -1;
    static constexpr ByteSet digitBytes{std::uint64_t{0x3FF} << '0', 0, 0, 0};
    static constexpr ByteSet runDigitBytes{std::uint64_t{0x1FF} << '1', 0, 0, 0};
    static constexpr ByteSet whitespaceBytes{(std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                                 (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r'),
                                             0, 0, 0};
    static constexpr ByteSet plainASCIIBytes = [] {
        ByteSet bytes{};
        for (int byte = 0; byte < 128; ++byte) {
            if (PLOVENFlashVocabulary::isPlainStringByte(static_cast<std::uint8_t>(byte))) {
                bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63);
            }
        }
        return bytes;
    }();

    static ByteSet rangeBytes(std::uint8_t low, std::uint8_t high) {
        ByteSet bytes{};
        for (int byte = low; byte <= high; ++byte) bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63);
        return bytes;
    }

    template <class Find>
    bool remembered(std::vector<std::int8_t>& answers, std::int32_t state, const Find& find) {
        if (answers.size() <= static_cast<std::size_t>(state)) answers.resize(states_.size(), unknownAnswer);
        if (answers[static_cast<std::size_t>(state)] == unknownAnswer) {
            // The search may add states; the answer's place is taken afterwards.
            const bool found = find();
            answers[static_cast<std::size_t>(state)] = found ? 1 : 0;
        }
        return answers[static_cast<std::size_t>(state)] == 1;
    }

    // The bytes that the same readers of the state read as `byte` does, which all lead where it leads;
    // only the byte itself when the state has no signatures.
    ByteSet alike(std::int32_t state, std::uint8_t byte) const {
        const auto& readers = byteClasses_[static_cast<std::size_t>(state)].readers;
        ByteSet bytes{};
        bytes[byte >> 6] = std::uint64_t{1} << (byte & 63);
        if (readers.size() > 64) return bytes;
        bytes.fill(~std::uint64_t{0});
        for (const ByteSet& reader : readers) {
            const bool holds = ((reader[byte >> 6] >> (byte & 63)) & 1) != 0;
            for (std::size_t w = 0; w < bytes.size(); ++w) bytes[w] &= holds ? reader[w] : ~reader[w];
        }
        return bytes;
    }

    // Calls `take` with the state that each group of the set's bytes read alike leads to, one step a
    // group, until it returns false; whether it never did.
    template <class Take>
    bool eachGroup(const PLOVENFlashJSONGrammar& grammar, std::int32_t from, ByteSet bytes, const Take& take) {
        for (std::size_t word = 0; word < bytes.size(); ++word) {
            while (bytes[word] != 0) {
                const auto byte =
                    static_cast<std::uint8_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bytes[word])));
                const ByteSet group = alike(from, byte);
                if (!take(next(grammar, from, byte))) return false;
                for (std::size_t w = 0; w < bytes.size(); ++w) bytes[w] &= ~group[w];
            }
        }
        return true;
    }

    // The state that every byte of the set leads to (`refused` when it refuses them all), or `mixed`.
    std::int32_t commonStep(const PLOVENFlashJSONGrammar& grammar, std::int32_t from, const ByteSet& bytes) {
        std::int32_t common = unknown;
        const bool one = eachGroup(grammar, from, bytes, [&](std::int32_t to) {
            if (common != unknown && to != common) return false;
            common = to;
            return true;
        });
        return one ? common : mixed;
    }

    // Stacks whose tops read the same bytes are one reader.
    ByteClasses byteClassesOf(const State& state) const {
        ByteClasses classes;
        for (std::size_t i = 0; i < state.stackCount(); ++i) {
            const auto stack = state.stack(i);
            if (stack.empty()) continue;
            const PLOVENFlashJSONGrammar::Symbol top = stack.back();
            ByteSet bytes{};
            if (top.kind() == PLOVENFlashJSONGrammar::Symbol::Kind::byte) {
                bytes[top.payload() >> 6] |= std::uint64_t{1} << (top.payload() & 63);
            } else if (top.kind() == PLOVENFlashJSONGrammar::Symbol::Kind::ranges) {
                bytes = grammar_.rules().byteSets[top.payload()].members;
            } else {
                continue;
            }
            if (std::find(classes.readers.begin(), classes.readers.end(), bytes) == classes.readers.end()) {
                classes.readers.push_back(bytes);
            }
        }
        return classes;
    }

    bool findKeepsPlainString(const PLOVENFlashJSONGrammar& grammar, std::int32_t state) {
        if (!keepsPlainASCII(grammar, state)) return false;
        // Each well-formed sequence one position at a time, a group of bytes read alike at each step.
        // Continuation states reached are few; each (state, sequence, position) is settled once.
        std::vector<std::array<std::int32_t, 3>> settled;
        const std::function<bool(std::int32_t, std::size_t, std::size_t)> returns =
            [&](std::int32_t at, std::size_t row, std::size_t position) {
                const auto& sequence = PLOVENFlashVocabulary::utf8Sequences[row];
                if (position == sequence.length) return at == state;
                const std::array<std::int32_t, 3> key{at, static_cast<std::int32_t>(row),
                                                      static_cast<std::int32_t>(position)};
                if (std::find(settled.begin(), settled.end(), key) != settled.end()) return true;
                const ByteSet bytes = position == 0 ? rangeBytes(sequence.leadLow, sequence.leadHigh)
                                                    : rangeBytes(sequence.continuations[position - 1].first,
                                                                 sequence.continuations[position - 1].second);
                const bool back = eachGroup(grammar, at, bytes, [&](std::int32_t to) {
                    return to != refused && returns(to, row, position + 1);
                });
                if (!back) return false;
                settled.push_back(key);
                return true;
            };
        for (std::size_t row = 0; row < PLOVENFlashVocabulary::utf8Sequences.size(); ++row) {
            if (!returns(state, row, 0)) return false;
        }
        return true;
    }

    const PLOVENFlashJSONGrammar& grammar_;
    const PLOVENFlashHostEnvironment* environment_ = nullptr;
    std::unordered_map<State, std::int32_t> ids_;
    std::vector<const State*> states_;
    std::vector<std::uint64_t> stateBytes_;
    // 256 steps per interned state, `unknown` until taken once.
    std::vector<std::int32_t> transitions_;
    std::vector<ByteSet> acceptedBytes_;
    std::vector<ByteClasses> byteClasses_;
    // By state: 1 when it keeps plain string content, 0 when not, `unknownAnswer` until asked.
    std::vector<std::int8_t> plainString_;
    // By state: whether it keeps digits, the same way.
    std::vector<std::int8_t> digits_;
    std::vector<std::int8_t> whitespace_;
    std::vector<std::int8_t> plainASCII_;
    // By state: `runStep`'s answer, `unknown` until asked.
    std::vector<std::int32_t> runSteps_;
    std::uint64_t internedBytes_ = 0;
    std::uint64_t guardedBytes_ = 0;
    std::uint64_t listBytes_ = 0;
};

PLOVENFlashConstrainedDecoder::Constraint PLOVENFlashConstrainedDecoder::schema(
    const PLOVENFlashRequest& request, const PLOVENFlashAllocationHook& beforeAllocation) {
    const std::vector<PLOVENFlashFunction> selected = request.activeTools();
    const bool strict = std::any_of(selected.begin(), selected.end(),
                                    [](const PLOVENFlashFunction& f) { return f.strict == true; });
    if (request.generation && request.generation->responseFormat) {
        if (strict) flashError::fail("conflicting_output_constraints");
        const PLOVENFlashStructuredOutput& format = *request.generation->responseFormat;
        if (format.kind == "json_object") return {true, std::nullopt};
        return {true, format.schema};
    }
    if (!strict) return {};
    return {true, PLOVENFlashJSONSchema::toolEnvelope(
                      selected, request.toolChoice(), request.parallelToolCalls(),
                      beforeAllocation ? beforeAllocation : PLOVENFlashResourceGuard::hook())};
}

PLOVENFlashConstrainedDecoder::PLOVENFlashConstrainedDecoder(std::shared_ptr<const PLOVENFlashVocabulary> vocabulary,
                                                             std::shared_ptr<const PLOVENFlashJSONGrammar> grammar,
                                                             std::shared_ptr<Caches> caches, bool thinking,
                                                             const PLOVENFlashHostEnvironment& environment)
    : vocabulary_(std::move(vocabulary)),
      grammar_(std::move(grammar)),
      state_(grammar_->initial(environment.cancellation)),
      thinking_(thinking),
      caches_(std::move(caches)),
      environment_(&environment) {}

std::optional<PLOVENFlashConstrainedDecoder> PLOVENFlashConstrainedDecoder::make(
    const PLOVENFlashRequest& request, std::shared_ptr<const PLOVENFlashVocabulary> vocabulary,
    const PLOVENFlashHostEnvironment& environment, SchemaCache* cache) {
    const auto hook = PLOVENFlashResourceGuard::hook(environment);
    Constraint constraint = schema(request, hook);
    if (!constraint.needed) return std::nullopt;
    const bool thinking = request.generation && request.generation->enableThinking;
    const auto compile = [&] {
        SchemaCache::Entry entry;
        entry.vocabulary = vocabulary;
        entry.grammar = std::make_shared<const PLOVENFlashJSONGrammar>(constraint.schema, hook, environment.cancellation);
        entry.caches = std::make_shared<Caches>(*entry.grammar);
        return entry;
    };
    if (cache == nullptr) {
        SchemaCache::Entry entry = compile();
        return PLOVENFlashConstrainedDecoder(std::move(vocabulary), std::move(entry.grammar), std::move(entry.caches),
                                             thinking, environment);
    }
    // Keys are compact texts with sorted members, so equal schemas meet; no schema is any object.
    std::string key = constraint.schema ? constraint.schema->json() : std::string();
    const auto matches = [&](const SchemaCache::Entry& entry) {
        return entry.schemaJSON == key && entry.vocabulary == vocabulary;
    };
    const auto take = [&](std::list<SchemaCache::Entry>::iterator found) {
        cache->entries_.splice(cache->entries_.begin(), cache->entries_, found);
        const SchemaCache::Entry& entry = cache->entries_.front();
        return PLOVENFlashConstrainedDecoder(vocabulary, entry.grammar, entry.caches, thinking, environment);
    };
    {
        const std::lock_guard hold(cache->lock_);
        const auto found = std::find_if(cache->entries_.begin(), cache->entries_.end(), matches);
        if (found != cache->entries_.end()) return take(found);
    }
    // Compiled outside the lock: other schemas' requests need not wait for this one.
    SchemaCache::Entry compiled = compile();
    compiled.schemaJSON = std::move(key);
    const std::lock_guard hold(cache->lock_);
    auto found = std::find_if(cache->entries_.begin(), cache->entries_.end(), matches);
    if (found == cache->entries_.end()) {
        cache->entries_.push_front(std::move(compiled));
        found = cache->entries_.begin();
        if (cache->entries_.size() > SchemaCache::capacity) cache->entries_.pop_back();
    }
    return take(found);
}

std::size_t PLOVENFlashConstrainedDecoder::thinkingStep(std::size_t matched, std::uint8_t byte) {
    // The longest suffix of the matched prefix plus `byte` that is again a prefix.
    std::array<std::uint8_t, endThinking.size()> suffix{};
    std::copy_n(endThinking.begin(), matched, suffix.begin());
    suffix[matched] = byte;
    for (std::size_t start = 0; start <= matched; ++start) {
        const std::size_t length = matched + 1 - start;
        if (std::equal(suffix.begin() + static_cast<std::ptrdiff_t>(start),
                       suffix.begin() + static_cast<std::ptrdiff_t>(matched + 1), endThinking.begin())) {
            return length;
        }
    }
    return 0;
}

void PLOVENFlashConstrainedDecoder::walk(const PLOVENFlashVocabulary::Trie& trie, std::int32_t root,
                                         std::vector<std::uint64_t>& members, std::size_t& count) const {
    using Entry = Caches::WalkEntry;
    using Trie = PLOVENFlashVocabulary::Trie;
    Caches& caches = *caches_;
    // The cut tries hold pieces read from a grammar state; a thinking walk starts from none.
    const bool cuts = &trie == &vocabulary_->trie() && !thinking_;
    const std::array<const Trie*, 3> tries{&trie, &vocabulary_->digitRuns(), &vocabulary_->quotedStrings()};
    const auto& shortcuts = vocabulary_->shortcuts();
    const auto& pieces = vocabulary_->pieces();
    std::vector<Entry>& stack = caches.walkStack;
    stack.assign(1, Entry{0, root, static_cast<std::uint8_t>(thinkingSuffix_.size()), thinking_, Caches::walked,
                          Caches::walked, false, cuts});
    std::uint64_t total = caches.stateBytes(root);
    std::uint64_t guarded = total;
    std::int64_t taken = 0;
    std::vector<std::uint64_t>& occupied = caches.occupied;
    const auto mark = [&](std::int32_t token) {
        const auto id = static_cast<std::size_t>(token);
        members[id >> 6] |= std::uint64_t{1} << (id & 63);
        occupied[id >> 12] |= std::uint64_t{1} << ((id >> 6) & 63);
    };
    // Each piece of the subtree read in full from the root.
    const auto readEach = [&](const Trie& in, std::int32_t node) {
        const auto& record = in.nodes()[static_cast<std::size_t>(node)];
        for (std::uint32_t i = record.tokenBegin; i < record.tokenEnd; ++i) {
            const std::int32_t token = in.subtreeTokens()[i];
            std::int32_t state = root;
            for (const std::uint8_t byte : *pieces[static_cast<std::size_t>(token)]) {
                state = caches.next(*grammar_, state, byte);
                if (state == Caches::refused) break;
            }
            if (state == Caches::refused) continue;
            mark(token);
            ++count;
        }
    };
    // Takes the edge `byte` from the entry's node to `child` of `in`. Where every digit 1-9 leads to one
    // state that keeps digits, the cut trie holds all nine edges' pieces under one: the first such edge
    // of a node, marked in `runTaken`, stands for the others.
    const auto follow = [&](const Entry& entry, const Trie& in, const Caches::ByteSet& accepted, std::uint8_t byte,
                            std::int32_t child, bool& runTaken) {
        if (!entry.thinking && ((accepted[byte >> 6] >> (byte & 63)) & 1) == 0) return;
        Entry next{
            child,      entry.state,    entry.matched, entry.thinking,
            entry.trie, Caches::walked, entry.runSeen, entry.onWhitespace && PLOVENFlashVocabulary::isWhitespace(byte)};
        if (entry.thinking) {
            const std::size_t matched = thinkingStep(entry.matched, byte);
            next.thinking = matched < endThinking.size();
            next.matched = next.thinking ? static_cast<std::uint8_t>(matched) : 0;
        } else {
            const bool runDigit = PLOVENFlashVocabulary::isRunDigit(byte);
            const bool cutRun = runDigit && (entry.trie == Caches::digitRuns ||
                                             (cuts && entry.trie == Caches::walked && !entry.runSeen));
            const std::int32_t run = cutRun ? caches.runStep(*grammar_, entry.state) : Caches::refused;
            if (run != Caches::refused) {
                if (runTaken) return;
                runTaken = true;
                next.state = run;
                if (entry.trie == Caches::walked) {
                    next.cut = Caches::digitRuns;
                    __builtin_prefetch(&shortcuts[static_cast<std::size_t>(child)]);
                }
            } else if (cutRun && entry.trie == Caches::digitRuns) {
                // The cut key's '1' may stand for digits that this state reads differently.
                readEach(in, child);
                return;
            } else {
                next.state = caches.next(*grammar_, entry.state, byte);
                if (next.state == Caches::refused) return;
                next.runSeen = entry.runSeen || runDigit;
                if (cuts && entry.trie == Caches::walked && byte == '"') {
                    next.cut = Caches::quotedStrings;
                    __builtin_prefetch(&shortcuts[static_cast<std::size_t>(child)]);
                }
            }
        }
        const std::uint64_t stateBytes = caches.stateBytes(next.state);
        const std::uint64_t newTotal = total + stateBytes;
        if (newTotal > walkStateBudgetBytes) flashError::fail("schema_state_complexity_exceeded");
        if (newTotal > guarded + decoderGuardStepBytes) {
            PLOVENFlashResourceGuard::require(stateBytes, *environment_);
            guarded = newTotal;
        }
        __builtin_prefetch(&in.nodes()[static_cast<std::size_t>(child)]);
        __builtin_prefetch(&in.subtreeBytes()[static_cast<std::size_t>(child)]);
        stack.push_back(next);
        total = newTotal;
    };
    const auto& runs = vocabulary_->whitespaceRuns();
    const auto& exits = vocabulary_->whitespaceExits();
    const auto& runTokens = vocabulary_->whitespaceRunTokens();
    const auto& exitsByByte = vocabulary_->whitespaceExitsByByte();
    const auto& exitBegins = vocabulary_->whitespaceExitByteBegins();
    while (!stack.empty()) {
        Entry entry = stack.back();
        stack.pop_back();
        // A large vocabulary's trie lies far outside the caches: the next entries' records were asked
        // for when they were pushed; their children and tokens are asked for now, while this one is settled.
        for (std::size_t ahead = 1; ahead <= std::min<std::size_t>(prefetchedEntries, stack.size()); ++ahead) {
            const Entry& upcoming = stack[stack.size() - ahead];
            const Trie& holder = *tries[upcoming.trie];
            const auto& record = holder.nodes()[static_cast<std::size_t>(upcoming.node)];
            __builtin_prefetch(&holder.bytes()[record.firstChild]);
            __builtin_prefetch(&holder.nodes()[record.firstChild]);
            __builtin_prefetch(&holder.subtreeTokens()[record.tokenBegin]);
        }
        total -= caches.stateBytes(entry.state);
        if (++taken % entriesPerCheck == 0) {
            environment_->checkCancellation();
            PLOVENFlashResourceGuard::require(decoderGuardStepBytes, *environment_);
        }
        // Between JSON tokens whitespace keeps the state: every whitespace path below the node is read
        // alike, so its pieces are allowed and only the edges that leave the whitespace are taken, from
        // the vocabulary's list of them instead of one whitespace node at a time.
        if (entry.onWhitespace && caches.keepsWhitespace(*grammar_, entry.state)) {
            const std::size_t first = vocabulary_->whitespaceRun(entry.node);
            const std::size_t end = runs[first].end;
            for (std::uint32_t i = runs[first].tokenBegin; i < runs[end].tokenBegin; ++i) mark(runTokens[i]);
            count += runs[end].tokenBegin - runs[first].tokenBegin;
            const Caches::ByteSet accepted = caches.acceptedBytes(entry.state);
            if (first != 0) {
                for (std::size_t run = first; run < end; ++run) {
                    bool runTaken = false;
                    for (std::uint32_t i = runs[run].exitBegin; i < runs[run + 1].exitBegin; ++i) {
                        follow(entry, trie, accepted, exits[i].byte, exits[i].child, runTaken);
                    }
                }
                continue;
            }
            // From the root every run's exits count: those of the bytes the state takes, each run's digits
            // once where one digit stands for all nine.
            const bool digitRuns = caches.runStep(*grammar_, entry.state) != Caches::refused;
            for (std::size_t word = 0; word < accepted.size(); ++word) {
                for (std::uint64_t bits = accepted[word]; bits != 0; bits &= bits - 1) {
                    const auto byte =
                        static_cast<std::uint8_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                    if (digitRuns && PLOVENFlashVocabulary::isRunDigit(byte)) continue;
                    for (std::uint32_t i = exitBegins[byte]; i < exitBegins[byte + 1U]; ++i) {
                        bool runTaken = false;
                        follow(entry, trie, accepted, byte, exitsByByte[i].child, runTaken);
                    }
                }
            }
            if (digitRuns) {
                for (const auto& exit : vocabulary_->whitespaceRunDigitExits()) {
                    bool runTaken = false;
                    follow(entry, trie, accepted, exit.byte, exit.child, runTaken);
                }
            }
            continue;
        }
        // A number reads every further digit and a string every further plain ASCII byte without
        // changing: past the run that begins here the cut trie's shorter keys decide for all its pieces.
        // A digit entry was pushed only where that holds, once for all nine digits.
        if (entry.cut != Caches::walked) {
            const std::int32_t to = shortcuts[static_cast<std::size_t>(entry.node)];
            if (to >= 0 && (entry.cut == Caches::digitRuns || caches.keepsPlainASCII(*grammar_, entry.state))) {
                entry.node = to;
                entry.trie = entry.cut;
            }
        }
        const Trie& in = *tries[entry.trie];
        const auto& node = in.nodes()[static_cast<std::size_t>(entry.node)];
        const auto& tokens = in.subtreeTokens();
        // Inside a string most subtrees hold only bytes that keep the state: every token in them is
        // allowed, exactly as the walk below would find one node at a time.
        if (!entry.thinking && node.tokenEnd - node.tokenBegin >= bulkMinimumTokens &&
            caches.loops(*grammar_, entry.state, in.subtreeBytes()[static_cast<std::size_t>(entry.node)])) {
            for (std::uint32_t i = node.tokenBegin; i < node.tokenEnd; ++i) mark(tokens[i]);
            count += node.tokenEnd - node.tokenBegin;
            continue;
        }
        const std::uint32_t ownEnd = in.ownTokenEnd(node);
        for (std::uint32_t i = node.tokenBegin; i < ownEnd; ++i) mark(tokens[i]);
        count += ownEnd - node.tokenBegin;
        // Most edges carry a byte that the state refuses outright; its bitmap settles them without a step.
        // A copy: the steps may add states and move the table.
        const Caches::ByteSet accepted = caches.acceptedBytes(entry.state);
        bool runTaken = false;
        const std::uint8_t* edgeBytes = in.bytes().data() + node.firstChild;
        for (std::uint32_t edge = 0; edge < node.childCount; ++edge) {
            follow(entry, in, accepted, edgeBytes[edge], static_cast<std::int32_t>(node.firstChild + edge), runTaken);
        }
    }
}

PLOVENFlashConstrainedDecoder::TokenList PLOVENFlashConstrainedDecoder::allowedTokenIDs() const {
    Caches& caches = *caches_;
    const std::lock_guard hold(caches.lock);
    caches.use(*environment_);
    if (thinking_) {
        if (const auto& cached = caches.thinking[thinkingSuffix_.size()]) return cached;
    }
    environment_->checkCancellation();
    PLOVENFlashResourceGuard::require(decoderGuardStepBytes, *environment_);
    caches.trim();
    const std::int32_t root = caches.intern(state_);
    if (!thinking_) {
        if (const auto found = caches.lists.find(root); found != caches.lists.end()) return found->second;
    }

    // Membership by id, read out in ascending order at the end; no id can be listed twice. The words are
    // kept between calls, so that a walk writes into memory it already has; only those that the last walk
    // marked hold bits, also when it stopped part way, and only they are cleared.
    std::vector<std::uint64_t>& members = caches.members;
    std::vector<std::uint64_t>& occupied = caches.occupied;
    const std::size_t words = (vocabulary_->pieces().size() + 63) / 64;
    if (members.size() != words) {
        members.assign(words, 0);
        occupied.assign((words + 63) / 64, 0);
    }
    for (std::size_t group = 0; group < occupied.size(); ++group) {
        for (std::uint64_t marked = occupied[group]; marked != 0; marked &= marked - 1) {
            members[group * 64 + static_cast<std::size_t>(std::countr_zero(marked))] = 0;
        }
        occupied[group] = 0;
    }
    std::size_t count = 0;
    // In a string whose every plain character keeps the state, the plain pieces are allowed wherever
    // the string stands; only the other pieces' tails, which leave it or escape, depend on the rest.
    // The plain pieces come as the vocabulary's ready list, copied in runs around the few others that
    // the walk marks, instead of one bit at a time.
    const bool plainString = !thinking_ && caches.keepsPlainString(*grammar_, root);
    const std::span<const std::int32_t> plain =
        plainString ? std::span<const std::int32_t>(vocabulary_->plainStringPieceIDs()) : std::span<const std::int32_t>();
    walk(plainString ? vocabulary_->stringTails() : vocabulary_->trie(), root, members, count);

    std::vector<std::int32_t> eos;
    if (!thinking_ && PLOVENFlashJSONGrammar::accepting(state_)) {
        for (const std::int64_t id : vocabulary_->eosIDs()) eos.push_back(static_cast<std::int32_t>(id));
    }
    if (count == 0 && plain.empty() && eos.empty()) flashError::fail("structured_output_no_valid_token");
    auto list = std::make_shared<std::vector<std::int32_t>>();
    if (plain.empty()) {
        // Most marked words hold one or two ids: both are written at once, the second kept only when
        // there is one, so that the loop does not branch on how many a word holds. One slot of slack.
        list->resize(count + 1);
        std::int32_t* out = list->data();
        for (std::size_t group = 0; group < occupied.size(); ++group) {
            for (std::uint64_t words = occupied[group]; words != 0; words &= words - 1) {
                const std::size_t word = group * 64 + static_cast<std::size_t>(std::countr_zero(words));
                const auto base = static_cast<std::int32_t>(word * 64);
                const std::uint64_t bits = members[word];
                const std::uint64_t rest = bits & (bits - 1);
                out[0] = base + std::countr_zero(bits);
                out[1] = base + std::countr_zero(rest);
                out += 1 + static_cast<std::ptrdiff_t>(rest != 0);
                for (std::uint64_t more = rest & (rest - 1); more != 0; more &= more - 1) {
                    *out++ = base + std::countr_zero(more);
                }
            }
        }
        list->resize(static_cast<std::size_t>(out - list->data()));
        list->reserve(list->size() + eos.size());
    } else {
        list->reserve(plain.size() + count + eos.size());
        std::size_t from = 0;
        for (std::size_t group = 0; group < occupied.size(); ++group) {
            for (std::uint64_t words = occupied[group]; words != 0; words &= words - 1) {
                const std::size_t word = group * 64 + static_cast<std::size_t>(std::countr_zero(words));
                for (std::uint64_t bits = members[word]; bits != 0; bits &= bits - 1) {
                    const std::size_t id = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                    const std::size_t upTo = vocabulary_->plainStringPiecesBefore(id);
                    list->insert(list->end(), plain.begin() + static_cast<std::ptrdiff_t>(from),
                                 plain.begin() + static_cast<std::ptrdiff_t>(upTo));
                    from = upTo;
                    list->push_back(static_cast<std::int32_t>(id));
                }
            }
        }
        list->insert(list->end(), plain.begin() + static_cast<std::ptrdiff_t>(from), plain.end());
    }
    list->insert(list->end(), eos.begin(), eos.end());
    if (!eos.empty()) {
        // End ids may lie inside the id range or past it.
        std::inplace_merge(list->begin(), list->end() - static_cast<std::ptrdiff_t>(eos.size()), list->end());
    }
    TokenList finished = std::move(list);
    if (thinking_) {
        caches.thinking[thinkingSuffix_.size()] = finished;
    } else {
        caches.storeList(root, finished);
    }
    return finished;
}

void PLOVENFlashConstrainedDecoder::observe(std::int32_t token) {
    if (vocabulary_->eosIDs().contains(token)) {
        if (thinking_ || !PLOVENFlashJSONGrammar::accepting(state_)) flashError::fail("structured_output_incomplete");
        return;
    }
    const auto& pieces = vocabulary_->pieces();
    if (token < 0 || static_cast<std::size_t>(token) >= pieces.size() || !pieces[static_cast<std::size_t>(token)]) {
        flashError::fail("structured_output_token_unavailable");
    }
    for (const std::uint8_t byte : *pieces[static_cast<std::size_t>(token)]) {
        if (thinking_) {
            const std::size_t matched = thinkingStep(thinkingSuffix_.size(), byte);
            thinking_ = matched < endThinking.size();
            thinkingSuffix_.assign(endThinking.begin(), endThinking.begin() + static_cast<std::ptrdiff_t>(thinking_ ? matched : 0));
            continue;
        }
        auto advanced = grammar_->advance(state_, byte, environment_->cancellation);
        if (!advanced) flashError::fail("structured_output_token_invalid");
        state_ = std::move(*advanced);
    }
}

}  // namespace ploven
