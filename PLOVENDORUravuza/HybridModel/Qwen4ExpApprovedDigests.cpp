/*
 * Builds the pair of pinned digests once, on the first call, and returns a reference to that one
 * object, so later calls copy nothing.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPinnedIndex.hpp"

namespace ploven {

const Qwen4ExpApprovedDigests& Qwen4ExpApprovedDigests::pinned() {
    static const Qwen4ExpApprovedDigests digests{std::string(PLOVENQwen4Policy::configurationSHA256),
                                                 std::string(pinnedQwen4Index::sha256)};
    return digests;
}

}  // namespace ploven
