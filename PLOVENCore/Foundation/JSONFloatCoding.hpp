#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cmath>
#include <limits>

namespace ploven {

// A single-precision member for `jsonCodedField`: written as the double it widens to (finite values
// only), read as any JSON number narrowed to the nearest float; a number beyond single precision
// reads as the infinity of its sign, which the record's own checks refuse.
struct JSONFloat32Coder {
    static Json encode(float value, JSONForm form) { return JSONCoder<double>::encode(value, form); }
    static float decode(const Json& value, const JSONDecodingContext& context) {
        const double wide = JSONCoder<double>::decode(value, context);
        if (std::fabs(wide) > std::numeric_limits<float>::max()) {
            return wide > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        }
        return static_cast<float>(wide);
    }
};

}  // namespace ploven
