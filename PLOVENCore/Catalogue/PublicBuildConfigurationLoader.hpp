#pragma once

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Catalogue/FeatureCatalogue.hpp"
#include "PLOVENCore/Catalogue/FeatureResolver.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfile.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// The four packaged configuration files, accepted together.
struct PublicBuildConfiguration {
    FeatureCatalogue featureCatalogue;
    CuratedModelCatalogue modelCatalogue;
    PublicBuildProfile buildProfile;
    FeatureResolver featureResolver;
};

// The configuration could not be accepted and the program runs failed closed. `what()` is the
// sentence the user sees; `underlyingDescription()` the refused step's own error, for the log.
class PublicBuildConfigurationError : public std::runtime_error {
public:
    enum class Code { missing, invalid };

    static constexpr std::string_view missingSentence = "The build configuration is missing. PLOVEN has failed closed.";
    static constexpr std::string_view invalidSentence = "The build configuration is invalid. PLOVEN has failed closed.";

    PublicBuildConfigurationError(Code code, std::string underlyingDescription);

    Code code() const { return code_; }
    const std::string& underlyingDescription() const { return underlyingDescription_; }

private:
    Code code_;
    std::string underlyingDescription_;
};

// The one loader of the build configuration for both programs. Each file is read once, whole, and
// the very bytes decoded are the bytes digested.
class PublicBuildConfigurationLoader {
public:
    PublicBuildConfigurationLoader() = delete;

    static constexpr std::string_view featureCatalogueFileName = "PublicFeatureCatalogue.json";
    static constexpr std::string_view modelCatalogueFileName = "PublicCuratedModels.json";
    static constexpr std::string_view modelApprovalsFileName = "PublicModelApprovals.json";
    static constexpr std::string_view buildProfileFileName = "PublicBuildProfile.json";

    // "<folder of the running executable>/../share/PLOVEN/BuildConfiguration", the same place in
    // the build tree and in an installed tree, unless a test has overridden it.
    static std::filesystem::path resourceFolder();
    static void overrideResourceFolder(std::optional<std::filesystem::path> folder);

    // Missing feature catalogue or build profile: `missing`; every other failure, a missing
    // curated catalogue or approval manifest included: `invalid`.
    static PublicBuildConfiguration load(const std::filesystem::path& folder = resourceFolder());
};

}  // namespace ploven
