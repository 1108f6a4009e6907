#include "PLOVENCore/RequestAssembly/PLOVENNativePDFPolicy.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4PinnedIdentity.hpp"

namespace ploven {

// From the same build setting as the catalogue's policy, initialised as a constant.
const std::string_view PLOVENNativePDFPolicy::revision = pinnedQwen4::revision;

bool PLOVENNativePDFPolicy::supports(std::string_view modelID, std::string_view modelRevision) {
    return PLOVENQwen4Policy::matches(modelID, modelRevision);
}

}  // namespace ploven
