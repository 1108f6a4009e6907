#pragma once

// Shape tests of the strictly read configuration files, made on the untyped JSON value before any
// typed decoding.

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <set>
#include <string>

namespace ploven::strictJSONShape {

// An object whose key set equals `keys`: none missing, none added.
bool isObjectWithExactKeys(const Json& value, const std::set<std::string>& keys);
// A number usable as a 64-bit integer; never a Boolean.
bool isInteger(const Json& value);
bool isArrayOfStrings(const Json& value);
bool isArrayOfObjects(const Json& value);

}  // namespace ploven::strictJSONShape
