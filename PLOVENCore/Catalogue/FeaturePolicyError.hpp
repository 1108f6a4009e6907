/*
 * Defines the exception for an inconsistent feature catalogue, carrying a code and up to two
 * feature ids. The constructor that takes them is private, so outside code goes through the static
 * factories, which pair each code with the ids that belong to it. A handler reads code() first and
 * then the optional ids.
 */
#pragma once

#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace ploven {

// The first inconsistency of a feature catalogue; no sentence of its own. `feature` is the record
// named by `invalidRecord`, `missingDependency` and `dependencyCycle`; `dependency` only by
// `missingDependency`.
class FeaturePolicyError : public std::runtime_error {
public:
    // EnumNames below lists the names in this same order, and the numeric value goes into the
    // message, so a new code needs its name at the matching position.
    enum class Code { unsupportedSchema, duplicateIdentifier, invalidRecord, missingDependency, dependencyCycle };

    static constexpr std::string_view domain = "PLOVENCore.FeaturePolicyError";

    static FeaturePolicyError unsupportedSchema() { return FeaturePolicyError(Code::unsupportedSchema, {}, {}); }
    static FeaturePolicyError duplicateIdentifier() { return FeaturePolicyError(Code::duplicateIdentifier, {}, {}); }
    static FeaturePolicyError invalidRecord(FeatureID id) { return FeaturePolicyError(Code::invalidRecord, id, {}); }
    // `feature` is the record that lists `dependency`; `dependency` is the id that no record has.
    static FeaturePolicyError missingDependency(FeatureID feature, FeatureID dependency) {
        return FeaturePolicyError(Code::missingDependency, feature, dependency);
    }
    // `id` is the first record in catalogue order from which a cycle is reached, and it need not
    // lie on the cycle: with A -> B -> C -> B and A listed first, A is named.
    static FeaturePolicyError dependencyCycle(FeatureID id) {
        return FeaturePolicyError(Code::dependencyCycle, id, {});
    }

    Code code() const { return code_; }
    const std::optional<FeatureID>& feature() const { return feature_; }
    const std::optional<FeatureID>& dependency() const { return dependency_; }

    friend bool operator==(const FeaturePolicyError& a, const FeaturePolicyError& b) {
        return a.code_ == b.code_ && a.feature_ == b.feature_ && a.dependency_ == b.dependency_;
    }

private:
    FeaturePolicyError(Code code, std::optional<FeatureID> feature, std::optional<FeatureID> dependency);

    Code code_;
    std::optional<FeatureID> feature_;
    std::optional<FeatureID> dependency_;
};

template <>
struct EnumNames<FeaturePolicyError::Code> {
    static constexpr std::array<std::string_view, 5> names{"unsupportedSchema", "duplicateIdentifier", "invalidRecord",
                                                           "missingDependency", "dependencyCycle"};
};

}  // namespace ploven
