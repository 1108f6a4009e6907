#include "Libraries/LM/RotatingKVCache.hpp"

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <stdexcept>

namespace lm {

RotatingKVCache::RotatingKVCache(int maxSize, int keep) : maxSize_(maxSize), keep_(keep) {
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
    const Array newest = tensor::sliceAxis(all, 2, count - (maxSize_ - keep_), count);
    if (keep_ == 0) {
        return tensor::contiguous(newest);
    }
    return tensor::concatenate({tensor::sliceAxis(all, 2, 0, keep_), newest}, 2);
}

std::pair<Array, Array> RotatingKVCache::update(const Array& keys, const Array& values) {
    requireKeysAndValues(keys, values, "RotatingKVCache");
    const Array allKeys = keys_ ? tensor::concatenate({*keys_, keys}, 2) : keys;
    const Array allValues = values_ ? tensor::concatenate({*values_, values}, 2) : values;
    offset_ += static_cast<int>(keys.dim(2));
    keys_ = retained(allKeys);
    values_ = retained(allValues);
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
        positions.push_back(i < keep_ && offset_ > held ? i : offset_ - held + i);
    }
    if (n == 1) {
        // Update returns the retained keys only.
        positions.push_back(offset_);
        if (static_cast<int>(positions.size()) > maxSize_) {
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
            visible.push_back(q <= p && (q < keep_ || p - q < window));
        }
    }
    std::vector<std::uint8_t> bytes(visible.begin(), visible.end());
    return AttentionMask(tensor::astype(Array(bytes, {n, std::int64_t(positions.size())}), tensor::Dtype::bool_));
}

std::vector<Array> RotatingKVCache::state() const {
    if (!keys_) {
        return {};
    }
    return {*keys_, *values_};
}

void RotatingKVCache::setState(std::vector<Array> state) {
    if (state.empty()) {
        keys_.reset();
        values_.reset();
        offset_ = 0;
        return;
    }
    if (state.size() != 2 || state[0].ndim() != 4 || state[1].ndim() != 4 || state[0].dim(2) != state[1].dim(2) ||
        state[0].dim(2) > maxSize_) {
        throw std::invalid_argument("RotatingKVCache state must be keys and values [B, KV, N, D] of one length of "
                                    "at most maxSize.");
    }
    offset_ = std::max(offset_, static_cast<int>(state[0].dim(2)));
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
    if (!isTrimmable()) {
        return 0;
    }
    const int count = std::clamp(n, 0, offset_);
    offset_ -= count;
    if (count > 0 && keys_) {
        keys_ = tensor::sliceAxis(*keys_, 2, 0, offset_);
        values_ = tensor::sliceAxis(*values_, 2, 0, offset_);
    }
    return count;
}

std::unique_ptr<KVCache> RotatingKVCache::copy() const {
    auto result = std::make_unique<RotatingKVCache>(maxSize_, keep_);
    result->keys_ = keys_;
    result->values_ = values_;
    result->offset_ = offset_;
    return result;
}

} // namespace lm
