/*
 * Builds the message from the domain and numeric code alone, so the ids involved are found only
 * through feature() and dependency().
 */
#include "PLOVENCore/Catalogue/FeaturePolicyError.hpp"

#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

FeaturePolicyError::FeaturePolicyError(Code code, std::optional<FeatureID> feature, std::optional<FeatureID> dependency)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code),
      feature_(std::move(feature)),
      dependency_(std::move(dependency)) {}

}  // namespace ploven
