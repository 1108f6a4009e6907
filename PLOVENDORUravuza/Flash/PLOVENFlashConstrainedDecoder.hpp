#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct PLOVENFlashRequest;

// Keeps one generation's output inside a JSON grammar: before each sampling step it lists the
// tokens whose bytes the grammar can take next, and it advances the grammar by the token sampled.
// Thinking text is free (any token with a piece, no end id) until the bytes "</think>" appear;
// only what follows them is held to the grammar.
//
// A value type: copies share the vocabulary, the compiled grammar and the caches of finished
// lists; each has its own parse state. Decoders made through one `SchemaCache` share a schema's
// caches across requests; each list is worked out under that schema's lock.
class PLOVENFlashConstrainedDecoder {
    class Caches;

public:
    struct Constraint {
        bool needed = false;
        // Absent with `needed`: any JSON object.
        std::optional<PLOVENFlashJSON> schema;
    };

    using TokenList = std::shared_ptr<const std::vector<std::int32_t>>;

    // The compiled grammars and list caches of the schemas used last, so that a schema's later
    // requests start from what its earlier ones found. Held by the executor; concurrent generations
    // may use it.
    class SchemaCache {
    public:
        static constexpr std::size_t capacity = 8;

    private:
        friend class PLOVENFlashConstrainedDecoder;
        struct Entry {
            std::string schemaJSON;
            std::shared_ptr<const PLOVENFlashVocabulary> vocabulary;
            std::shared_ptr<const PLOVENFlashJSONGrammar> grammar;
            std::shared_ptr<Caches> caches;
        };
        std::mutex lock_;
        // The last used first.
        std::list<Entry> entries_;
    };

    static constexpr std::array<std::uint8_t, 8> endThinking{'<', '/', 't', 'h', 'i', 'n', 'k', '>'};
    // Walk entries' estimated state bytes past this are "schema_state_complexity_exceeded".
    static constexpr std::uint64_t walkStateBudgetBytes = 67108864;

    // Whether the request's output must be constrained and by which schema: its response format,
    // or the tool envelope when a selected tool is strict. A response format beside a strict
    // tool is "conflicting_output_constraints"; envelope errors pass unchanged.
    static Constraint schema(const PLOVENFlashRequest& request, const PLOVENFlashAllocationHook& beforeAllocation = {});

    // A decoder for the request's constraint, or nothing when none applies. Grammar compilation
    // and the walks consult the resource guard and the cancellation of `environment`, which must
    // outlive the decoder and its copies. With a cache, a schema met before keeps its grammar and
    // caches.
    static std::optional<PLOVENFlashConstrainedDecoder> make(
        const PLOVENFlashRequest& request, std::shared_ptr<const PLOVENFlashVocabulary> vocabulary,
        const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system(),
        SchemaCache* cache = nullptr);

    // The allowed ids, ascending and never empty. Leaves the parse state alone; may fill the
    // shared caches. The list stays valid as long as the caller holds it.
    TokenList allowedTokenIDs() const;
    // Advances by the sampled token. After a failure the decoder is abandoned: it may already
    // have taken the token's first bytes.
    void observe(std::int32_t token);

    bool thinking() const { return thinking_; }
    // The tail of the thinking bytes that could begin "</think>".
    const std::vector<std::uint8_t>& thinkingSuffix() const { return thinkingSuffix_; }
    const PLOVENFlashJSONGrammar& grammar() const { return *grammar_; }
    const PLOVENFlashJSONGrammar::State& state() const { return state_; }
    const PLOVENFlashVocabulary& vocabulary() const { return *vocabulary_; }

    // The length of the "</think>" prefix after one more thinking byte; 8 when it is complete.
    static std::size_t thinkingStep(std::size_t matched, std::uint8_t byte);

private:
    // Marks in `members` the ids of `trie` whose bytes the grammar takes from the state `root` (or the
    // thinking text from the current position), adding them to `count`.
    void walk(const PLOVENFlashVocabulary::Trie& trie, std::int32_t root, std::vector<std::uint64_t>& members,
              std::size_t& count) const;

    PLOVENFlashConstrainedDecoder(std::shared_ptr<const PLOVENFlashVocabulary> vocabulary,
                                  std::shared_ptr<const PLOVENFlashJSONGrammar> grammar,
                                  std::shared_ptr<Caches> caches, bool thinking,
                                  const PLOVENFlashHostEnvironment& environment);

    std::shared_ptr<const PLOVENFlashVocabulary> vocabulary_;
    std::shared_ptr<const PLOVENFlashJSONGrammar> grammar_;
    PLOVENFlashJSONGrammar::State state_;
    bool thinking_ = false;
    std::vector<std::uint8_t> thinkingSuffix_;
    std::shared_ptr<Caches> caches_;
    const PLOVENFlashHostEnvironment* environment_;
};

}  // namespace ploven
