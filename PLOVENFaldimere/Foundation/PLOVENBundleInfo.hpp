#pragma once

// The application's information dictionary: its version text and build number as the build sets
// them. Values are text or numbers.

#include <map>
#include <string>
#include <variant>

namespace ploven {

struct PLOVENBundleInfo {
    std::map<std::string, std::variant<std::string, long long>> values;

    // This application's, from the build settings.
    static const PLOVENBundleInfo& main();
};

}  // namespace ploven
