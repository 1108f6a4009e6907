#pragma once

#include <string>

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

// The str and dict methods chat templates call (`text.strip()`, `message.get('content')`): the
// method bound to `object`, or undefined when its type has no such method.
Value boundMethod(const Value& object, const std::string& name);

}  // namespace jinja
