#pragma once

// The whole factual content of a redacted diagnostic bundle: which build made it, on which system,
// the versions of the contracts and policies it carries, when, and under which privacy boundary.
// Nothing of the user's work: no session text, identifiers, paths, model names or memory figures.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENBundleInfo.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ploven {

struct PLOVENDiagnosticMetadata {
    static constexpr std::string_view noUserContent = "NO_USER_CONTENT";

    std::string applicationName;
    std::string applicationVersion;
    std::string applicationBuild;
    std::string operatingSystemVersion;
    std::string architecture;
    std::int64_t runtimeProtocolVersion = 0;
    std::string sessionModelVersion;
    std::int64_t sessionSchemaVersion = 0;
    std::int64_t memoryPolicyVersion = 0;
    std::int64_t schedulerPolicyVersion = 0;
    std::string generatedAtUTC;
    std::string privacyBoundary;

    // This build on this system at `generatedAt`; reads the information dictionary, the system's
    // description and constants, nothing else. Never fails.
    static PLOVENDiagnosticMetadata current(const Date& generatedAt, const PLOVENBundleInfo& bundle = PLOVENBundleInfo::main());

    Json toJSON(JSONForm form = JSONForm::plain) const;
    // Every one of the twelve keys with its JSON type; other keys are ignored, values are not
    // checked. Throws std::invalid_argument otherwise.
    static PLOVENDiagnosticMetadata fromJSON(const Json& json, const JSONDecodingContext& context = {});

    bool operator==(const PLOVENDiagnosticMetadata&) const = default;
};

}  // namespace ploven
