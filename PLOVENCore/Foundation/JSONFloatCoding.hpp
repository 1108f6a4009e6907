#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

namespace ploven {

// A single-precision member for `jsonCodedField`: written as the double it widens to (finite values
// only), read as any JSON number narrowed to the nearest float.
struct JSONFloat32Coder {
    static Json encode(float value, JSONForm form) { return JSONCoder<double>::encode(value, form); }
    static float decode(const Json& value, const JSONDecodingContext& context) {
        return static_cast<float>(JSONCoder<double>::decode(value, context));
    }
};

}  // namespace ploven
