/*
 * Stores the error code beside one fixed sentence, which is the same for any code.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentIngestionError.hpp"

namespace ploven {

PLOVENAttachmentIngestionError::PLOVENAttachmentIngestionError(Code code)
    : std::runtime_error("The attachment limits are invalid."), code_(code) {}

}  // namespace ploven
