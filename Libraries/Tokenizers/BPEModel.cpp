#include "Libraries/Tokenizers/BPEModel.hpp"

#include <algorithm>
#include <cstdio>
#include <queue>

#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

namespace {

constexpr std::size_t maximumCachedWordBytes = 64;
constexpr std::size_t maximumCacheEntries = 100'000;

}  // namespace

BPEModel::BPEModel(const Json& json) {
    const std::string where = "the BPE model";
    const Json& vocab = requiredField(json, "vocab", where);
    if (!vocab.is_object() || vocab.empty()) throw TokenizerError("the BPE model's \"vocab\" must be a non-empty object");
    int largest = -1;
    vocabulary_.reserve(vocab.size());
    for (const auto& [token, id] : vocab.items()) {
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX - 1) {
            throw TokenizerError("the BPE model's vocabulary has an invalid id for \"" + token + "\"");
        }
        int value = id.get<int>();
        vocabulary_.emplace(token, value);
        largest = std::max(largest, value);
    }
    tokens_.resize(static_cast<std::size_t>(largest) + 1);
    for (const auto& [token, id] : vocabulary_) tokens_[static_cast<std::size_t>(id)] = token;

    if (json.contains("dropout") && !json.at("dropout").is_null() &&
        !(json.at("dropout").is_number() && json.at("dropout").get<double>() == 0.0)) {
        throw TokenizerError("BPE dropout is not supported: encoding must be deterministic");
    }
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
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            if (auto found = vocabulary_.find(std::string_view(name)); found != vocabulary_.end()) byteIDs_[static_cast<std::size_t>(b)] = found->second;
        }
    }

    const Json& merges = requiredField(json, "merges", where);
    if (!merges.is_array()) throw TokenizerError("the BPE model's \"merges\" must be a list");
    merges_.reserve(merges.size());
    const std::size_t prefixLength = continuingSubwordPrefix_.size();
    int rank = 0;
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
        std::string merged = left + (prefixLength > 0 && right.starts_with(continuingSubwordPrefix_) ? right.substr(prefixLength) : right);
        auto mergedID = vocabulary_.find(merged);
        if (mergedID == vocabulary_.end()) throw TokenizerError("the BPE model has a merge whose result \"" + merged + "\" is not in its vocabulary");
        merges_.emplace(pairKey(leftID->second, rightID->second), Merge{rank, mergedID->second});
        ++rank;
    }
}

std::optional<int> BPEModel::tokenToID(std::string_view token) const {
    auto found = vocabulary_.find(token);
    if (found == vocabulary_.end()) return std::nullopt;
    return found->second;
}

const std::string* BPEModel::idToToken(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size()) return nullptr;
    const std::string& token = tokens_[static_cast<std::size_t>(id)];
    if (token.empty() && tokenToID("") != id) return nullptr;
    return &token;
}

void BPEModel::tokenize(std::string_view word, std::vector<int>& ids) const {
    if (word.empty()) return;
    if (ignoreMerges_) {
        if (auto found = vocabulary_.find(word); found != vocabulary_.end()) {
            ids.push_back(found->second);
            return;
        }
    }
    const bool cacheable = word.size() <= maximumCachedWordBytes;
    if (cacheable) {
        std::lock_guard lock(cacheMutex_);
        if (auto found = cache_.find(word); found != cache_.end()) {
            ids.insert(ids.end(), found->second.begin(), found->second.end());
            return;
        }
    }
    std::vector<int> wordIDs;
    mergeWord(word, wordIDs);
    if (cacheable) {
        std::lock_guard lock(cacheMutex_);
        if (cache_.size() >= maximumCacheEntries) cache_.clear();
        cache_.emplace(std::string(word), wordIDs);
    }
    ids.insert(ids.end(), wordIDs.begin(), wordIDs.end());
}

void BPEModel::mergeWord(std::string_view word, std::vector<int>& ids) const {
    struct Symbol {
        int id;
        int previous;
        int next;
        bool alive;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    auto points = splitCodePoints(word);
    std::string scratch;
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::string_view piece = points[i];
        const bool affixed = (i > 0 && !continuingSubwordPrefix_.empty()) || (i + 1 == points.size() && !endOfWordSuffix_.empty());
        if (affixed) {
            scratch.assign(i > 0 ? continuingSubwordPrefix_ : std::string());
            scratch.append(piece);
            if (i + 1 == points.size()) scratch += endOfWordSuffix_;
            piece = scratch;
        }
        auto push = [&](int id) {
            int index = static_cast<int>(symbols.size());
            symbols.push_back({id, index - 1, -1, true});
        };
        if (auto found = vocabulary_.find(piece); found != vocabulary_.end()) {
            push(found->second);
            continue;
        }
        if (byteFallback_) {
            bool all = std::all_of(points[i].begin(), points[i].end(), [&](char b) { return byteIDs_[static_cast<unsigned char>(b)] >= 0; });
            if (all) {
                for (char b : points[i]) push(byteIDs_[static_cast<unsigned char>(b)]);
                continue;
            }
        }
        if (!unknownID_) continue;  // as the reference does: a character without a token is dropped
        if (fuseUnknown_ && !symbols.empty() && symbols.back().id == *unknownID_) continue;
        push(*unknownID_);
    }
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) symbols[i].next = static_cast<int>(i + 1);

    struct Candidate {
        int rank;
        int position;
        int id;
        bool operator>(const Candidate& other) const {
            return rank != other.rank ? rank > other.rank : position > other.position;
        }
    };
    std::vector<Candidate> storage;
    storage.reserve(symbols.size());
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue(std::greater<>{}, std::move(storage));
    auto consider = [&](int left) {
        if (left < 0) return;
        int right = symbols[static_cast<std::size_t>(left)].next;
        if (right < 0) return;
        auto found = merges_.find(pairKey(symbols[static_cast<std::size_t>(left)].id, symbols[static_cast<std::size_t>(right)].id));
        if (found != merges_.end()) queue.push({found->second.rank, left, found->second.id});
    };
    for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);

    while (!queue.empty()) {
        Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[static_cast<std::size_t>(top.position)];
        if (!left.alive || left.next < 0) continue;
        Symbol& right = symbols[static_cast<std::size_t>(left.next)];
        auto found = merges_.find(pairKey(left.id, right.id));
        if (found == merges_.end() || found->second.id != top.id) continue;
        left.id = top.id;
        right.alive = false;
        left.next = right.next;
        if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].previous = top.position;
        consider(left.previous);
        consider(top.position);
    }
    for (const auto& symbol : symbols) {
        if (symbol.alive) ids.push_back(symbol.id);
    }
}

}  // namespace tokenizers
