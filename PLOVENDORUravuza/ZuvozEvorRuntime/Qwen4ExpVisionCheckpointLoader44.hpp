#pragma once

// Builds the vision encoder from an installed hybrid model folder: admits only the one vision tower the
// system supports, reads the tower's tensors shard by shard past the file cache, maps checkpoint names to
// encoder parameter paths (re-laying the standard checkpoint's flat patch kernel channels-last) and installs
// them with full verification. Keeps no state; runs on the caller's thread.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionEncoder44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorSafetyHooks44.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace ploven {

// The sizes of the one admitted tower; `pinned` holds the real checkpoints' values, and tests admit the
// small towers they write.
struct Qwen4ExpVisionTowerRules44 {
    std::int64_t hiddenSize = 1152;
    std::int64_t depth = 27;
    // 2048 for the standard checkpoint, 2560 for the community one.
    std::int64_t outHiddenSize = 2048;

    static Qwen4ExpVisionTowerRules44 pinned(bool standardQwen4);
};

class Qwen4ExpLoadedVisionEncoder44 {
public:
    Qwen4ExpLoadedVisionEncoder44(std::shared_ptr<Qwen4ExpVisionEncoder44> model, std::uint64_t materializedBytes,
                                  std::int64_t tensorCount)
        : model_(std::move(model)), materializedBytes_(materializedBytes), tensorCount_(tensorCount) {}

    const std::shared_ptr<Qwen4ExpVisionEncoder44>& model() const { return model_; }
    std::uint64_t materializedBytes() const { return materializedBytes_; }
    // Distinct parameter paths read.
    std::int64_t tensorCount() const { return tensorCount_; }

private:
    std::shared_ptr<Qwen4ExpVisionEncoder44> model_;
    std::uint64_t materializedBytes_;
    std::int64_t tensorCount_;
};

namespace Qwen4ExpVisionCheckpointLoader44 {

// Throws the configuration's error; ZuvozEvorVisionError44 invalidConfiguration for a tower other than the
// admitted one, no vision tensor, a patch kernel of another layout, or a shard name that is not one path
// component; the index digest's invariant error (standard checkpoint); invalidIndex for an index without a
// "weight_map" of strings; the JSON parser's and the file system's errors; the shard opener's, reader's and
// hook's errors; cancellation; the layer library's verification error. Shards are opened beneath the folder
// without following links and must be regular files.
std::shared_ptr<Qwen4ExpLoadedVisionEncoder44> load(
    const Qwen4ExpModelFiles& files, bool standardQwen4, const ZuvozEvorAllocationHook44& beforeAllocation,
    const std::stop_token& cancellation = {},
    // The pinned tower of the flavour when absent.
    const std::optional<Qwen4ExpVisionTowerRules44>& rules = std::nullopt,
    const Qwen4ExpApprovedDigests& digests = Qwen4ExpApprovedDigests::pinned());

}  // namespace Qwen4ExpVisionCheckpointLoader44

}  // namespace ploven
