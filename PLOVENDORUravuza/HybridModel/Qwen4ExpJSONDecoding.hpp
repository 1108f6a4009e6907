#pragma once

// The checkpoint's JSON records are read, never written: their coders decode only, through the
// record's static fromJSON. Specialise as `template <> struct JSONCoder<R> : Qwen4ExpJSONDecoding<R> {};`.

#include "PLOVENCore/Foundation/JSONCoding.hpp"

namespace ploven {

template <class Record>
struct Qwen4ExpJSONDecoding {
    static Record decode(const Json& value, const JSONDecodingContext& context) {
        return Record::fromJSON(value, context);
    }
};

}  // namespace ploven
