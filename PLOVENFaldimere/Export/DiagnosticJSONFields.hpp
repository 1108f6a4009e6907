#pragma once

// The diagnostic bundle's records are coded by field tables: each key present with its JSON type,
// nothing else checked. Their decoding failures are std::invalid_argument naming the key.

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace ploven::diagnosticJSON {

// A JSON integer within the signed 64-bit range; 14.0 or "14" is not one.
struct IntegerCoder {
    static Json encode(std::int64_t value, JSONForm) { return value; }
    static std::int64_t decode(const Json& value, const JSONDecodingContext& context) {
        if (!value.is_number_integer() ||
            (value.is_number_unsigned() &&
             value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            context.fail("expected a 64-bit integer");
        }
        return value.get<std::int64_t>();
    }
};

template <class Table>
auto decode(const Table& table, const Json& json, const JSONDecodingContext& context) {
    try {
        return table.decode(json, context);
    } catch (const JSONDecodingError& error) {
        throw std::invalid_argument(error.what());
    }
}

}  // namespace ploven::diagnosticJSON
