/*
 * Builds on disk what a service under test needs: a temporary folder, the executable under bin and
 * a build configuration under share. The placing functions put the executable in position and then
 * have writeBuildConfiguration fill the folder next to it. The catalogues and approvals are turned
 * into text first, because the build profile carries the digest of each.
 */
#include "PLOVENDORUravuza/tests/ServiceTestConfiguration.hpp"

#include "PLOVENCore/Catalogue/PublicBuildProfile.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace ploven::serviceTest {

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters in place, so the pattern is a mutable string and holds the
// real path afterwards.
TemporaryFolder::TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "PLOVENDORUravuzaTests-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

// The error code overload keeps a failed removal from throwing out of the destructor.
TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
}

CuratedModel testModel() { return catalogueTest::installableModel(modelID); }

void writeBuildConfiguration(const fs::path& folder, std::vector<CuratedModel> models, bool featureEnabled) {
    using namespace catalogueTest;
    fs::create_directories(folder);
    std::vector<PublicModelApproval> approvals;
    for (const CuratedModel& model : models) {
        // A model without a revision gets no approval but still appears in the catalogue.
        if (!model.revision) continue;
        approvals.push_back({model.id, *model.revision, PublicModelApproval::Disposition::engineeringCandidate,
                             "Apache-2.0", {"Keep the notice."}});
    }
    FeatureRecord feature = featureRecord("provider.localMLX", {}, {"mlx"});
    feature.enabled = featureEnabled;
    // Each text is made once, then both hashed and written, so the digests match the files'
    // contents. Building the JSON again for either use would risk a mismatch.
    const std::string featureText = documentText(featureCatalogueOf({feature}).toJSON());
    // This moves the models away, so the approvals have to be gathered before it.
    const std::string catalogueText = documentText(catalogueOf(std::move(models)).toJSON());
    const std::string approvalsText =
        documentText(PublicModelApprovalManifest{1, "review-1", false, std::move(approvals)}.toJSON());
    writeFileAtomically(folder / "PublicFeatureCatalogue.json", featureText);
    writeFileAtomically(folder / "PublicCuratedModels.json", catalogueText);
    writeFileAtomically(folder / "PublicModelApprovals.json", approvalsText);
    writeFileAtomically(folder / "PublicBuildProfile.json",
                        documentText(PublicBuildProfile{2, "public-faldimere", 2, SHA256::hex(featureText),
                                                        SHA256::hex(catalogueText), SHA256::hex(approvalsText), false}
                                         .toJSON()));
}

fs::path placeService(const fs::path& service, const fs::path& folder, std::vector<CuratedModel> models) {
    const fs::path executable = folder / "bin" / "PLOVENDORUravuza";
    fs::create_directories(executable.parent_path());
    std::error_code linkError;
    fs::create_hard_link(service, executable, linkError);
    // Linking fails across file systems, and also when the target exists; in that second case the
    // copy throws too, so the folder must not already hold an executable.
    if (linkError) fs::copy_file(service, executable);
    writeBuildConfiguration(folder / "share" / "PLOVEN" / "BuildConfiguration", std::move(models));
    return executable;
}

// The model keeps modelID, while its repository and revision come from the engine tests. Both are
// set before placing, since the approval copies the revision.
fs::path placeServiceWithTinyModel(const fs::path& service, const fs::path& folder) {
    CuratedModel model = catalogueTest::installableModel(modelID);
    model.repository = engineTestSupport::tinyRepository;
    model.revision = engineTestSupport::tinyRevision;
    return placeService(service, folder, {model});
}

}  // namespace ploven::serviceTest
