#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashFunctionCallingError.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"

#include <algorithm>
#include <functional>
#include <string>

namespace ploven::flashrequest {

inline void allowAll(std::uint64_t) {}

// What an action throws, as one comparable text: a Flash reason code, the raw value of a
// function-calling rejection, or the kind of any other error; "" when it succeeds.
inline std::string outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const PLOVENFlashError& error) {
        return error.code();
    } catch (const PLOVENFlashFunctionCallingError& error) {
        return error.reason() ? std::string(enumText(*error.reason())) : "invalid_history";
    } catch (const RuntimeContractError&) {
        return "RuntimeContractError";
    } catch (const JSONDecodingError&) {
        return "JSONDecodingError";
    }
    return "";
}

// "call_" and 32 upper-case hexadecimal digits.
inline bool isCallID(std::string_view id) {
    return id.size() == 37 && id.starts_with("call_") &&
           std::all_of(id.begin() + 5, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

inline PLOVENFlashRequest decoded(std::string_view configuration, bool standardQwen4 = true) {
    return PLOVENFlashRequest::decodeConfiguration(configuration, standardQwen4, allowAll);
}

}  // namespace ploven::flashrequest
