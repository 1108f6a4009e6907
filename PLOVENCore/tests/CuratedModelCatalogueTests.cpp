/*
 * Checks the curated model catalogue from arithmetic up to loading. Memory figures are derived
 * from a runtime profile, models are decoded from JSON, and validation then compares a stored
 * memory recommendation with a fresh derivation. Most validation tests start from a valid record
 * made by the shared support code, break one thing and look for the resulting error code and
 * record id. Check order is part of the contract: schema first, then catalogue-wide rules, then
 * the rules of single records. The loader tests separate text that cannot be decoded from text
 * that decodes but breaks a rule.
 */
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace ploven::curatedModelCatalogueTests {

namespace {

using namespace catalogueTest;
using CatalogueCode = CuratedModelCatalogueError::Code;
using Modality = PLOVENModelInputModality;

// Turns the outcome of validation into a value, so tests can compare the whole error, code and
// record id together. An empty result means the catalogue passed. An exception of another type is
// not caught here and fails the calling test.
std::optional<CuratedModelCatalogueError> validationError(const CuratedModelCatalogue& catalogue) {
    try {
        catalogue.validate();
        return std::nullopt;
    } catch (const CuratedModelCatalogueError& error) {
        return error;
    }
}

// Leaves the allowance, reservation and measurement state unset, so tests built on it exercise the
// defaults. In the derivation, the unset allowance counts as 2 GiB.
CuratedModelRuntimeProfile profileOf(std::uint64_t requiredBytes) {
    return CuratedModelRuntimeProfile{.requiredBytes = requiredBytes, .evidenceID = "E"};
}

}  // namespace

// The expected figures follow from adding required bytes, allowance and reservation, rounding up
// to whole GiB and never going below 4. The system figure is a memory tier, and in each expected
// pair it exceeds the local budget by at least 4 GiB.
TEST(CuratedModelMemoryRecommendationPolicyTests, DerivesBudgetAndTierAtTheBoundaries) {
    struct Case {
        const char* name;
        CuratedModelRuntimeProfile profile;
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;  // local, system
    };
    // Takes optionals so that a case can tell a stored zero from an absent value: zero adds
    // nothing, while an absent allowance brings in the default.
    auto withAllowance = [](std::uint64_t required, std::optional<std::uint64_t> allowance,
                            std::optional<std::uint64_t> reservation) {
        auto profile = profileOf(required);
        profile.transientRequestAllowanceBytes = allowance;
        profile.recommendationRequestReservationBytes = reservation;
        return profile;
    };
    // One byte is enough to change a tier: 2 GiB plus the default 2 GiB gives 4 and tier 8, but
    // one byte more rounds up to 5, which no longer leaves 4 GiB within 8 and moves to 16.
    // Likewise 10 + 2 GiB plus a one-byte reservation becomes 13 and tier 24. At the top, 188
    // still fits 192 and 189 has no tier. The overflow cases must give no result, because a
    // wrapped sum would be small and look like a tiny model.
    const std::vector<Case> cases{
        {"tiny", profileOf(1), std::pair{4, 8}},
        {"exactly 4 GiB total", profileOf(2 * gib), std::pair{4, 8}},
        {"one byte more", profileOf(2 * gib + 1), std::pair{5, 16}},
        {"5 GiB weights", profileOf(5 * gib), std::pair{7, 16}},
        {"reservation lifts the tier", withAllowance(10 * gib, 2 * gib, 1), std::pair{13, 24}},
        {"stored zero allowance", withAllowance(7 * gib, 0, std::nullopt), std::pair{7, 16}},
        {"needed 188", profileOf(186 * gib), std::pair{188, 192}},
        {"needed 189", profileOf(187 * gib), std::nullopt},
        {"overflow", profileOf(std::numeric_limits<std::uint64_t>::max() - 5), std::nullopt},
        {"overflow in reservation", withAllowance(gib, 0, std::numeric_limits<std::uint64_t>::max()), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto derived = CuratedModelMemoryRecommendationPolicy::derive(c.profile);
        // Asserts rather than expects, since the lines below read the expected pair and must not
        // run when just one side holds a value.
        ASSERT_EQ(derived.has_value(), c.expected.has_value()) << c.name;
        if (!derived) continue;
        EXPECT_EQ(derived->localBudgetGiB, c.expected->first) << c.name;
        EXPECT_EQ(derived->systemMemoryGiB, c.expected->second) << c.name;
        // The result also carries the allowance that was used, after the default has been applied,
        // so it must match what the profile itself resolves.
        EXPECT_EQ(derived->transientAllowanceBytes, c.profile.resolvedTransientRequestAllowanceBytes()) << c.name;
    }
}

TEST(CuratedModelRuntimeProfileTests, ResolvedMembers) {
    auto profile = profileOf(1);
    // An unset allowance resolves to 2 GiB, whereas the stored zero set next is kept as a real
    // value.
    EXPECT_EQ(profile.resolvedTransientRequestAllowanceBytes(), 2147483648u);
    profile.transientRequestAllowanceBytes = 0;
    EXPECT_EQ(profile.resolvedTransientRequestAllowanceBytes(), 0u);

    using State = CuratedModelRuntimeProfile::MeasurementState;
    // With no explicit state, the evidence id decides. The match is case-sensitive, so the
    // lower-case spelling counts as measured. An explicit state overrides even a provisional id.
    profile.evidenceID = "PLOVEN-PROVISIONAL-1";
    EXPECT_EQ(profile.resolvedMeasurementState(), State::provisional);
    profile.evidenceID = "ploven-provisional-1";
    EXPECT_EQ(profile.resolvedMeasurementState(), State::measured);
    profile.evidenceID = "PLOVEN-PROVISIONAL-1";
    profile.measurementState = State::measured;
    EXPECT_EQ(profile.resolvedMeasurementState(), State::measured);

    // Observed bytes and their evidence id belong together. Both absent is consistent, but either
    // one without the other is not.
    EXPECT_TRUE(profile.hasConsistentObservedLoadedIdleEvidence());
    profile.observedLoadedIdleBytes = 5;
    EXPECT_FALSE(profile.hasConsistentObservedLoadedIdleEvidence());
    profile.observedLoadedIdleBytes.reset();
    profile.observedLoadedIdleEvidenceID = "idle";
    EXPECT_FALSE(profile.hasConsistentObservedLoadedIdleEvidence());
}

TEST(CuratedModelTests, DecodingIsLenientAboutKeysAndStrictAboutValues) {
    // Extra keys are planted at the root, in a file entry and in the runtime profile, because each
    // level has to ignore them. The null summary must read as an absent one.
    Json json = installableModel().toJSON();
    json["unknownKey"] = 1;
    json["files"][0]["extra"] = true;
    json["runtimeProfile"]["extra"] = "x";
    json["architectureSummary"] = nullptr;
    const CuratedModel decoded = CuratedModel::fromJSON(json);
    EXPECT_EQ(decoded, installableModel());
    EXPECT_EQ(CuratedModel::fromJSON(decoded.toJSON()), decoded);
    // An absent optional is left out when writing instead of being written as null.
    EXPECT_FALSE(decoded.toJSON().contains("architectureSummary"));

    // Each value replaces a good one under a known key. Unknown enum names fail, also inside a
    // list, and types are not converted: the text "4096" is no token count. Null is refused for
    // the file list, although it was accepted above for the optional summary.
    const std::vector<std::pair<std::string, Json>> broken{
        {"role", "helper"},
        {"eligibility", "installable"},
        {"inputModalities", Json::array({"text", "smell"})},
        {"contextWindowTokens", "4096"},
        {"id", 3},
        {"files", nullptr},
    };
    for (const auto& [key, value] : broken) {
        // A fresh copy for each round keeps one broken key from hiding the effect of the next.
        Json copy = installableModel().toJSON();
        copy[key] = value;
        EXPECT_THROW(CuratedModel::fromJSON(copy), JSONDecodingError) << key;
    }
    Json missing = installableModel().toJSON();
    missing.erase("licence");
    EXPECT_THROW(CuratedModel::fromJSON(missing), JSONDecodingError);
}

TEST(CuratedModelTests, DerivedMembers) {
    CuratedModel model = installableModel();
    // The fixture supports text and document. Once a list is stored it replaces that set instead
    // of extending it, so document disappears below.
    EXPECT_EQ(model.supportedInputModalities(), (std::set{Modality::text, Modality::document}));
    model.inputModalities = std::vector{Modality::text, Modality::image};
    EXPECT_EQ(model.supportedInputModalities(), (std::set{Modality::text, Modality::image}));

    EXPECT_EQ(model.localBudgetRequirementGiB(), 4);
    EXPECT_FALSE(model.fitsLocalMemoryBudget(4));
    EXPECT_TRUE(model.fitsLocalMemoryBudget(5));
    // Without a profile there is no requirement to compare, and an unknown requirement fits no
    // budget, not even 1000 GiB.
    model.runtimeProfile.reset();
    EXPECT_FALSE(model.localBudgetRequirementGiB());
    EXPECT_FALSE(model.fitsLocalMemoryBudget(1000));

    EXPECT_TRUE(model.isInstallableInBundledCatalogue());
    EXPECT_FALSE(blockedModel().isInstallableInBundledCatalogue());
}

// Each record sits just inside a rule that a case in the next test breaks, so tightening a rule by
// accident shows up here.
TEST(CuratedModelCatalogueTests, ValidCataloguesPass) {
    CuratedModel upper = installableModel("CM-UPPER");
    // Upper-case hex digits are valid in a 40-character revision.
    upper.revision = "0123456789ABCDEF0123456789ABCDEF01234567";
    // A blocked record may carry a complete manifest. It may also lack a context window, but the
    // output limit has to go with it, because an output limit without a context is refused.
    CuratedModel blockedWithManifest = installableModel("CM-BLOCKED-FULL");
    blockedWithManifest.eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
    blockedWithManifest.contextWindowTokens.reset();
    blockedWithManifest.maximumOutputTokens.reset();
    CuratedModel estimatedFalse = installableModel("CM-EST");
    estimatedFalse.maximumOutputTokens.reset();
    // An explicit false needs no output figure; a true flag without a figure is an error.
    estimatedFalse.maximumOutputTokensIsEstimated = false;
    CuratedModel equalTokens = installableModel("CM-EQUAL");
    // Output may equal the context of 4096 tokens. The failing neighbour is 4097.
    equalTokens.maximumOutputTokens = 4096;
    // This id needs three things at once: the non-commercial eligibility, this role and a use text
    // that mentions non-commercial. The capitals here show that the text is matched without regard
    // to case.
    CuratedModel nonCommercial = installableModel("CM-Q25-3B-4B");
    nonCommercial.eligibility = CuratedModel::Eligibility::installableNonCommercialInternalCandidate;
    nonCommercial.role = CuratedModel::Role::alternativeGeneral;
    nonCommercial.commercialUse = "Research only: NON-COMMERCIAL licence.";
    // Ids are compared exactly, so the trailing space makes this a different id from "CM-A" and
    // not a duplicate.
    CuratedModel trailingSpace = installableModel("CM-A ");
    EXPECT_NO_THROW(catalogueOf({installableModel(), blockedModel(), upper, blockedWithManifest, estimatedFalse,
                                 equalTokens, nonCommercial, installableModel("CM-A"), trailingSpace})
                        .validate());
}

// Where a case breaks two rules, the expected code tells which check runs first. That order must
// stay as it is, since callers see just the first error.
TEST(CuratedModelCatalogueTests, EachRuleNamesItsRecord) {
    using Mutation = std::function<void(CuratedModel&)>;
    struct Case {
        const char* name;
        Mutation mutate;
        CatalogueCode expected;
    };
    // A SHA-256 digest has 64 hex digits, so 63 is one short. The case that uses this string
    // captures it by reference, so it has to outlive the table.
    const std::string badDigest(63, 'a');
    // Some cases rest on derived numbers. The fixture's budget of 4 GiB belongs to tier 8, so a
    // stored 16 disagrees with the derivation. At 200 GiB plus the allowance no tier is left, so a
    // stored recommendation has nothing to match. Path checks are broad: "a..b" is refused
    // although it does not climb to a parent folder.
    const std::vector<Case> cases{
        {"pinned id elsewhere", [](CuratedModel& m) { m.id = "CM-QWEN4-35B-A3B-4B"; }, CatalogueCode::invalidInstallableRecord},
        {"pinned repository under another id",
         [](CuratedModel& m) { m.repository = "mlx-community/Qwen4-35B-A3B-4bit"; }, CatalogueCode::invalidInstallableRecord},
        {"pinned check comes first",
         [](CuratedModel& m) {
             // The blank summary would give a different code on its own, which proves that the
             // pinned repository is checked before it.
             m.repository = "mlx-community/Qwen4-35B-A3B-4bit";
             m.architectureSummary = " ";
         },
         CatalogueCode::invalidInstallableRecord},
        {"blank architecture summary", [](CuratedModel& m) { m.architectureSummary = " \n"; },
         CatalogueCode::invalidInformationSummary},
        {"summary before tokens",
         [](CuratedModel& m) {
             // Both values are wrong, and the summary error has to win over the token error.
             m.recommendationSummary = "";
             m.contextWindowTokens = 0;
         },
         CatalogueCode::invalidInformationSummary},
        {"zero context", [](CuratedModel& m) { m.contextWindowTokens = 0; }, CatalogueCode::invalidTokenCapabilities},
        {"estimated without figure",
         [](CuratedModel& m) {
             m.maximumOutputTokens.reset();
             m.maximumOutputTokensIsEstimated = true;
         },
         CatalogueCode::invalidTokenCapabilities},
        {"output without context",
         [](CuratedModel& m) {
             // Blocking the record makes the missing context acceptable in itself, so what remains
             // is the output limit that has no context to be measured against.
             m.contextWindowTokens.reset();
             m.eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
         },
         CatalogueCode::invalidTokenCapabilities},
        {"output above context", [](CuratedModel& m) { m.maximumOutputTokens = 4097; }, CatalogueCode::invalidTokenCapabilities},
        {"zero output", [](CuratedModel& m) { m.maximumOutputTokens = 0; }, CatalogueCode::invalidTokenCapabilities},
        {"empty modalities", [](CuratedModel& m) { m.inputModalities = std::vector<Modality>{}; },
         CatalogueCode::invalidInputModalities},
        {"no text", [](CuratedModel& m) { m.inputModalities = std::vector{Modality::image}; },
         CatalogueCode::invalidInputModalities},
        {"repeated modality", [](CuratedModel& m) { m.inputModalities = std::vector{Modality::text, Modality::text}; },
         CatalogueCode::invalidInputModalities},
        {"recommendation without profile", [](CuratedModel& m) { m.runtimeProfile.reset(); },
         CatalogueCode::invalidMemoryRecommendation},
        {"recommendation differs from derivation",
         [](CuratedModel& m) { m.memoryRecommendation->recommendedSystemMemoryGiB = 16; },
         CatalogueCode::invalidMemoryRecommendation},
        {"recommendation without derivation",
         [](CuratedModel& m) { m.runtimeProfile->requiredBytes = 200 * gib; }, CatalogueCode::invalidMemoryRecommendation},
        {"zero estimated bytes", [](CuratedModel& m) { m.memoryRecommendation->estimatedModelBytes = 0; },
         CatalogueCode::invalidMemoryRecommendation},
        {"blank basis", [](CuratedModel& m) { m.memoryRecommendation->basis = "\t"; },
         CatalogueCode::invalidMemoryRecommendation},
        {"zero footprint",
         [](CuratedModel& m) { m.upstreamFootprintEstimate = CuratedModelUpstreamFootprintEstimate{0, 1, "x"}; },
         CatalogueCode::invalidUpstreamFootprintEstimate},
        {"empty terms links", [](CuratedModel& m) { m.termsLinks = std::vector<CuratedModelTermsLink>{}; },
         CatalogueCode::invalidTermsLinks},
        {"http link",
         [](CuratedModel& m) { m.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "http://x.test/l"}}; },
         CatalogueCode::invalidTermsLinks},
        {"upper-case scheme",
         [](CuratedModel& m) { m.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "HTTPS://x.test/l"}}; },
         CatalogueCode::invalidTermsLinks},
        {"not a URL",
         [](CuratedModel& m) { m.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "not a url"}}; },
         CatalogueCode::invalidTermsLinks},
        {"repeated URL",
         [](CuratedModel& m) {
             // The labels differ, so the repeated URL alone makes this a duplicate.
             m.termsLinks = std::vector<CuratedModelTermsLink>{{"A", "https://x.test/l"}, {"B", "https://x.test/l"}};
         },
         CatalogueCode::invalidTermsLinks},
        {"blank label",
         [](CuratedModel& m) { m.termsLinks = std::vector<CuratedModelTermsLink>{{" ", "https://x.test/l"}}; },
         CatalogueCode::invalidTermsLinks},
        {"invalid reasoning contract",
         [](CuratedModel& m) {
             m.reasoningOutputContract = PLOVENReasoningOutputContract{0, PLOVENReasoningOutputFormat::unstructured};
         },
         CatalogueCode::invalidReasoningOutputContract},
        {"installable without context",
         [](CuratedModel& m) {
             // Both limits are cleared. With the output limit left in place, the earlier token
             // check would answer with its own code and the installable rule would not be reached.
             m.contextWindowTokens.reset();
             m.maximumOutputTokens.reset();
         },
         CatalogueCode::invalidInstallableRecord},
        {"installable without revision", [](CuratedModel& m) { m.revision.reset(); }, CatalogueCode::invalidInstallableRecord},
        {"39-character revision", [](CuratedModel& m) { m.revision = m.revision->substr(1); },
         CatalogueCode::invalidInstallableRecord},
        {"revision with g", [](CuratedModel& m) { (*m.revision)[0] = 'g'; }, CatalogueCode::invalidInstallableRecord},
        {"no files", [](CuratedModel& m) { m.files.clear(); }, CatalogueCode::invalidInstallableRecord},
        {"empty path", [](CuratedModel& m) { m.files[0].path = ""; }, CatalogueCode::invalidInstallableRecord},
        {"parent path", [](CuratedModel& m) { m.files[0].path = "../x"; }, CatalogueCode::invalidInstallableRecord},
        {"two dots in a name", [](CuratedModel& m) { m.files[0].path = "a..b"; }, CatalogueCode::invalidInstallableRecord},
        {"zero size", [](CuratedModel& m) { m.files[0].sizeBytes = 0; }, CatalogueCode::invalidInstallableRecord},
        {"short digest", [&](CuratedModel& m) { m.files[0].sha256 = badDigest; }, CatalogueCode::invalidInstallableRecord},
        {"non-commercial eligibility elsewhere",
         [](CuratedModel& m) {
             // Role and wording are what this eligibility asks for, so the refusal comes from the
             // id: the eligibility is reserved for one model.
             m.eligibility = CuratedModel::Eligibility::installableNonCommercialInternalCandidate;
             m.role = CuratedModel::Role::alternativeGeneral;
             m.commercialUse = "non-commercial";
         },
         CatalogueCode::invalidInstallableRecord},
        {"Q25 with ordinary eligibility", [](CuratedModel& m) { m.id = "CM-Q25-3B-4B"; },
         CatalogueCode::invalidInstallableRecord},
        {"Q25 without non-commercial text",
         [](CuratedModel& m) {
             // Everything but the use text is right here; the fixture's own text does not say
             // non-commercial.
             m.id = "CM-Q25-3B-4B";
             m.eligibility = CuratedModel::Eligibility::installableNonCommercialInternalCandidate;
             m.role = CuratedModel::Role::alternativeGeneral;
         },
         CatalogueCode::invalidInstallableRecord},
        {"Q25 with another role",
         [](CuratedModel& m) {
             // The fixture's role is kept, leaving the role as the one thing wrong.
             m.id = "CM-Q25-3B-4B";
             m.eligibility = CuratedModel::Eligibility::installableNonCommercialInternalCandidate;
             m.commercialUse = "non-commercial";
         },
         CatalogueCode::invalidInstallableRecord},
        {"blocked with revision only",
         [](CuratedModel& m) {
             // A blocked record cannot hold half a manifest. The revision stays while the files
             // are gone, unlike the complete manifest accepted in the previous test.
             m.eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
             m.files.clear();
         },
         CatalogueCode::invalidBlockedRecord},
        {"blocked with broken file",
         [](CuratedModel& m) {
             // Files of a blocked record are still checked when present, and the fault is reported
             // under the blocked code instead of the installable one.
             m.eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
             m.files[0].sizeBytes = 0;
         },
         CatalogueCode::invalidBlockedRecord},
    };
    for (const Case& c : cases) {
        // The subject stands second, behind a valid record, so the error has to name the record at
        // fault and not simply the first one.
        CuratedModel model = installableModel("CM-SUBJECT");
        c.mutate(model);
        const auto error = validationError(catalogueOf({installableModel(), model}));
        ASSERT_TRUE(error) << c.name;
        // Reads the id after the mutation, because several cases change it.
        EXPECT_EQ(*error, CuratedModelCatalogueError(c.expected, model.id)) << c.name << ": " << enumText(error->code());
    }
}

// A record with a blank summary is mixed with wider faults to show that its own error does not
// surface while the catalogue as a whole is unacceptable.
TEST(CuratedModelCatalogueTests, CatalogueRulesComeBeforeRecordRules) {
    CuratedModel broken = installableModel("CM-BROKEN");
    broken.architectureSummary = "";
    const auto schema = [](std::vector<CuratedModel> models) {
        auto catalogue = catalogueOf(std::move(models));
        catalogue.schemaVersion = 2;
        return validationError(catalogue);
    };
    EXPECT_EQ(schema({broken}), CuratedModelCatalogueError(CatalogueCode::unsupportedSchema));
    // An empty catalogue breaks a rule of its own, yet the schema is still reported first.
    EXPECT_EQ(schema({}), CuratedModelCatalogueError(CatalogueCode::unsupportedSchema));

    // Built without a record id, because the fault belongs to the catalogue and not to one record.
    const CuratedModelCatalogueError exclusive(CatalogueCode::invalidExclusiveCatalogue);
    EXPECT_EQ(validationError(catalogueOf({})), exclusive);
    EXPECT_EQ(validationError(catalogueOf({installableModel("   ")})), exclusive);
    // The broken record comes first in the list, but the duplicate ids behind it are reported, so
    // ids are checked over the whole list before any record is examined.
    EXPECT_EQ(validationError(catalogueOf({broken, installableModel("CM-A"), installableModel("CM-A")})), exclusive);
    // An id names folders on disk, so it must be one plain folder name.
    for (const std::string& id : std::vector<std::string>{"..", ".", "a/b", std::string("a\0b", 3), "a\nb"}) {
        // The id with an embedded NUL is built with an explicit length of 3. As a plain literal it
        // would end at "a" and no longer test the NUL.
        EXPECT_EQ(validationError(catalogueOf({installableModel(id)})), exclusive) << id;
    }
}

// Callers can tell the two failures apart by type: unreadable text or an unknown value is a
// decoding error, while a readable catalogue that breaks a rule is a catalogue error.
TEST(CuratedModelCatalogueLoaderTests, DecodingFailuresAreNotCatalogueErrors) {
    const std::string valid = plainText(catalogueOf({installableModel()}).toJSON());
    EXPECT_EQ(CuratedModelCatalogueLoader::decode(valid).models.size(), 1u);

    Json badRole = catalogueOf({installableModel()}).toJSON();
    badRole["models"][0]["role"] = "sidekick";
    EXPECT_THROW(CuratedModelCatalogueLoader::decode(plainText(badRole)), JSONDecodingError);
    EXPECT_THROW(CuratedModelCatalogueLoader::decode("{"), JSONDecodingError);

    Json invalid = catalogueOf({installableModel()}).toJSON();
    // A blank string decodes without trouble, so the exception shows that decoding also runs
    // validation.
    invalid["models"][0]["architectureSummary"] = " ";
    EXPECT_THROW(CuratedModelCatalogueLoader::decode(plainText(invalid)), CuratedModelCatalogueError);
}

}  // namespace ploven::curatedModelCatalogueTests
