/*
 * Loads the four files of the build configuration from one folder and returns them as a single
 * value, or throws a single error type. The feature catalogue, model catalogue and approvals are
 * decoded first, because the build profile is decoded against both their raw text and their
 * decoded forms. A failure inside a step is rethrown as an invalid configuration with the name of
 * the file in hand. The folder is the packaged one unless an override, shared by the whole
 * process, is set.
 */
#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/FeatureCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfileError.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfileLoader.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifestLoader.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"

#include <mutex>
#include <system_error>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using ConfigurationCode = PublicBuildConfigurationError::Code;

// Guards overriddenFolder, which may be set and read from different threads.
std::mutex overrideMutex;
std::optional<fs::path> overriddenFolder;

// A path that is absent or cannot be examined gives false instead of an exception.
bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

// what() is one of two fixed sentences chosen by the code; the detail is kept apart in the
// underlying description.
PublicBuildConfigurationError::PublicBuildConfigurationError(Code code, std::string underlyingDescription)
    : std::runtime_error(std::string(code == Code::missing ? missingSentence : invalidSentence)),
      code_(code),
      underlyingDescription_(std::move(underlyingDescription)) {}

fs::path PublicBuildConfigurationLoader::resourceFolder() {
    {
        const std::lock_guard lock(overrideMutex);
        // Returns a copy made under the lock, so a later override cannot change it in the caller's
        // hands.
        if (overriddenFolder) return *overriddenFolder;
    }
    return Locations::packagedResourcesFolder() / "BuildConfiguration";
}

void PublicBuildConfigurationLoader::overrideResourceFolder(std::optional<fs::path> folder) {
    const std::lock_guard lock(overrideMutex);
    // An empty optional brings the packaged folder back.
    overriddenFolder = std::move(folder);
}

PublicBuildConfiguration PublicBuildConfigurationLoader::load(const fs::path& folder) {
    const fs::path featurePath = folder / featureCatalogueFileName;
    const fs::path profilePath = folder / buildProfileFileName;
    // Absence of either of these two is reported as missing. Once both are present, any later
    // failure, even another absent file, is reported as invalid.
    if (!isRegularFile(featurePath) || !isRegularFile(profilePath)) {
        throw PublicBuildConfigurationError(ConfigurationCode::missing,
                                            "a feature catalogue or build profile resource is absent");
    }
    // The file in hand when a step fails, so that the log names what was refused.
    std::string_view current = featureCatalogueFileName;
    try {
        const std::string featureData = catalogueFiles::readWholeFile(featurePath);
        FeatureCatalogue featureCatalogue = FeatureCatalogueLoader::decodeStrictly(featureData);

        const fs::path modelPath = folder / modelCatalogueFileName;
        const fs::path approvalsPath = folder / modelApprovalsFileName;
        if (!isRegularFile(modelPath) || !isRegularFile(approvalsPath)) {
            throw PublicBuildConfigurationError(ConfigurationCode::invalid,
                                                "a curated catalogue or approval manifest resource is absent");
        }
        current = modelCatalogueFileName;
        const std::string modelData = catalogueFiles::readWholeFile(modelPath);
        CuratedModelCatalogue modelCatalogue = CuratedModelCatalogueLoader::decode(modelData);

        current = modelApprovalsFileName;
        const std::string approvalsData = catalogueFiles::readWholeFile(approvalsPath);
        const PublicModelApprovalManifest approvals = PublicModelApprovalManifestLoader::decodeStrictly(approvalsData);

        current = buildProfileFileName;
        const std::string profileData = catalogueFiles::readWholeFile(profilePath);
        // The raw texts are passed next to the decoded values, so they have to stay alive and
        // unchanged up to this call.
        PublicBuildProfile profile = PublicBuildProfileLoader::decodeStrictly(
            profileData, featureData, featureCatalogue, modelData, modelCatalogue, approvalsData, approvals);

        // The resolver is built from the catalogue before the next statement moves the catalogue
        // away; the other way round it would see a moved-from value.
        FeatureResolver resolver(featureCatalogue);
        return PublicBuildConfiguration{std::move(featureCatalogue), std::move(modelCatalogue), std::move(profile),
                                        std::move(resolver)};
    } catch (const PublicBuildConfigurationError&) {
        // Already in its final form. Without this handler the general one below would catch it,
        // put a file name in front and turn its code into invalid.
        throw;
    } catch (const CuratedModelCatalogueError& error) {
        throw PublicBuildConfigurationError(ConfigurationCode::invalid, std::string(current) + ": " + error.reason());
    } catch (const PublicBuildProfileError& error) {
        throw PublicBuildConfigurationError(ConfigurationCode::invalid, std::string(current) + ": " + error.reason());
    } catch (const std::exception& error) {
        // Takes what the handlers above do not name, such as a failed read, so it has to stay
        // after them.
        throw PublicBuildConfigurationError(ConfigurationCode::invalid, std::string(current) + ": " + error.what());
    }
}

}  // namespace ploven
