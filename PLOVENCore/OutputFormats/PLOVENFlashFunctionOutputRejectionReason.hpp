/*
 * Lists the reasons for refusing a tool call and pairs them with their text names by position
 * alone.
 */
#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Why model output was refused as a tool call.
enum class PLOVENFlashFunctionOutputRejectionReason {
    incompleteThoughtChannel,
    outputTokenLimit,
    missingCallPrefix,
    unknownFunction,
    toolChoiceViolation,
    argumentsNotObject,
    missingCallTerminator,
    callCountLimit,
    unexpectedToolMarker,
    requiredCallMissing,
    argumentDepthLimit,
    unterminatedString,
    invalidArgumentKey,
    duplicateArgumentKey,
    missingKeySeparator,
    missingObjectSeparator,
    missingArraySeparator,
    emptyScalar,
    invalidScalar,
};

// The enumerator's value is the index of its name: `incompleteThoughtChannel` is 0 and
// `invalidScalar` is 18, the last of 19. A new reason must go to the same place in both lists.
template <>
struct EnumNames<PLOVENFlashFunctionOutputRejectionReason> {
    // With one name too many this does not compile, but one too few leaves an empty name at the
    // end.
    static constexpr std::array<std::string_view, 19> names{
        "incomplete_thought_channel", "output_token_limit",    "missing_call_prefix",    "unknown_function",
        "tool_choice_violation",      "arguments_not_object",  "missing_call_terminator", "call_count_limit",
        "unexpected_tool_marker",     "required_call_missing", "argument_depth_limit",    "unterminated_string",
        "invalid_argument_key",       "duplicate_argument_key", "missing_key_separator", "missing_object_separator",
        "missing_array_separator",    "empty_scalar",          "invalid_scalar"};
};

}  // namespace ploven
