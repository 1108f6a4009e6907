#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

namespace ploven {

// A reservation attempt that the memory manager refuses by throwing; `what()` is the user-facing
// sentence. Memory refusals are not errors: they come back as admissions.
class LocalRequestMemoryError : public std::runtime_error {
public:
    enum class Code {
        requestCancelled,
        duplicateRequest,
        invalidProfile,
        arithmeticOverflow,
        // The digest that binds the budget to the transmitted text is malformed.
        invalidTransmittedTextDigest,
    };

    explicit LocalRequestMemoryError(Code code);

    Code code() const { return code_; }
    static std::string_view sentence(Code code);

private:
    Code code_;
};

template <>
struct EnumNames<LocalRequestMemoryError::Code> {
    static constexpr std::array<std::string_view, 5> names{"requestCancelled", "duplicateRequest", "invalidProfile",
                                                           "arithmeticOverflow", "invalidTransmittedTextDigest"};
};

}  // namespace ploven
