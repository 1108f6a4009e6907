#pragma once

// Plain reading of the diagnostic bundle's JSON records: each member present with its JSON type,
// nothing else checked. Failures throw std::invalid_argument naming the key.

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::diagnosticJSON {

inline const Json& member(const Json& json, const char* key) {
    if (!json.is_object()) throw std::invalid_argument(std::string("not an object around ") + key);
    const auto found = json.find(key);
    if (found == json.end()) throw std::invalid_argument(std::string("the key ") + key + " is missing");
    return *found;
}

inline std::string text(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_string()) throw std::invalid_argument(std::string("the key ") + key + " is not text");
    return value.get<std::string>();
}

// A JSON integer within the signed 64-bit range; 14.0 or "14" is not one.
inline std::int64_t integer(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        throw std::invalid_argument(std::string("the key ") + key + " is not a 64-bit integer");
    }
    return value.get<std::int64_t>();
}

inline bool boolean(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_boolean()) throw std::invalid_argument(std::string("the key ") + key + " is not a Boolean");
    return value.get<bool>();
}

inline std::vector<std::string> texts(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_array()) throw std::invalid_argument(std::string("the key ") + key + " is not an array");
    std::vector<std::string> result;
    for (const Json& entry : value) {
        if (!entry.is_string()) throw std::invalid_argument(std::string("the key ") + key + " holds a non-text entry");
        result.push_back(entry.get<std::string>());
    }
    return result;
}

}  // namespace ploven::diagnosticJSON
