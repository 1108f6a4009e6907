#include "Libraries/LM/KVCacheSimple.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Copy.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <stdexcept>

namespace lm {

namespace {

// Copies `source` into the view `destination` of a buffer only this cache writes.
void writeKVInto(const Array& source, Array destination) {
    tensor::kernels::copyInto(tensor::defaultStream().threadPool(), source, destination);
}

// [B, KV, capacity, D] with room for `needed` tokens, rounded up to whole steps, holding the first `offset`
// tokens of `held`.
Array grownKVBuffer(const std::optional<Array>& held, int offset, const Array& incoming, int needed) {
    const std::int64_t capacity = (needed + KVCacheSimple::step - 1) / KVCacheSimple::step * KVCacheSimple::step;
    Array buffer = Array::empty({incoming.dim(0), incoming.dim(1), capacity, incoming.dim(3)}, incoming.dtype());
    if (held && offset > 0) {
        writeKVInto(tensor::sliceAxis(*held, 2, 0, offset), tensor::sliceAxis(buffer, 2, 0, offset));
    }
    return buffer;
}

} // namespace

std::pair<Array, Array> KVCacheSimple::update(const Array& keys, const Array& values) {
    if (keys.ndim() != 4 || values.ndim() != 4 || keys.dim(2) != values.dim(2) || keys.dim(0) != values.dim(0) ||
        keys.dim(1) != values.dim(1)) {
        throw std::invalid_argument("KVCacheSimple.update: keys and values must be [B, KV, L, D] of one length, "
                                    "not " + tensor::shapeText(keys.shape()) + " and " +
                                    tensor::shapeText(values.shape()) + ".");
    }
    const int count = static_cast<int>(keys.dim(2));
    const int end = offset_ + count;
    // New tokens are written in place behind the offset, so appending copies nothing already held. Positions
    // below the offset are never written again, so every array handed out keeps its values: the buffers are
    // replaced when full, after a trim, when they came from outside (setState, copy), or when the incoming
    // layout differs.
    const bool fits = keys_ && ownsBuffers_ && end <= keys_->dim(2) && keys_->dtype() == keys.dtype() &&
                      values_->dtype() == values.dtype() && keys_->dim(0) == keys.dim(0) &&
                      keys_->dim(1) == keys.dim(1) && keys_->dim(3) == keys.dim(3) && values_->dim(3) == values.dim(3);
    if (!fits) {
        keys_ = grownKVBuffer(keys_, offset_, keys, end);
        values_ = grownKVBuffer(values_, offset_, values, end);
        ownsBuffers_ = true;
    }
    writeKVInto(keys, tensor::sliceAxis(*keys_, 2, offset_, end));
    writeKVInto(values, tensor::sliceAxis(*values_, 2, offset_, end));
    offset_ = end;
    return {tensor::sliceAxis(*keys_, 2, 0, offset_), tensor::sliceAxis(*values_, 2, 0, offset_)};
}

std::vector<Array> KVCacheSimple::state() const {
    if (!keys_ || offset_ == 0) {
        return {};
    }
    return {tensor::sliceAxis(*keys_, 2, 0, offset_), tensor::sliceAxis(*values_, 2, 0, offset_)};
}

void KVCacheSimple::setState(std::vector<Array> state) {
    if (state.empty()) {
        keys_.reset();
        values_.reset();
        offset_ = 0;
        ownsBuffers_ = false;
        return;
    }
    if (state.size() != 2 || state[0].ndim() != 4 || state[1].ndim() != 4 || state[0].dim(2) != state[1].dim(2)) {
        throw std::invalid_argument("KVCacheSimple state must be keys and values [B, KV, N, D] of one length.");
    }
    keys_ = std::move(state[0]);
    values_ = std::move(state[1]);
    offset_ = static_cast<int>(keys_->dim(2));
    ownsBuffers_ = false;
}

int KVCacheSimple::trim(int n) {
    const int count = std::clamp(n, 0, offset_);
    offset_ -= count;
    // Arrays handed out before may still read the dropped positions: the next update writes elsewhere.
    if (count > 0) {
        ownsBuffers_ = false;
    }
    return count;
}

std::unique_ptr<KVCache> KVCacheSimple::copy() const {
    // The copy shares the held arrays and replaces them on its first update, as this cache would after
    // setState: neither then writes into what the other reads.
    auto result = std::make_unique<KVCacheSimple>();
    result->setState(state());
    return result;
}

} // namespace lm
