/*
 * Wraps a feature's identifier text in its own type, usable as a key in ordered and hashed
 * containers. Equality, ordering and hashing all rest on the same text, so they agree with each
 * other. The named constants are inline variables, so the translation units that include them
 * share one object for each.
 */
#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace ploven {

// The identifier of one switchable feature; compared by its exact text and stored as a bare string.
struct FeatureID {
    std::string rawValue;

    FeatureID() = default;
    explicit FeatureID(std::string value) : rawValue(std::move(value)) {}
    // Implicit, so that a string literal can stand where a FeatureID is expected; a std::string
    // needs an explicit conversion.
    FeatureID(const char* value) : rawValue(value) {}

    // Only declared here: the class is still incomplete inside its own body, so members of its own
    // type are defined after it.
    static const FeatureID sessionCreate;
    static const FeatureID providerLocalMLX;
    static const FeatureID localInference;
    static const FeatureID sessionReader;
    static const FeatureID sessionCompanion;
    static const FeatureID sessionVoiceInput;
    static const FeatureID sessionReasoningOutput;

    friend bool operator==(const FeatureID&, const FeatureID&) = default;
    friend auto operator<=>(const FeatureID&, const FeatureID&) = default;
};

inline const FeatureID FeatureID::sessionCreate{"session.create"};
inline const FeatureID FeatureID::providerLocalMLX{"provider.localMLX"};
inline const FeatureID FeatureID::localInference{"inference.local"};
inline const FeatureID FeatureID::sessionReader{"session.reader"};
inline const FeatureID FeatureID::sessionCompanion{"session.companion"};
inline const FeatureID FeatureID::sessionVoiceInput{"session.voiceInput"};
inline const FeatureID FeatureID::sessionReasoningOutput{"session.reasoningOutput"};

template <>
struct JSONCoder<FeatureID> {
    // Adds no rule of its own about the text; FeatureCatalogue::validate() is what refuses an
    // empty id.
    static FeatureID decode(const Json& value, const JSONDecodingContext& context) {
        return FeatureID(JSONCoder<std::string>::decode(value, context));
    }
    static Json encode(const FeatureID& value, JSONForm) { return value.rawValue; }
};

}  // namespace ploven

template <>
struct std::hash<ploven::FeatureID> {
    std::size_t operator()(const ploven::FeatureID& id) const { return std::hash<std::string>{}(id.rawValue); }
};
