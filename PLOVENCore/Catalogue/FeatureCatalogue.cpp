/*
 * Converts a feature catalogue to and from JSON and checks that its records agree with each other.
 * fromJSON() does not call validate(), so a caller that needs a consistent catalogue runs it after
 * decoding. The checks in validate() build on one another: unique ids let the records be indexed
 * by id, and known dependencies let the cycle search follow each one to a record.
 */
#include "PLOVENCore/Catalogue/FeatureCatalogue.hpp"

#include "PLOVENCore/Catalogue/FeaturePolicyError.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace ploven {

namespace {

// A set keeps one of each equal value, so {"a", "b", "a"} gives size 2 against 3 and counts as
// repeating; an empty list does not.
template <class T>
bool hasRepeats(const std::vector<T>& values) {
    return std::set<T>(values.begin(), values.end()).size() != values.size();
}

}  // namespace

void FeatureCatalogue::validate() const {
    if ((schemaVersion != 1 && schemaVersion != 2) || policyVersion < 1) throw FeaturePolicyError::unsupportedSchema();

    std::unordered_set<FeatureID> ids;
    for (const FeatureRecord& record : features) ids.insert(record.id);
    if (ids.size() != features.size()) throw FeaturePolicyError::duplicateIdentifier();

    for (const FeatureRecord& record : features) {
        // Each record must carry the catalogue's own policyVersion: a record with 2 in a catalogue
        // with 3 is invalid.
        if (record.id.rawValue.empty() || record.displayName.empty() || record.category.empty() ||
            record.description.empty() || record.introducedVersion.empty() || record.policyVersion != policyVersion ||
            hasRepeats(record.dependencies) || hasRepeats(record.requiredCapabilities)) {
            throw FeaturePolicyError::invalidRecord(record.id);
        }
        for (const FeatureID& dependency : record.dependencies) {
            if (!ids.contains(dependency)) throw FeaturePolicyError::missingDependency(record.id, dependency);
        }
    }

    std::unordered_map<FeatureID, const FeatureRecord*> index;
    for (const FeatureRecord& record : features) index.emplace(record.id, &record);
    for (const FeatureRecord& record : features) {
        if (hasDependencyCycle(record.id, {}, index)) throw FeaturePolicyError::dependencyCycle(record.id);
    }
}

bool FeatureCatalogue::hasDependencyCycle(const FeatureID& from, std::vector<FeatureID> path,
                                          const std::unordered_map<FeatureID, const FeatureRecord*>& records) {
    // With A -> B -> A the path is {A, B} when A comes up again, which is a cycle; a record that
    // lists itself is caught one level down, with path {A}.
    if (std::find(path.begin(), path.end(), from) != path.end()) return true;
    const auto found = records.find(from);
    if (found == records.end()) return false;
    path.push_back(from);
    return std::any_of(found->second->dependencies.begin(), found->second->dependencies.end(),
                       [&](const FeatureID& dependency) { return hasDependencyCycle(dependency, path, records); });
}

constexpr auto featureCatalogueFields = jsonFields(
    jsonField("schemaVersion", &FeatureCatalogue::schemaVersion),
    jsonField("policyVersion", &FeatureCatalogue::policyVersion),
    jsonField("features", &FeatureCatalogue::features));

Json FeatureCatalogue::toJSON(JSONForm form) const {
    return featureCatalogueFields.encode(*this, form);
}

FeatureCatalogue FeatureCatalogue::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return featureCatalogueFields.decode(json, context);
}

}  // namespace ploven
