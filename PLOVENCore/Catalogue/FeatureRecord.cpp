/*
 * Encodes, decodes and hashes feature records, all three through one table of fields.
 */
#include "PLOVENCore/Catalogue/FeatureRecord.hpp"

namespace ploven {

// A new member of the struct needs an entry here: the defaulted == counts it at once, while JSON
// and hash would pass over it. The keys must also equal FeatureCatalogueLoader::recordKeys(),
// which refuses a record with a key more or less.
constexpr auto featureRecordFields = jsonFields(
    jsonField("id", &FeatureRecord::id),
    jsonField("enabled", &FeatureRecord::enabled),
    jsonField("displayName", &FeatureRecord::displayName),
    jsonField("category", &FeatureRecord::category),
    jsonField("description", &FeatureRecord::description),
    jsonField("dependencies", &FeatureRecord::dependencies),
    jsonField("requiredCapabilities", &FeatureRecord::requiredCapabilities),
    jsonField("availability", &FeatureRecord::availability),
    jsonField("introducedVersion", &FeatureRecord::introducedVersion),
    jsonField("policyVersion", &FeatureRecord::policyVersion));

Json FeatureRecord::toJSON(JSONForm form) const {
    return featureRecordFields.encode(*this, form);
}

FeatureRecord FeatureRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return featureRecordFields.decode(json, context);
}

void FeatureRecord::hash(Hasher& hasher) const { featureRecordFields.hash(*this, hasher); }

}  // namespace ploven
