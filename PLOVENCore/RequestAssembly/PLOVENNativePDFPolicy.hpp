#pragma once

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"

#include <string_view>

namespace ploven {

// The one model identity that takes PDFs natively: the pinned Zuvoz-Evor checkpoint.
class PLOVENNativePDFPolicy {
public:
    PLOVENNativePDFPolicy() = delete;

    static constexpr std::string_view modelID = PLOVENQwen4Policy::modelID;
    // The pinned checkpoint's revision; empty when the build pins none, and then nothing is supported.
    static const std::string_view revision;

    // Exact, case-sensitive equality with both.
    static bool supports(std::string_view modelID, std::string_view modelRevision);
};

}  // namespace ploven
