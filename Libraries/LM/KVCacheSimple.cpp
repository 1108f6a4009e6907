#include "Libraries/LM/KVCacheSimple.hpp"

#include <algorithm>
#include <stdexcept>

namespace lm {

void requireKeysAndValues(const Array& keys, const Array& values, const char* cache) {
    if (keys.ndim() != 4 || values.ndim() != 4 || keys.dim(0) != values.dim(0) || keys.dim(1) != values.dim(1) ||
        keys.dim(2) != values.dim(2)) {
        throw std::invalid_argument(std::string(cache) + ".update: keys and values must be [B, KV, L, D] of one "
                                    "length, not " + tensor::shapeText(keys.shape()) + " and " +
                                    tensor::shapeText(values.shape()) + ".");
    }
}

std::pair<Array, Array> KVCacheSimple::update(const Array& keys, const Array& values) {
    requireKeysAndValues(keys, values, "KVCacheSimple");
    Array allKeys = keys_.write(keys, offset_);
    Array allValues = values_.write(values, offset_);
    offset_ += static_cast<int>(keys.dim(2));
    return {std::move(allKeys), std::move(allValues)};
}

std::pair<Array, Array> KVCacheSimple::extend(const tensor::Shape& keyShape, const tensor::Shape& valueShape,
                                              tensor::Dtype dtype) {
    if (keyShape.size() != 4 || valueShape.size() != 4 || keyShape[0] != valueShape[0] ||
        keyShape[1] != valueShape[1] || keyShape[2] != valueShape[2]) {
        throw std::invalid_argument("KVCacheSimple.extend: keys and values must be [B, KV, L, D] of one length, not " +
                                    tensor::shapeText(keyShape) + " and " + tensor::shapeText(valueShape) + ".");
    }
    Array allKeys = keys_.extend(keyShape, dtype, offset_);
    Array allValues = values_.extend(valueShape, dtype, offset_);
    offset_ += static_cast<int>(keyShape[2]);
    return {std::move(allKeys), std::move(allValues)};
}

std::vector<Array> KVCacheSimple::state() const {
    if (offset_ == 0) {
        return {};
    }
    return {*keys_.held(offset_), *values_.held(offset_)};
}

void KVCacheSimple::setState(std::vector<Array> state) {
    if (state.empty()) {
        keys_.adopt(std::nullopt);
        values_.adopt(std::nullopt);
        offset_ = 0;
        return;
    }
    if (state.size() != 2 || state[0].ndim() != 4 || state[1].ndim() != 4 || state[0].dim(2) != state[1].dim(2)) {
        throw std::invalid_argument("KVCacheSimple state must be keys and values [B, KV, N, D] of one length.");
    }
    offset_ = static_cast<int>(state[0].dim(2));
    keys_.adopt(std::move(state[0]));
    values_.adopt(std::move(state[1]));
}

int KVCacheSimple::trim(int n) {
    const int count = std::clamp(n, 0, offset_);
    offset_ -= count;
    // Arrays handed out before may still read the dropped positions.
    if (count > 0) {
        keys_.release();
        values_.release();
    }
    return count;
}

std::unique_ptr<KVCache> KVCacheSimple::copy() const {
    // The copy adopts the held arrays and writes its own buffers from its first update on.
    auto result = std::make_unique<KVCacheSimple>();
    result->setState(state());
    return result;
}

} // namespace lm
