#pragma once

// One cache array that grows along its token axis (axis 2) in whole steps, written in place behind the
// offset. Positions below the offset are never written again, so every array handed out keeps its values:
// a fresh buffer is taken when the old one is full, after a trim, when it came from outside, or when the
// incoming layout differs. Not thread-safe; owned by one cache.

#include "Libraries/Tensor/Array.hpp"

#include <cstdint>
#include <optional>

namespace lm {

// Copies `source` [B, H, L, ...] into token positions [first, first + L) of `buffer`.
void writeTokens(const tensor::Array& source, const tensor::Array& buffer, std::int64_t first);
// Whether `a` has `dtype` and `shape` on every axis but the token axis.
bool sameLayoutBesidesTokens(const tensor::Array& a, const tensor::Shape& shape, tensor::Dtype dtype);

class StepBuffer {
public:
    static constexpr int step = 256;

    // Writes incoming [B, H, L, ...] at token positions [offset, offset + L); returns positions [0, offset + L).
    tensor::Array write(const tensor::Array& incoming, int offset);
    // Room for L tokens of `shape` [B, H, L, ...] and `dtype` at positions [offset, offset + L), which the caller
    // writes through the returned view of positions [0, offset + L) before anything reads them.
    tensor::Array extend(const tensor::Shape& shape, tensor::Dtype dtype, int offset);
    // Positions [0, count); nothing when empty.
    std::optional<tensor::Array> held(int count) const;
    // Holds `outside` as it is (never written into); nothing clears.
    void adopt(std::optional<tensor::Array> outside);
    // The next write goes to a fresh buffer (after the offset moved back).
    void release() { owned_ = false; }
    const std::optional<tensor::Array>& array() const { return buffer_; }

private:
    std::optional<tensor::Array> buffer_;
    bool owned_ = false;
};

} // namespace lm
