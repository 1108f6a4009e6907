/*
 * Holds a bounded run of keys and values and builds the attention mask that fits it. update first
 * tries appendInPlace, which takes a single token by growing or sliding the run inside its buffer;
 * what that declines is joined to the held tokens and cut back by retained. offset_ counts the
 * tokens taken in, less trimmed ones, and its lead over held_ tells makeMask that tokens were
 * dropped. makeMask belongs before the matching update, since it reads offset_ as the position of
 * the first new token.
 */
#include "Libraries/LM/RotatingKVCache.hpp"

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/StepBuffer.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <stdexcept>

namespace lm {

RotatingKVCache::RotatingKVCache(int maxSize, int keep) : maxSize_(maxSize), keep_(keep) {
    // keep < maxSize leaves at least one slot for the newest token.
    if (maxSize < 1 || keep < 0 || keep >= maxSize) {
        throw std::invalid_argument("RotatingKVCache needs maxSize ≥ 1 and 0 ≤ keep < maxSize, not " +
                                    std::to_string(maxSize) + " and " + std::to_string(keep) + ".");
    }
}

Array RotatingKVCache::retained(const Array& all) const {
    const std::int64_t count = all.dim(2);
    if (count <= maxSize_) {
        return all;
    }
    // With maxSize 8, keep 2 and 11 tokens, this takes tokens 5 to 10, and tokens 0 and 1 are
    // joined in front below.
    const Array newest = tensor::sliceAxis(all, 2, count - (maxSize_ - keep_), count);
    if (keep_ == 0) {
        return tensor::contiguous(newest);
    }
    return tensor::concatenate({tensor::sliceAxis(all, 2, 0, keep_), newest}, 2);
}

namespace {

// Slices share the storage of their source, so a count of 1 means that no array handed out and no
// copied cache would see a write.
bool readByNoOtherArray(const Array& buffer) { return buffer.storage().use_count() == 1; }

} // namespace

Array RotatingKVCache::heldRun(const Array& buffer) const { return tensor::sliceAxis(buffer, 2, begin_, begin_ + held_); }

bool RotatingKVCache::appendInPlace(const Array& keys, const Array& values) {
    // held_ == 0 is tested before the layouts because keys_ and values_ may be unset then. A
    // refusal changes nothing, so update can go on with its general path.
    if (keys.dim(2) != 1 || held_ == 0 || !sameLayoutBesidesTokens(*keys_, keys.shape(), keys.dtype()) ||
        !sameLayoutBesidesTokens(*values_, values.shape(), values.dtype())) {
        return false;
    }
    const bool full = held_ == maxSize_;
    // Room after the run for this many tokens between copies of the whole run.
    const int room = std::min<int>(KVCacheSimple::step, maxSize_);
    const std::int64_t end = begin_ + held_ + 1;
    if (!owned_ || end > keys_->dim(2) || !readByNoOtherArray(*keys_) || !readByNoOtherArray(*values_)) {
        const int wanted = (held_ + 1 + KVCacheSimple::step - 1) / KVCacheSimple::step * KVCacheSimple::step;
        // A filling buffer grows in whole steps: with a step of 4 and 5 held, (5 + 1 + 3) / 4 · 4
        // = 8 slots. At maxSize 8 it gets 8 + 4 = 12, which lets a full run slide 4 times before
        // the next copy.
        const std::int64_t slots = full || wanted >= maxSize_ ? maxSize_ + room : wanted;
        for (std::optional<Array>* buffer : {&keys_, &values_}) {
            tensor::Shape shape = (*buffer)->shape();
            shape[2] = slots;
            Array fresh = Array::empty(shape, (*buffer)->dtype());
            writeTokens(heldRun(**buffer), fresh, 0);
            *buffer = std::move(fresh);
        }
        // Reset only after both buffers are copied, because heldRun reads the old begin_ for each.
        begin_ = 0;
        owned_ = true;
    }
    for (std::optional<Array>* buffer : {&keys_, &values_}) {
        // With maxSize 4, keep 1 and a run A b c d in slots 0 to 3, A is copied over b in slot 1
        // and the new e goes to slot 4. The run then starts at slot 1 and reads A c d e.
        if (full && keep_ > 0) {
            // The keep tokens move onto the oldest other token, which drops out. Where they are moved from and to
            // overlap, so they are copied out first.
            const Array keepTokens = tensor::sliceAxis(**buffer, 2, begin_, begin_ + keep_);
            Array moved = Array::empty(keepTokens.shape(), keepTokens.dtype());
            writeTokens(keepTokens, moved, 0);
            writeTokens(moved, **buffer, begin_ + 1);
        }
        writeTokens(buffer == &keys_ ? keys : values, **buffer, begin_ + held_);
    }
    // A full run slides by one slot at constant length; otherwise it grows by one.
    if (full) {
        ++begin_;
    } else {
        ++held_;
    }
    return true;
}

std::pair<Array, Array> RotatingKVCache::update(const Array& keys, const Array& values) {
    requireKeysAndValues(keys, values, "RotatingKVCache");
    if (appendInPlace(keys, values)) {
        ++offset_;
        return {heldRun(*keys_), heldRun(*values_)};
    }
    const Array allKeys = held_ > 0 ? tensor::concatenate({heldRun(*keys_), keys}, 2) : keys;
    const Array allValues = held_ > 0 ? tensor::concatenate({heldRun(*values_), values}, 2) : values;
    offset_ += static_cast<int>(keys.dim(2));
    keys_ = retained(allKeys);
    values_ = retained(allValues);
    begin_ = 0;
    held_ = static_cast<int>(keys_->dim(2));
    // May be what is handed out below or the caller's own keys.
    owned_ = false;
    // Several new tokens get the uncut arrays, because the earlier ones may still attend to tokens
    // that the later ones push out. With 8 held at maxSize 8 and 3 new, 11 are returned and 8 are
    // kept.
    if (keys.dim(2) == 1) {
        return {*keys_, *values_};
    }
    return {allKeys, allValues};
}

AttentionMask RotatingKVCache::makeMask(int n, std::optional<int> windowSize, bool returnArray) const {
    if (n == 1 && !returnArray) {
        return {};
    }
    if (offset_ + n <= maxSize_ && (!windowSize || *windowSize >= n)) {
        return KVCache::makeMask(n, windowSize, returnArray);
    }
    // Positions of the keys update will return: the held ones, then the n new ones.
    const int held = heldCount();
    std::vector<int> positions;
    for (int i = 0; i < held; ++i) {
        // With maxSize 8, keep 2 and offset 20, the held positions are 0, 1 and 14 to 19.
        positions.push_back(i < keep_ && offset_ > held ? i : offset_ - held + i);
    }
    if (n == 1) {
        // Update returns the retained keys only.
        positions.push_back(offset_);
        if (static_cast<int>(positions.size()) > maxSize_) {
            // Removes the oldest token after the keep ones, the same one update drops: 14 in the
            // case above.
            positions.erase(positions.begin() + keep_);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            positions.push_back(offset_ + i);
        }
    }
    const int window = std::min(maxSize_, windowSize.value_or(maxSize_));
    std::vector<bool> visible;
    for (int query = 0; query < n; ++query) {
        const int p = offset_ + query;
        for (const int q : positions) {
            // A query sees itself, the window − 1 positions before it and the keep tokens at any
            // distance, but nothing later than itself.
            visible.push_back(q <= p && (q < keep_ || p - q < window));
        }
    }
    // std::vector<bool> packs its values into bits, so they are spread to one byte each before the
    // array is built.
    std::vector<std::uint8_t> bytes(visible.begin(), visible.end());
    return AttentionMask(tensor::astype(Array(bytes, {n, std::int64_t(positions.size())}), tensor::Dtype::bool_));
}

std::vector<Array> RotatingKVCache::state() const {
    if (held_ == 0) {
        return {};
    }
    return {heldRun(*keys_), heldRun(*values_)};
}

void RotatingKVCache::setState(std::vector<Array> state) {
    begin_ = 0;
    owned_ = false;
    if (state.empty()) {
        keys_.reset();
        values_.reset();
        held_ = 0;
        offset_ = 0;
        return;
    }
    if (state.size() != 2 || state[0].ndim() != 4 || state[1].ndim() != 4 || state[0].dim(2) != state[1].dim(2) ||
        state[0].dim(2) > maxSize_) {
        throw std::invalid_argument("RotatingKVCache state must be keys and values [B, KV, N, D] of one length of "
                                    "at most maxSize.");
    }
    // A larger offset already set by setMetaState survives, so dropped tokens still count towards
    // positions. Otherwise the offset becomes the number of tokens given.
    offset_ = std::max(offset_, static_cast<int>(state[0].dim(2)));
    // Read before state[0] is moved from below.
    held_ = static_cast<int>(state[0].dim(2));
    keys_ = std::move(state[0]);
    values_ = std::move(state[1]);
}

std::vector<std::string> RotatingKVCache::metaState() const {
    return {std::to_string(keep_), std::to_string(maxSize_), std::to_string(offset_)};
}

void RotatingKVCache::setMetaState(const std::vector<std::string>& metaState) {
    if (metaState.size() != 3) {
        throw std::invalid_argument("RotatingKVCache meta state must be keep, maxSize and offset.");
    }
    // Parsed and checked in a local array first, so that input refused here leaves the members as
    // they were.
    int values[3];
    try {
        for (int i = 0; i < 3; ++i) {
            values[i] = std::stoi(metaState[std::size_t(i)]);
        }
    } catch (const std::exception&) {
        throw std::invalid_argument("RotatingKVCache meta state holds a value that is not a number.");
    }
    if (values[1] < 1 || values[0] < 0 || values[0] >= values[1] || values[2] < heldCount()) {
        throw std::invalid_argument("RotatingKVCache meta state is out of range.");
    }
    keep_ = values[0];
    maxSize_ = values[1];
    offset_ = values[2];
}

int RotatingKVCache::trim(int n) {
    // Once offset_ reaches maxSize_, nothing is trimmed and the caller is told 0.
    if (!isTrimmable()) {
        return 0;
    }
    const int count = std::clamp(n, 0, offset_);
    offset_ -= count;
    // Nothing was dropped yet, so the held tokens are the first offset ones; arrays handed out before that
    // still read the trimmed slots keep the buffers from being written.
    held_ = std::min(held_, offset_);
    return count;
}

std::unique_ptr<KVCache> RotatingKVCache::copy() const {
    auto result = std::make_unique<RotatingKVCache>(maxSize_, keep_);
    // Both hold the same buffers; while both do, the next token of either goes to a fresh one.
    result->keys_ = keys_;
    result->values_ = values_;
    result->begin_ = begin_;
    result->held_ = held_;
    // owned_ is not carried over and stays false, so the copy moves to its own buffer on its next
    // single token even if the original is gone by then.
    result->offset_ = offset_;
    return result;
}

} // namespace lm
