#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// The error of the Flash path and of the structured-output code: one lower snake_case reason code.
class PLOVENFlashError : public std::runtime_error {
public:
    explicit PLOVENFlashError(std::string code);

    const std::string& code() const { return code_; }
    // "The Qwen request could not continue (<code>)."
    std::string errorDescription() const { return what(); }

    friend bool operator==(const PLOVENFlashError& a, const PLOVENFlashError& b) { return a.code_ == b.code_; }

private:
    std::string code_;
};

namespace flashError {

// Stops a schema or grammar reader at the first rule the input breaks.
[[noreturn]] inline void fail(std::string_view code) { throw PLOVENFlashError(std::string(code)); }

}  // namespace flashError

}  // namespace ploven
