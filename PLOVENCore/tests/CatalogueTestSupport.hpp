/*
 * Builds catalogue values in memory, with defaults that a test can override by argument or by
 * changing a field afterwards. Single models and feature records come from one set of functions,
 * and another wraps lists of them into catalogues.
 */
#pragma once

// Small configuration sets the catalogue tests describe for themselves.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Catalogue/FeatureCatalogue.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <string>

namespace ploven::catalogueTest {

// 64 bits wide, because a product such as 4 * gib would overflow a 32-bit int.
inline constexpr std::uint64_t gib = std::uint64_t{1} << 30;
inline const std::string revisionA = "0123456789abcdef0123456789abcdef01234567";
inline const std::string digestA = "aa00000000000000000000000000000000000000000000000000000000000001";

// An installable candidate that passes every rule: 1 GiB of weights, so 4 GiB local, 8 GiB machine.
inline CuratedModel installableModel(const std::string& id = "CM-TINY-1B-4B") {
    CuratedModel model;
    model.id = id;
    // Derived from the id, so models with different ids also have different repositories.
    model.repository = "tests/" + id;
    model.displayName = "Tiny " + id;
    model.publisher = "Tests";
    model.contextWindowTokens = 4096;
    model.maximumOutputTokens = 1024;
    model.role = CuratedModel::Role::general;
    model.revision = revisionA;
    model.licence = "Apache-2.0";
    model.commercialUse = "Commercial use permitted.";
    model.evidenceState = "Described by the tests.";
    model.eligibility = CuratedModel::Eligibility::installableCandidate;
    // These sizes add up to 120 + 4096 = 4216 bytes; the 1 GiB below is stated on its own and not
    // summed from them.
    model.files = {{"config.json", 120, digestA}, {"model.safetensors", 4096, digestA}};
    model.runtimeProfile = CuratedModelRuntimeProfile{.requiredBytes = gib, .evidenceID = "TEST-EVIDENCE-1"};
    model.memoryRecommendation = CuratedModelMemoryRecommendation{8, 4, gib, "Derived from the runtime profile."};
    return model;
}

// An installable model without its revision and files. The runtime profile and memory
// recommendation stay, so a test of their absence must clear them.
inline CuratedModel blockedModel(const std::string& id = "CM-BLOCKED-1B-4B") {
    CuratedModel model = installableModel(id);
    model.eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
    model.revision.reset();
    model.files.clear();
    return model;
}

inline CuratedModelCatalogue catalogueOf(std::vector<CuratedModel> models) {
    return CuratedModelCatalogue{1, "ack-1", std::move(models)};
}

// The default policy version equals that of featureCatalogueOf, so records and catalogue agree
// unless a test sets one of them.
inline FeatureRecord featureRecord(const std::string& id, std::vector<FeatureID> dependencies = {},
                                   std::vector<std::string> capabilities = {}, std::int64_t policyVersion = 2) {
    return FeatureRecord{FeatureID(id), true, "Name " + id, "Category", "Description", std::move(dependencies),
                         std::move(capabilities), FeatureRecord::Availability::implemented, "1.0", policyVersion};
}

inline FeatureCatalogue featureCatalogueOf(std::vector<FeatureRecord> records, std::int64_t policyVersion = 2) {
    return FeatureCatalogue{2, policyVersion, std::move(records)};
}

}  // namespace ploven::catalogueTest
