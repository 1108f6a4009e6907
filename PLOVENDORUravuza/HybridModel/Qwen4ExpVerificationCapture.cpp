/*
 * Stores entries in nested maps; a layer's map appears with its first record.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpVerificationCapture.hpp"

namespace ploven {

void Qwen4ExpVerificationCapture::record(std::int64_t layerIndex, std::int64_t slot, Entry entry) {
    entries_[layerIndex].insert_or_assign(slot, std::move(entry));
}

}  // namespace ploven
