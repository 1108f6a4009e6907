#pragma once

#include <string>

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

class Interpreter;

// The filters, tests, methods and globals chat templates use.
Value applyFilter(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments);
bool applyTest(Interpreter& interpreter, const std::string& name, const Value& input, CallArguments& arguments);
// A method bound to `object`, or undefined when the type has no such method.
Value boundMethod(const Value& object, const std::string& name);
void addGlobals(Object& globals);

}  // namespace jinja
