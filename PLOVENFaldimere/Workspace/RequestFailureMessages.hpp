#pragma once

// The sentences with which the stages of a session's request refuse or fail it, shared by the
// stages that report the same outcome.

#include <string_view>

namespace ploven::requestFailureMessages {

inline constexpr std::string_view personaMismatch =
    "The saved Companion identity no longer matches this model. Review the selection and send again.";
inline constexpr std::string_view memoryBudgetReason = "The Local memory budget cannot safely reserve this request.";
inline constexpr std::string_view memoryBudgetExceeded =
    "The Local memory budget cannot safely reserve this request. Reduce transmitted context, finish another Local "
    "request, or increase the Local memory budget.";
inline constexpr std::string_view memoryBudgetSubmission = "The request exceeds the available Local memory budget.";
inline constexpr std::string_view selectionChanged =
    "The selected Session or Local model changed during request preflight. Review the request and send it again.";
inline constexpr std::string_view selectionChangedSubmission =
    "The Session or selected model changed before generation could start.";

}  // namespace ploven::requestFailureMessages
