#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

namespace ploven {

// Why a request's context could not be assembled; `what()` is the user-facing sentence.
class PLOVENContextBuildError : public std::runtime_error {
public:
    enum class Code { invalidPolicy };

    explicit PLOVENContextBuildError(Code code);

    Code code() const { return code_; }
    static std::string_view sentence(Code code);

    friend bool operator==(const PLOVENContextBuildError& a, const PLOVENContextBuildError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

template <>
struct EnumNames<PLOVENContextBuildError::Code> {
    static constexpr std::array<std::string_view, 1> names{"invalidPolicy"};
};

}  // namespace ploven
