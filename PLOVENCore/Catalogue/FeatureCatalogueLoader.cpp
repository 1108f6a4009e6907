/*
 * Turns the bytes of a feature catalogue into a checked FeatureCatalogue, or throws at the first
 * stage that refuses them. The parsed tree is tested for exact keys and JSON types before the
 * typed decoder sees it, and validate() then judges the decoded values.
 */
#include "PLOVENCore/Catalogue/FeatureCatalogueLoader.hpp"

#include "PLOVENCore/Catalogue/StrictJSONShape.hpp"
#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

FeatureCatalogueLoadError::FeatureCatalogueLoadError(Code code)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

const std::set<std::string>& FeatureCatalogueLoader::rootKeys() {
    static const std::set<std::string> keys{"schemaVersion", "policyVersion", "features"};
    return keys;
}

// These names match the JSON fields of FeatureRecord; a field added there must be added here too,
// or documents that carry it are refused.
const std::set<std::string>& FeatureCatalogueLoader::recordKeys() {
    static const std::set<std::string> keys{"id",           "enabled",      "displayName",
                                            "category",     "description",  "dependencies",
                                            "requiredCapabilities",         "availability",
                                            "introducedVersion",            "policyVersion"};
    return keys;
}

FeatureCatalogue FeatureCatalogueLoader::decodeStrictly(std::string_view bytes) {
    using namespace strictJSONShape;
    const Json root = parseJSON(bytes);
    const auto shapeFault = [] { throw FeatureCatalogueLoadError(); };

    // The key check comes before the lookups by name below, which rely on the keys being there.
    if (!isObjectWithExactKeys(root, rootKeys())) shapeFault();
    if (!isInteger(root["schemaVersion"]) || !isInteger(root["policyVersion"]) || !isArrayOfObjects(root["features"])) {
        shapeFault();
    }
    const std::int64_t schemaVersion = root["schemaVersion"].get<std::int64_t>();
    for (const Json& record : root["features"]) {
        // Tested once per record: schemaVersion 3 with at least one record is a shape fault, while
        // with an empty `features` it is left to validate(), which throws `unsupportedSchema`.
        if (schemaVersion != 1 && schemaVersion != 2) shapeFault();
        if (!isObjectWithExactKeys(record, recordKeys())) shapeFault();
        // Only the JSON type counts here; an empty displayName passes and becomes `invalidRecord`
        // in validate().
        for (const char* key : {"id", "displayName", "category", "description", "availability", "introducedVersion"}) {
            if (!record[key].is_string()) shapeFault();
        }
        if (!record["enabled"].is_boolean() || !isArrayOfStrings(record["dependencies"]) ||
            !isArrayOfStrings(record["requiredCapabilities"]) || !isInteger(record["policyVersion"])) {
            shapeFault();
        }
    }

    FeatureCatalogue catalogue = FeatureCatalogue::fromJSON(root);
    catalogue.validate();
    return catalogue;
}

}  // namespace ploven
