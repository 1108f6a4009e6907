/*
 * Reads typed fields out of parsed JSON and throws a TokenizerError that names the component,
 * given in `where`, when something is missing or of the wrong type. The other readers build on
 * requiredField, except optionalFlag, which accepts a missing key.
 */
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Libraries/Tokenizers/TokenizerError.hpp"

namespace tokenizers {

using Json = nlohmann::json;

// Strict readers of tokenizer.json fields: a wrong type is an error, never a silent default.
inline const Json& requiredField(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object() || !object.contains(key)) throw TokenizerError(where + " has no \"" + key + "\"");
    // This refers into `object` and is valid only as long as that value lives. A null value counts
    // as present and is left to the caller's type check.
    return object.at(key);
}

inline std::string requiredText(const Json& object, const char* key, const std::string& where) {
    const Json& value = requiredField(object, key, where);
    if (!value.is_string()) throw TokenizerError(where + " field \"" + key + "\" must be a string");
    return value.get<std::string>();
}

inline bool optionalFlag(const Json& object, const char* key, bool fallback, const std::string& where) {
    // An explicit null means the same as a missing key.
    if (!object.contains(key) || object.at(key).is_null()) return fallback;
    if (!object.at(key).is_boolean()) throw TokenizerError(where + " field \"" + key + "\" must be a boolean");
    return object.at(key).get<bool>();
}

inline std::string componentType(const Json& object, const std::string& where) {
    // Tested here so that a string or list in a component's place is reported as such, not as a
    // missing "type".
    if (!object.is_object()) throw TokenizerError(where + " must be an object");
    return requiredText(object, "type", where);
}

// The pattern of Split, Replace and similar components: {"String": s} or {"Regex": r}.
struct PatternField {
    std::string text;
    bool isRegex = false;
};

inline PatternField patternField(const Json& object, const std::string& where) {
    const Json& pattern = requiredField(object, "pattern", where);
    // If both keys hold strings, the literal "String" wins.
    if (pattern.is_object() && pattern.contains("String") && pattern.at("String").is_string()) {
        return {pattern.at("String").get<std::string>(), false};
    }
    if (pattern.is_object() && pattern.contains("Regex") && pattern.at("Regex").is_string()) {
        return {pattern.at("Regex").get<std::string>(), true};
    }
    throw TokenizerError(where + " pattern must be {\"String\": ...} or {\"Regex\": ...}");
}

}  // namespace tokenizers
