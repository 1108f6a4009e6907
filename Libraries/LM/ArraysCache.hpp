#pragma once

// A cache of a fixed number of array slots for recurrent layers (convolution and state-space states, linear
// attention state): each forward pass reads and replaces whole slots. There are no keys and values, nothing to
// trim, and the mask comes from the attention layers' caches.

#include "Libraries/LM/KVCache.hpp"

namespace lm {

class ArraysCache : public KVCache {
public:
    explicit ArraysCache(int slotCount);

    int slotCount() const { return static_cast<int>(slots_.size()); }
    // Throws std::out_of_range for a slot outside 0 … slotCount − 1.
    const std::optional<Array>& operator[](int slot) const;
    void set(int slot, std::optional<Array> value);

    // Recurrent layers count the tokens they consumed themselves through advance.
    int offset() const override { return offset_; }
    void advance(int tokens) { offset_ += tokens; }
    // Refused: recurrent layers keep no keys and values.
    std::pair<Array, Array> update(const Array& keys, const Array& values) override;

    // The set slots in order; metaState says which slots they are.
    std::vector<Array> state() const override;
    void setState(std::vector<Array> state) override;
    // The slot count, then "1" or "0" per slot (set or empty), then the offset: caches whose descriptions
    // are equal have the same layout.
    std::vector<std::string> metaState() const override;
    void setMetaState(const std::vector<std::string>& metaState) override;
    std::unique_ptr<KVCache> copy() const override;

private:
    std::vector<std::optional<Array>> slots_;
    int offset_ = 0;
};

// The state of a state-space (Mamba) layer: slot 0 the convolution state, slot 1 the SSM state.
class MambaCache : public ArraysCache {
public:
    MambaCache() : ArraysCache(2) {}
    const std::optional<Array>& convolutionState() const { return (*this)[0]; }
    const std::optional<Array>& ssmState() const { return (*this)[1]; }
    std::unique_ptr<KVCache> copy() const override;
};

} // namespace lm
