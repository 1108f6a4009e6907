#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

struct Expression;
struct Statement;
using ExpressionPointer = std::unique_ptr<Expression>;
using StatementPointer = std::unique_ptr<Statement>;
using Body = std::vector<StatementPointer>;

struct Expression {
    enum class Kind { literal, name, list, tuple, dict, attribute, index, slice, call, filter, test, unary, binary, compare, conditional };
    Kind kind;
    int line = 0;
    Value literal;
    // The name, attribute, filter or test name, or operator.
    std::string name;
    // List elements; dict keys and values alternating; call, filter and test positional arguments;
    // slice start, stop and step (each may be null).
    std::vector<ExpressionPointer> items;
    // Named call arguments; for a chained comparison, each operator with its right operand.
    std::vector<std::pair<std::string, ExpressionPointer>> named;
    // Operands: the object, the left side or the condition's "then" value; the right side; the condition.
    ExpressionPointer first, second, third;
    // `is not` tests.
    bool negated = false;
};

struct Statement {
    enum class Kind { text, print, conditional, forLoop, set, setBlock, macro, callBlock, filterBlock, breakLoop, continueLoop };
    Kind kind;
    int line = 0;
    std::string text;
    // Printed value, set value, loop iterable, call-block call, block-set or filter-block filter chain
    // (a filter whose innermost object is null).
    ExpressionPointer expression;
    // if / elif branches in order, each a condition and its body.
    std::vector<std::pair<ExpressionPointer, Body>> branches;
    Body body;
    Body elseBody;
    // Loop variables, set targets, macro name.
    std::vector<std::string> names;
    // `set ns.attribute = ...`.
    std::string attribute;
    // `for x in xs if condition`.
    ExpressionPointer condition;
    // Macro or caller parameters with optional defaults.
    std::vector<std::pair<std::string, ExpressionPointer>> parameters;
    // `for ... recursive`: the loop variable can be called to run the loop again on children.
    bool recursive = false;
    // A macro or caller body that reads `caller`, `varargs` or `kwargs` takes a caller, extra
    // positional or extra named arguments; one that does not refuses them.
    bool readsCaller = false;
    bool readsVarargs = false;
    bool readsKwargs = false;
};

}  // namespace jinja
