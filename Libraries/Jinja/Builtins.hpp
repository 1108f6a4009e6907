#pragma once

#include <string>

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

class Interpreter;

// The filters and tests chat templates use.
Value applyFilter(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments);
bool applyTest(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments);

}  // namespace jinja
