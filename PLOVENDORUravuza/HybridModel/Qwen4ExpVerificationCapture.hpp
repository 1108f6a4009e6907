#pragma once

// Records of the per-layer cache slots a forward pass fills, so that each slot's content after any
// token of the call can be checked: slot 0 the gated delta network's convolution window, 1 its
// recurrent state, 2 the per-layer embedding's convolution window, 3 the n-gram token window. The
// blocks that own a slot record it when given a sink. No lock: record and read on one thread at a time.

#include "Libraries/Tensor/Array.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <variant>

namespace ploven {

class Qwen4ExpVerificationCapture {
public:
    // The slot after a token is the `length` positions of `source` (along axis 1) that end at it.
    struct Window {
        tensor::Array source;
        std::int64_t length = 0;
    };
    // `source` holds the state after every token, along axis 1.
    struct StateAtIndex {
        tensor::Array source;
    };
    using Entry = std::variant<Window, StateAtIndex>;

    // Stores the entry under the layer and slot, replacing the one there.
    void record(std::int64_t layerIndex, std::int64_t slot, Entry entry);
    // Layer index → slot → entry.
    const std::map<std::int64_t, std::map<std::int64_t, Entry>>& entries() const { return entries_; }

private:
    std::map<std::int64_t, std::map<std::int64_t, Entry>> entries_;
};

// A capture bound to one layer.
struct Qwen4ExpVerificationSink {
    std::int64_t layerIndex = 0;
    std::shared_ptr<Qwen4ExpVerificationCapture> capture;

    void record(std::int64_t slot, Qwen4ExpVerificationCapture::Entry entry) const {
        capture->record(layerIndex, slot, std::move(entry));
    }
};

}  // namespace ploven
