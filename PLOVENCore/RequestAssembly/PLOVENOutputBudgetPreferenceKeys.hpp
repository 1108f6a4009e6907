#pragma once

#include <string_view>

namespace ploven {

class PLOVENOutputBudgetPreferenceKeys {
public:
    PLOVENOutputBudgetPreferenceKeys() = delete;

    // An integer in the user's defaults; 0 (the default) means automatic.
    static constexpr std::string_view manualMaximumTokens = "advanced.manualMaximumOutputTokens";
};

}  // namespace ploven
