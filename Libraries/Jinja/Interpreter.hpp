#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Libraries/Jinja/Ast.hpp"
#include "Libraries/Jinja/Value.hpp"

namespace jinja {

// Bounds that keep a downloaded template from running away with time, stack or memory.
struct Limits {
    std::int64_t maximumLoopIterations = 1'000'000;
    int maximumCallDepth = 64;
    std::size_t maximumOutputBytes = 16u << 20;
    int maximumNestingDepth = 200;
};

// Runs a parsed template. The only names a template sees are its context and the built-in
// globals; nothing reaches files, processes or the network.
class Interpreter {
public:
    Interpreter(const Limits& limits, const Object& context);

    std::string render(const Body& body);

    Value evaluate(const Expression& expression);
    Value call(const Value& callee, CallArguments& arguments);

    // Counts one unit of loop-like work against the iteration bound.
    void countIterations(std::int64_t count = 1);
    // Refuses a text that would pass the output bound.
    void checkSize(std::size_t bytes) const;
    std::size_t maximumOutputBytes() const { return limits_.maximumOutputBytes; }
    // str() of a value, refused once it passes the output bound.
    std::string textOf(const Value& value) const { return value.toText(limits_.maximumOutputBytes); }
    [[noreturn]] void fail(const std::string& what) const;

private:
    using Frame = std::unordered_map<std::string, Value>;
    enum class Flow { normal, breakLoop, continueLoop };

    Flow execute(const Body& body);
    Flow executeStatement(const Statement& statement);
    Flow executeFor(const Statement& statement);
    // Runs a loop over `iterable`; a recursive loop's `loop(children)` runs it again one level deeper.
    Flow runLoop(const Statement& statement, const Value& iterable, int depth);
    void executeSet(const Statement& statement);
    std::string capture(const Body& body);
    std::string capture(const std::function<Flow()>& run);
    Value makeMacro(const Statement& statement, const std::string& name);
    // Binds parameters as Jinja's macros do: positional, then by name, then extras into
    // `varargs` and `kwargs` when the body reads them, then defaults.
    void bindMacroArguments(const Statement& definition, const std::string& name, Frame& frame, CallArguments& arguments);
    Value lookup(const std::string& name) const;
    void assign(const std::string& name, Value value);
    Value attribute(const Value& object, const std::string& name);
    Value index(const Value& object, const Value& key);
    Value slice(const Value& object, const Expression& expression);
    Value binary(const Expression& expression);
    // `a < b < c` is `a < b and b < c`, each operand evaluated once.
    Value compareChain(const Expression& expression);
    // A binary operator other than `and` and `or` on two values.
    Value operate(const std::string& op, const Value& left, const Value& right);
    Value applyFilterExpression(const Expression& expression, Value input);
    void append(const std::string& text);

    Limits limits_;
    std::vector<std::shared_ptr<Frame>> frames_;
    std::string* output_ = nullptr;
    std::int64_t iterations_ = 0;
    int callDepth_ = 0;
    int line_ = 0;
};

}  // namespace jinja
