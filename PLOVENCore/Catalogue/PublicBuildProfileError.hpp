#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// A build profile or model approval manifest that the build configuration cannot accept; no
// sentence of its own (`what()` is the generic description), `reason()` the broken rule for the log.
class PublicBuildProfileError : public std::runtime_error {
public:
    enum class Code {
        invalidShape,
        invalidConfiguration,
        invalidApprovalManifest,
        unapprovedModel,
        distributionNotAuthorized
    };

    static constexpr std::string_view domain = "PLOVENCore.PublicBuildProfileError";

    explicit PublicBuildProfileError(Code code);
    Code code() const { return code_; }
    std::string reason() const;

    friend bool operator==(const PublicBuildProfileError& a, const PublicBuildProfileError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

template <>
struct EnumNames<PublicBuildProfileError::Code> {
    static constexpr std::array<std::string_view, 5> names{"invalidShape", "invalidConfiguration",
                                                           "invalidApprovalManifest", "unapprovedModel",
                                                           "distributionNotAuthorized"};
};

}  // namespace ploven
