#pragma once

// Counter-based random numbers (Threefry-2x32): a key is a uint32 array of shape [2]; the same key always
// gives the same draws. Without a key, draws take a fresh key from the global generator, which seed() resets.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace tensor::random {

Array key(std::uint64_t seed);
void seed(std::uint64_t value);
// `count` new keys, shape [count, 2].
Array split(const Array& key, int count = 2, StreamOrDevice stream = {});
// Raw 32-bit words of the given shape.
Array bits(const Shape& shape, const std::optional<Array>& key = std::nullopt, StreamOrDevice stream = {});
// Uniform in [low, high).
Array uniform(const Shape& shape, double low = 0, double high = 1, Dtype dtype = Dtype::float32,
              const std::optional<Array>& key = std::nullopt, StreamOrDevice stream = {});
Array normal(const Shape& shape, double mean = 0, double standardDeviation = 1, Dtype dtype = Dtype::float32,
             const std::optional<Array>& key = std::nullopt, StreamOrDevice stream = {});
// One draw per slice along the axis from the distribution softmax(logits); uint32 positions.
Array categorical(const Array& logits, int axis = -1, const std::optional<Array>& key = std::nullopt, StreamOrDevice stream = {});
// The position categorical() draws with `key` from a one-dimensional row whose entries outside `positions` are
// -infinity, computed on those entries alone: logits[i] is the row's entry at positions[i], and the positions
// ascend. Its cost follows the number of positions, not the row's length.
std::int64_t categoricalAmong(std::span<const float> logits, std::span<const std::int64_t> positions, const Array& key);
// The position categorical() draws with `key` from the row (x - shift) / divisor (in single precision, as two
// element-wise ops give it): categoricalAmong over every position, without a list of them or of their noise.
std::int64_t categoricalOfRow(std::span<const float> x, float shift, float divisor, const Array& key);

} // namespace tensor::random
