/*
 * Turns a word into token ids by byte pair encoding. The constructor checks the JSON and builds
 * the lookup tables: tokens by text, id and code point, and merges by pair of ids. tokenize asks
 * the word cache first; on a miss mergeWord splits the word into starting symbols and joins
 * neighbours, lowest rank first, until no known pair is left. Its working memory belongs to the
 * thread and is shared by all models used there, so each model carries a serial number that tells
 * whose merge answers are held.
 */
#include "Libraries/Tokenizers/BPEModel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

namespace {

// Starts at 1 because a new thread's recentOwner is 0, which must match no model.
std::atomic<std::uint64_t> nextSerial{1};

// An element of a doubly linked list kept in a vector: `previous` and `next` are indexes, -1 at
// the ends. Merged symbols are marked dead instead of erased, so indexes stay valid.
struct Symbol {
    int id;
    int previous;
    int next;
    bool alive;
};

// A merge waiting to be applied: its rank above the position of its left symbol, so that the
// lowest key is the lowest rank, leftmost first.
using Candidate = std::uint64_t;
// Rank 2 at position 5 gives 0x200000005, which sorts before rank 3 at position 0, 0x300000000.
Candidate candidate(int rank, int position) { return static_cast<std::uint64_t>(rank) << 32 | static_cast<std::uint32_t>(position); }

// Working memory of merging, one per thread and reused by every word, so that merging allocates
// nothing in the steady state.
struct MergeScratch {
    std::vector<Symbol> symbols;
    std::vector<Candidate> queue;
    std::string affixed;
    // The latest merge-table answers, direct-mapped: a merge table is many times larger than the
    // processor's caches, while text asks for the same pairs again and again.
    static constexpr int recentBits = 12;
    struct Recent {
        std::uint64_t key;
        int rank;
        int id;
    };
    std::uint64_t recentOwner = 0;
    std::array<Recent, std::size_t{1} << recentBits> recent;

    // Takes the top 12 bits of the product, so the index is always below 4096. Keys that share a
    // slot replace each other, hence the comparison of the stored key in findMerge.
    Recent& recentSlot(std::uint64_t key) { return recent[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - recentBits))]; }
};

MergeScratch& mergeScratch() {
    thread_local MergeScratch scratch;
    return scratch;
}

}  // namespace

BPEModel::BPEModel(const Json& json) : serial_(nextSerial++) {
    const std::string where = "the BPE model";
    const Json& vocab = requiredField(json, "vocab", where);
    if (!vocab.is_object() || vocab.empty()) throw TokenizerError("the BPE model's \"vocab\" must be a non-empty object");
    vocabulary_.reserve(vocab.size());
    for (const auto& [token, id] : vocab.items()) {
        // The upper bound leaves room for vocabularySize(), which adds one to the largest id.
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX - 1) {
            throw TokenizerError("the BPE model's vocabulary has an invalid id for \"" + token + "\"");
        }
        int value = id.get<int>();
        vocabulary_.emplace(token, value);
        largestID_ = std::max(largestID_, value);
    }
    // With three entries numbered 0, 1 and 1000 the table gets min(1001, 3) = 3 slots, and id 1000
    // goes to sparseTokens_. One huge id thus cannot force a huge table.
    tokens_.resize(std::min(static_cast<std::size_t>(largestID_) + 1, vocabulary_.size()));
    for (const auto& [token, id] : vocabulary_) {
        if (static_cast<std::size_t>(id) < tokens_.size()) tokens_[static_cast<std::size_t>(id)] = token;
        else sparseTokens_[id] = token;
        char32_t codePoint = 0;
        // Accepts a token only if its first code point spans all of it and is valid; longer tokens
        // can arise only through merges or whole-word and affixed lookups.
        if (!token.empty() && nextCodePoint(token, 0, codePoint) == token.size() && codePoint != invalidCodePoint) {
            if (codePoint < basicPlaneIDs_.size()) basicPlaneIDs_[codePoint] = id;
            else otherCodePointIDs_.insert(codePoint, id);
        }
    }

    // A missing, null or zero dropout is accepted, as it changes nothing.
    if (json.contains("dropout") && !json.at("dropout").is_null() &&
        !(json.at("dropout").is_number() && json.at("dropout").get<double>() == 0.0)) {
        throw TokenizerError("BPE dropout is not supported: encoding must be deterministic");
    }
    // A missing field and an explicit null both give an empty string, which the code below treats
    // as "not set".
    auto optionalText = [&](const char* key) -> std::string {
        if (!json.contains(key) || json.at(key).is_null()) return {};
        return requiredText(json, key, where);
    };
    continuingSubwordPrefix_ = optionalText("continuing_subword_prefix");
    endOfWordSuffix_ = optionalText("end_of_word_suffix");
    fuseUnknown_ = optionalFlag(json, "fuse_unk", false, where);
    byteFallback_ = optionalFlag(json, "byte_fallback", false, where);
    ignoreMerges_ = optionalFlag(json, "ignore_merges", false, where);
    std::string unknown = optionalText("unk_token");
    if (!unknown.empty()) {
        auto found = vocabulary_.find(unknown);
        if (found == vocabulary_.end()) throw TokenizerError("the BPE model's unk_token \"" + unknown + "\" is not in its vocabulary");
        unknownID_ = found->second;
    }
    byteIDs_.fill(-1);
    if (byteFallback_) {
        for (int b = 0; b < 256; ++b) {
            char name[8];
            // Byte 10 is looked up as "<0x0A>": six characters and the terminator, which fit the
            // buffer. Bytes without such a token keep -1.
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            if (auto found = vocabulary_.find(std::string_view(name)); found != vocabulary_.end()) byteIDs_[static_cast<std::size_t>(b)] = found->second;
        }
    }

    const Json& merges = requiredField(json, "merges", where);
    if (!merges.is_array()) throw TokenizerError("the BPE model's \"merges\" must be a list");
    merges_.reserve(merges.size());
    mergedIDs_.reserve(merges.size());
    const std::size_t prefixLength = continuingSubwordPrefix_.size();
    int rank = 0;
    // A merge is either a string with exactly one space, such as "a b", or a list of two strings,
    // whose tokens may themselves contain spaces. Its place in the list is its rank.
    for (const auto& merge : merges) {
        std::string left, right;
        if (merge.is_string()) {
            const auto& text = merge.get_ref<const std::string&>();
            auto space = text.find(' ');
            if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
                throw TokenizerError("the BPE model has a malformed merge \"" + text + "\"");
            }
            left = text.substr(0, space);
            right = text.substr(space + 1);
        } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
            left = merge[0].get<std::string>();
            right = merge[1].get<std::string>();
        } else {
            throw TokenizerError("the BPE model has a malformed merge at position " + std::to_string(rank));
        }
        auto leftID = vocabulary_.find(left), rightID = vocabulary_.find(right);
        if (leftID == vocabulary_.end() || rightID == vocabulary_.end()) {
            throw TokenizerError("the BPE model has a merge of tokens outside its vocabulary: \"" + left + "\" \"" + right + "\"");
        }
        // Only the right side loses its prefix, because it no longer starts a piece. With the
        // prefix "##", "un" and "##able" give "unable", while "##a" and "##b" give "##ab".
        std::string merged = left + (prefixLength > 0 && right.starts_with(continuingSubwordPrefix_) ? right.substr(prefixLength) : right);
        auto mergedID = vocabulary_.find(merged);
        if (mergedID == vocabulary_.end()) throw TokenizerError("the BPE model has a merge whose result \"" + merged + "\" is not in its vocabulary");
        merges_.insert(pairKey(leftID->second, rightID->second), Merge{rank, mergedID->second});
        // Exactly one entry per merge, so that the index stays equal to the rank.
        mergedIDs_.push_back(mergedID->second);
        ++rank;
    }
}

std::optional<int> BPEModel::tokenToID(std::string_view token) const {
    auto found = vocabulary_.find(token);
    if (found == vocabulary_.end()) return std::nullopt;
    return found->second;
}

const std::string* BPEModel::idToToken(int id) const {
    if (id < 0) return nullptr;
    if (static_cast<std::size_t>(id) >= tokens_.size()) {
        auto found = sparseTokens_.find(id);
        return found == sparseTokens_.end() ? nullptr : &found->second;
    }
    const std::string& token = tokens_[static_cast<std::size_t>(id)];
    // Gaps in the numbering leave their slot as an empty string; the lookup tells such a gap from
    // a token that really has this id.
    if (token.empty() && tokenToID("") != id) return nullptr;
    return &token;
}

void BPEModel::tokenize(std::string_view word, std::vector<int>& ids) const {
    if (word.empty() || cache_.find(word, ids)) return;
    // `ids` may already hold earlier words, so only the part appended from here on is stored for
    // this word.
    const std::size_t first = ids.size();
    tokenizeUncached(word, ids);
    cache_.insert(word, std::span<const int>(ids).subspan(first));
}

void BPEModel::tokenizeUncached(std::string_view word, std::vector<int>& ids) const {
    // With ignoreMerges_ a word found whole in the vocabulary is emitted as it is; any other word
    // is still merged.
    if (ignoreMerges_) {
        if (auto found = vocabulary_.find(word); found != vocabulary_.end()) {
            ids.push_back(found->second);
            return;
        }
    }
    mergeWord(word, ids);
}

// Runs in three stages: build the list of starting symbols, queue each adjacent pair that merges,
// then apply merges from the lowest key upwards. Appends to `ids` and leaves what it already
// holds.
void BPEModel::mergeWord(std::string_view word, std::vector<int>& ids) const {
    MergeScratch& scratch = mergeScratch();
    auto& symbols = scratch.symbols;
    auto& queue = scratch.queue;
    symbols.clear();
    queue.clear();
    // Another model may have used this thread last, and its answers would be wrong here. The fill
    // also matters on first use: a zeroed slot would pass for an answer to the pair (0, 0).
    if (scratch.recentOwner != serial_) {
        scratch.recent.fill({IntegerMap<Merge>::emptyKey, -1, 0});
        scratch.recentOwner = serial_;
    }
    auto findMerge = [&](int left, int right) -> Merge {
        const std::uint64_t key = pairKey(left, right);
        MergeScratch::Recent& entry = scratch.recentSlot(key);
        if (entry.key != key) {
            const Merge* merge = merges_.find(key);
            // Failed lookups are remembered too, as rank -1, so pairs that do not merge also skip
            // the large table.
            entry = {key, merge ? merge->rank : -1, merge ? merge->id : 0};
        }
        return {entry.rank, entry.id};
    };

    auto push = [&](int id) {
        int index = static_cast<int>(symbols.size());
        symbols.push_back({id, index - 1, index + 1, true});
    };
    const bool hasAffixes = !continuingSubwordPrefix_.empty() || !endOfWordSuffix_.empty();
    for (std::size_t at = 0; at < word.size();) {
        char32_t codePoint = 0;
        const std::size_t length = nextCodePoint(word, at, codePoint);
        const std::string_view point = word.substr(at, length);
        const bool isFirst = at == 0;
        at += length;
        const bool isLast = at == word.size();
        const int* id = nullptr;
        int affixedID = 0;
        // With the prefix "##" and the suffix "</w>", "abc" is looked up as "a", "##b" and
        // "##c</w>". If an affixed form is missing, the bare character is not tried; the fallbacks
        // below take over.
        if (hasAffixes && ((!isFirst && !continuingSubwordPrefix_.empty()) || (isLast && !endOfWordSuffix_.empty()))) {
            std::string& affixed = scratch.affixed;
            affixed.assign(isFirst ? std::string() : continuingSubwordPrefix_);
            affixed.append(point);
            if (isLast) affixed += endOfWordSuffix_;
            if (auto found = vocabulary_.find(affixed); found != vocabulary_.end()) {
                affixedID = found->second;
                id = &affixedID;
            }
        } else if (codePoint != invalidCodePoint) {
            id = codePointID(codePoint);
        }
        if (id != nullptr) {
            push(*id);
            continue;
        }
        if (byteFallback_) {
            // All bytes of the character or none: "é" is C3 A9 in UTF-8 and needs both "<0xC3>"
            // and "<0xA9>", otherwise it counts as unknown.
            bool all = std::all_of(point.begin(), point.end(), [&](char b) { return byteIDs_[static_cast<unsigned char>(b)] >= 0; });
            if (all) {
                for (char b : point) push(byteIDs_[static_cast<unsigned char>(b)]);
                continue;
            }
        }
        if (!unknownID_) continue;  // as the reference does: a character without a token is dropped
        // A run of unknown characters yields a single unknown token.
        if (fuseUnknown_ && !symbols.empty() && symbols.back().id == *unknownID_) continue;
        push(*unknownID_);
    }
    if (symbols.empty()) return;
    // push gave every symbol a successor index; the last one has none.
    symbols.back().next = -1;

    auto idAt = [&](int position) { return symbols[static_cast<std::size_t>(position)].id; };
    // Queues the pair that starts at `left`, if there is one and it merges. Either end of the list
    // may be passed, as -1 is ignored.
    auto consider = [&](int left) {
        if (left < 0) return;
        int right = symbols[static_cast<std::size_t>(left)].next;
        if (right < 0) return;
        if (Merge merge = findMerge(idAt(left), idAt(right)); merge.rank >= 0) {
            queue.push_back(candidate(merge.rank, left));
            std::push_heap(queue.begin(), queue.end(), std::greater<>{});
        }
    };
    const int count = static_cast<int>(symbols.size());
    // The first candidates are only collected here and ordered once by make_heap, which is cheaper
    // than a heap push for each.
    for (int i = 0; i + 1 < count; ++i) {
        if (Merge merge = findMerge(idAt(i), idAt(i + 1)); merge.rank >= 0) queue.push_back(candidate(merge.rank, i));
    }
    std::make_heap(queue.begin(), queue.end(), std::greater<>{});

    // Entries made outdated by a merge stay queued and are skipped when popped. Take "abc" with
    // merges "b c" (rank 0), "a b" (1) and "a bc" (2). Rank 0 makes "bc" and queues "a bc"; the
    // entry for "a b" then finds the pair "a", "bc", whose rank and result differ, and is dropped;
    // rank 2 makes "abc".
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), std::greater<>{});
        const Candidate top = queue.back();
        queue.pop_back();
        const auto rank = static_cast<int>(top >> 32);
        const auto position = static_cast<int>(static_cast<std::uint32_t>(top));
        // These references stay valid because the loop adds to the queue but never to symbols.
        Symbol& left = symbols[static_cast<std::size_t>(position)];
        if (!left.alive || left.next < 0) continue;
        Symbol& right = symbols[static_cast<std::size_t>(left.next)];
        // A candidate applies while its pair still merges to its token: by the same merge, or by
        // another that makes the same token.
        const Merge merge = findMerge(left.id, right.id);
        if (merge.rank < 0 || (merge.rank != rank && merge.id != mergedIDs_[static_cast<std::size_t>(rank)])) continue;
        // The left symbol takes the merged id and keeps its position, so order in the vector
        // remains order in the text. The right one is unlinked and marked dead.
        left.id = merge.id;
        right.alive = false;
        left.next = right.next;
        if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].previous = position;
        // Only the two pairs that include the merged symbol have changed, so only these need new
        // candidates.
        consider(left.previous);
        consider(position);
    }
    for (const auto& symbol : symbols) {
        if (symbol.alive) ids.push_back(symbol.id);
    }
}

}  // namespace tokenizers
