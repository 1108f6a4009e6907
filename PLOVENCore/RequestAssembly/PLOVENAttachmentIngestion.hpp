#pragma once

#include "PLOVENCore/RequestAssembly/PLOVENAttachmentAdmission.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentInput.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentIngestionError.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentLimits.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentTypeRegistry.hpp"

#include <vector>

namespace ploven::PLOVENAttachmentIngestion {

// Decides, input by input and in order, which textual files become attachments. Every problem of a
// single input is a rejection with its fixed message; only invalid limits throw
// `PLOVENAttachmentIngestionError` (before any input is examined). Pure: reads no files and may run
// on any thread.
PLOVENAttachmentAdmission admit(const std::vector<PLOVENAttachmentInput>& inputs, const PLOVENAttachmentLimits& limits,
                                const PLOVENAttachmentTypeRegistry& registry);

}  // namespace ploven::PLOVENAttachmentIngestion
