/*
 * Quantises each new block of keys and values, appends it to step buffers, and computes attention
 * directly on the packed arrays. New tokens come in through updateQuantized, which packs both
 * sides with the same group size, bits and mode, writes them at offset_ and then moves offset_ on;
 * update calls it and unpacks the result. offset_ is the number of tokens held along axis 2, and
 * state cuts the buffers to it. The mode decides whether biases exist, so when modes differ,
 * setMetaState has to come before setState.
 */
#include "Libraries/LM/QuantizedKVCache.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace lm {

QuantizedKVCache::QuantizedKVCache(int groupSize, int bits, tensor::QuantizationMode mode)
    : groupSize_(groupSize), bits_(bits), mode_(mode) {}

QuantizedKVCache::QuantizedKVCache(const KVCacheSimple& plain, int groupSize, int bits, tensor::QuantizationMode mode)
    : QuantizedKVCache(groupSize, bits, mode) {
    const std::vector<Array> held = plain.state();
    // The plain cache's arrays go in as one block, so offset_ ends up as their token count; an
    // empty cache leaves it at 0.
    if (!held.empty()) {
        updateQuantized(held[0], held[1]);
    }
}

tensor::QuantizedArrays QuantizedKVCache::write(Buffers& buffers, const tensor::QuantizedArrays& incoming,
                                                int offset) {
    tensor::QuantizedArrays all{buffers.weight.write(incoming.weight, offset),
                                buffers.scales.write(incoming.scales, offset), std::nullopt};
    if (incoming.biases) {
        all.biases = buffers.biases.write(*incoming.biases, offset);
    }
    return all;
}

std::optional<tensor::QuantizedArrays> QuantizedKVCache::held(const Buffers& buffers, int count, bool withBiases) {
    // Returning here also guards the dereferences below, which need an array to be there.
    if (count == 0 || !buffers.weight.array()) {
        return std::nullopt;
    }
    tensor::QuantizedArrays arrays{*buffers.weight.held(count), *buffers.scales.held(count), std::nullopt};
    if (withBiases) {
        arrays.biases = *buffers.biases.held(count);
    }
    return arrays;
}

std::pair<tensor::QuantizedArrays, tensor::QuantizedArrays> QuantizedKVCache::updateQuantized(const Array& keys,
                                                                                              const Array& values) {
    requireKeysAndValues(keys, values, "QuantizedKVCache");
    const tensor::QuantizedArrays newKeys = tensor::quantize(keys, groupSize_, bits_, mode_);
    const tensor::QuantizedArrays newValues = tensor::quantize(values, groupSize_, bits_, mode_);
    // Both sides are written at the same old offset_, which advances only afterwards. With 7
    // tokens held and 3 new ones, keys and values both go to positions 7 to 9 and offset_ becomes
    // 10.
    auto result = std::make_pair(write(keys_, newKeys, offset_), write(values_, newValues, offset_));
    offset_ += static_cast<int>(keys.dim(2));
    return result;
}

std::pair<Array, Array> QuantizedKVCache::update(const Array& keys, const Array& values) {
    const auto [allKeys, allValues] = updateQuantized(keys, values);
    // Unpacks all held tokens on each call, not just the new ones, so the cost grows with the
    // context.
    const auto restore = [&](const tensor::QuantizedArrays& q) {
        return tensor::dequantize(q.weight, q.scales, q.biases, groupSize_, bits_, mode_, keys.dtype());
    };
    return {restore(allKeys), restore(allValues)};
}

std::vector<Array> QuantizedKVCache::state() const {
    std::vector<Array> arrays;
    for (const Buffers* buffers : {&keys_, &values_}) {
        if (const auto q = held(*buffers, offset_, hasBiases())) {
            arrays.push_back(q->weight);
            arrays.push_back(q->scales);
            if (q->biases) {
                arrays.push_back(*q->biases);
            }
        }
    }
    return arrays;
}

void QuantizedKVCache::setState(std::vector<Array> state) {
    // That makes 6 arrays in affine mode and 4 otherwise, judged by mode_ as it is now. An empty
    // vector is accepted too and resets the cache.
    const std::size_t perSide = hasBiases() ? 3 : 2;
    if (!state.empty() && state.size() != 2 * perSide) {
        throw std::invalid_argument("QuantizedKVCache state must hold " + std::to_string(2 * perSide) +
                                    " arrays in this mode, not " + std::to_string(state.size()) + ".");
    }
    // Runs on across both sides, so arrays are taken in the order state() lists them. A buffer
    // that is not present gets nullopt and uses up no array.
    std::size_t next = 0;
    for (Buffers* buffers : {&keys_, &values_}) {
        const auto take = [&](StepBuffer& buffer, bool present) {
            buffer.adopt(present && !state.empty() ? std::optional<Array>(state[next++]) : std::nullopt);
        };
        take(buffers->weight, true);
        take(buffers->scales, true);
        take(buffers->biases, hasBiases());
    }
    // Packing shrinks the last axis only, so axis 2 of the key weight is still the token count.
    // The arrays were copied out of state, not moved, so state[0] can still be read.
    offset_ = state.empty() ? 0 : static_cast<int>(state[0].dim(2));
}

std::vector<std::string> QuantizedKVCache::metaState() const {
    return {std::to_string(groupSize_), std::to_string(bits_), std::string(tensor::quantizationModeName(mode_))};
}

void QuantizedKVCache::setMetaState(const std::vector<std::string>& metaState) {
    // The size is tested first so that metaState[2] exists when it is read.
    const auto mode = metaState.size() == 3 ? tensor::quantizationModeFromName(metaState[2]) : std::nullopt;
    if (!mode) {
        throw std::invalid_argument("QuantizedKVCache meta state must be group size, bits and a mode name.");
    }
    try {
        groupSize_ = std::stoi(metaState[0]);
        bits_ = std::stoi(metaState[1]);
    } catch (const std::exception&) {
        throw std::invalid_argument("QuantizedKVCache meta state holds a group size or bits that is not a number.");
    }
    mode_ = *mode;
}

int QuantizedKVCache::trim(int n) {
    // A negative n trims nothing and a large one trims everything: with 10 tokens held, trim(15)
    // returns 10.
    const int count = std::clamp(n, 0, offset_);
    offset_ -= count;
    if (count > 0) {
        for (Buffers* buffers : {&keys_, &values_}) {
            buffers->weight.release();
            buffers->scales.release();
            buffers->biases.release();
        }
    }
    return count;
}

std::unique_ptr<KVCache> QuantizedKVCache::copy() const {
    // The mode has to be in place before setState, which checks the array count against it and
    // derives offset_ from the arrays.
    auto result = std::make_unique<QuantizedKVCache>(groupSize_, bits_, mode_);
    result->setState(state());
    return result;
}

Array quantizedScaledDotProductAttention(const Array& queries, const tensor::QuantizedArrays& keys,
                                         const tensor::QuantizedArrays& values, float scale,
                                         const AttentionMask& mask, int groupSize, int bits,
                                         tensor::QuantizationMode mode) {
    const std::int64_t batch = queries.dim(0), heads = queries.dim(1), length = queries.dim(2);
    const std::int64_t kvHeads = keys.weight.dim(1), keyCount = keys.weight.dim(2);
    // kvHeads == 0 is tested before the remainder, which would otherwise divide by zero.
    if (queries.ndim() != 4 || keys.weight.ndim() != 4 || kvHeads == 0 || heads % kvHeads != 0) {
        throw std::invalid_argument("quantizedScaledDotProductAttention: queries [B, H, L, D] need keys of "
                                    "[B, KV, N, D] with H a multiple of KV.");
    }
    // Query heads of one key head become rows of one product: [B, KV, H / KV · L, D].
    const Array grouped = tensor::reshape(tensor::multiply(queries, Array(scale)),
                                          {batch, kvHeads, heads / kvHeads * length, queries.dim(3)});
    Array scores = tensor::quantizedMatmul(grouped, keys.weight, keys.scales, keys.biases, true, groupSize, bits, mode);
    // float32 is needed because the floor below, about −1.7e38, would overflow to −∞ in float16.
    scores = tensor::reshape(tensor::astype(scores, tensor::Dtype::float32), {batch, heads, length, keyCount});
    std::optional<Array> visible = mask.array();
    if (mask.isCausal()) {
        // Keys beyond the L newest are earlier context: 5 queries on 12 keys give an offset of 7.
        visible = causalMask(int(length), int(keyCount - length));
    }
    // A finite floor rather than −∞, so that a query that sees nothing gets an even spread instead of NaN.
    const Array hidden(std::numeric_limits<float>::lowest() / 2);
    if (visible && visible->dtype() == tensor::Dtype::bool_) {
        scores = tensor::where(*visible, scores, hidden);
    } else if (visible) {
        scores = tensor::add(scores, tensor::astype(*visible, tensor::Dtype::float32));
    }
    Array weights = tensor::softmax(scores, -1);
    // Grouped by key head again, so that each block of weights multiplies its own value head.
    weights = tensor::reshape(tensor::astype(weights, queries.dtype()),
                              {batch, kvHeads, heads / kvHeads * length, keyCount});
    const Array out =
        tensor::quantizedMatmul(weights, values.weight, values.scales, values.biases, false, groupSize, bits, mode);
    // The width comes from out because Dv may differ from D.
    return tensor::reshape(out, {batch, heads, length, out.dim(3)});
}

} // namespace lm
