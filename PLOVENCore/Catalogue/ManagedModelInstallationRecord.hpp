#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ploven {

// "PLOVENInstallation.json" in a managed model folder: which catalogue model, repository and
// revision the folder holds.
struct ManagedModelInstallationRecord {
    static constexpr std::string_view fileName = "PLOVENInstallation.json";

    std::int64_t schemaVersion = 1;
    std::string modelID;
    std::string repository;
    std::string revision;
    // ISO 8601 in UTC with whole seconds and "Z"; informational, never examined.
    std::string installedAtUTC;

    Json toJSON(JSONForm form = JSONForm::document) const;
    // All five keys with their types; unknown keys are ignored.
    static ManagedModelInstallationRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});

    // Pretty-printed with sorted keys, in one atomic write into `folder`. Throws std::system_error.
    void write(const std::filesystem::path& folder) const;

    friend bool operator==(const ManagedModelInstallationRecord&, const ManagedModelInstallationRecord&) = default;
};

}  // namespace ploven
