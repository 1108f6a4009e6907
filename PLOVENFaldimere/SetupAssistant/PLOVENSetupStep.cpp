/*
 * Turns stored text into a setup step, or throws.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStep.hpp"

namespace ploven {

PLOVENSetupStep decodeSetupStep(const Json& value, const JSONDecodingContext& context) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Tested first because the names table has no "licence", so the lookup below would not
        // find it.
        if (text == "licence") return PLOVENSetupStep::memory;
        if (const auto step = enumFromText<PLOVENSetupStep>(text)) return *step;
    }
    context.fail("Unknown PLOVEN setup step.");
}

}  // namespace ploven
