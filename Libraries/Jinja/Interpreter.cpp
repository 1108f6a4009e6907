#include "Libraries/Jinja/Interpreter.hpp"

#include <cmath>

#include "Libraries/Jinja/Builtins.hpp"
#include "Libraries/Jinja/Unicode.hpp"

namespace jinja {

namespace {

using EKind = Expression::Kind;
using SKind = Statement::Kind;

}  // namespace

Interpreter::Interpreter(const Limits& limits, const Object& context) : limits_(limits) {
    auto globals = std::make_shared<Frame>();
    Object builtins;
    addGlobals(builtins);
    for (auto& [name, value] : builtins.entries) (*globals)[name] = value;
    for (const auto& [name, value] : context.entries) (*globals)[name] = value;
    frames_.push_back(std::move(globals));
}

void Interpreter::fail(const std::string& what) const {
    throw TemplateError("template error at line " + std::to_string(line_) + ": " + what);
}

void Interpreter::countIterations(std::int64_t count) {
    if (count < 0 || count > limits_.maximumLoopIterations - iterations_) {
        fail("the template exceeded the limit of " + std::to_string(limits_.maximumLoopIterations) + " loop iterations");
    }
    iterations_ += count;
}

void Interpreter::checkSize(std::size_t bytes) const {
    if (bytes > limits_.maximumOutputBytes) {
        fail("the template output exceeded the limit of " + std::to_string(limits_.maximumOutputBytes) + " bytes");
    }
}

void Interpreter::append(const std::string& text) {
    checkSize(output_->size() + text.size());
    output_->append(text);
}

std::string Interpreter::render(const Body& body) {
    std::string out;
    output_ = &out;
    Flow flow = execute(body);
    if (flow != Flow::normal) fail("'break' or 'continue' outside a loop");
    return out;
}

std::string Interpreter::capture(const Body& body) {
    std::string buffer;
    std::string* saved = output_;
    output_ = &buffer;
    try {
        if (execute(body) != Flow::normal) fail("'break' or 'continue' outside a loop");
    } catch (...) {
        output_ = saved;
        throw;
    }
    output_ = saved;
    return buffer;
}

Interpreter::Flow Interpreter::execute(const Body& body) {
    for (const auto& statement : body) {
        Flow flow = executeStatement(*statement);
        if (flow != Flow::normal) return flow;
    }
    return Flow::normal;
}

Interpreter::Flow Interpreter::executeStatement(const Statement& statement) {
    line_ = statement.line;
    switch (statement.kind) {
        case SKind::text: append(statement.text); break;
        case SKind::print: append(evaluate(*statement.expression).toText()); break;
        case SKind::conditional:
            for (const auto& [condition, body] : statement.branches) {
                if (evaluate(*condition).truthy()) return execute(body);
            }
            return execute(statement.elseBody);
        case SKind::forLoop: executeFor(statement); break;
        case SKind::set: executeSet(statement); break;
        case SKind::setBlock: {
            Value text = capture(statement.body);
            if (statement.expression) text = applyFilterExpression(*statement.expression, text);
            assign(statement.names[0], text);
            break;
        }
        case SKind::macro: assign(statement.names[0], makeMacro(statement, nullptr)); break;
        case SKind::callBlock: {
            const Expression& callExpression = *statement.expression;
            Value callee = evaluate(*callExpression.first);
            CallArguments arguments;
            for (const auto& item : callExpression.items) arguments.positional.push_back(evaluate(*item));
            for (const auto& [name, item] : callExpression.named) arguments.named.emplace_back(name, evaluate(*item));
            arguments.named.emplace_back("caller", makeMacro(statement, frames_.back()));
            append(call(callee, arguments).toText());
            break;
        }
        case SKind::filterBlock: append(applyFilterExpression(*statement.expression, capture(statement.body)).toText()); break;
        case SKind::breakLoop: return Flow::breakLoop;
        case SKind::continueLoop: return Flow::continueLoop;
    }
    return Flow::normal;
}

void Interpreter::executeFor(const Statement& statement) {
    Value iterable = evaluate(*statement.expression);
    Array items;
    if (iterable.isArray()) {
        items = iterable.asArray();
    } else if (iterable.isObject()) {
        for (const auto& [key, value] : iterable.asObject().entries) items.emplace_back(key);
    } else if (iterable.isString()) {
        for (auto& character : codePoints(iterable.asString())) items.emplace_back(std::move(character));
    } else if (!iterable.isUndefined() && !iterable.isNone()) {
        fail(std::string("a value of type ") + iterable.typeName() + " is not iterable");
    } else if (iterable.isNone()) {
        fail("a value of type none is not iterable");
    }

    auto frame = std::make_shared<Frame>();
    frames_.push_back(frame);
    auto bind = [&](const Value& item) {
        if (statement.names.size() == 1) {
            (*frame)[statement.names[0]] = item;
            return;
        }
        if (!item.isArray() || item.asArray().size() != statement.names.size()) {
            fail("cannot unpack a loop item into " + std::to_string(statement.names.size()) + " names");
        }
        for (std::size_t i = 0; i < statement.names.size(); ++i) (*frame)[statement.names[i]] = item.asArray()[i];
    };
    if (statement.condition) {
        Array kept;
        for (const auto& item : items) {
            countIterations();
            bind(item);
            if (evaluate(*statement.condition).truthy()) kept.push_back(item);
        }
        items = std::move(kept);
    }
    try {
        const auto length = static_cast<std::int64_t>(items.size());
        for (std::int64_t i = 0; i < length; ++i) {
            countIterations();
            const Value& item = items[static_cast<std::size_t>(i)];
            Object loop;
            loop.entries = {{"index", i + 1}, {"index0", i}, {"revindex", length - i}, {"revindex0", length - i - 1},
                            {"first", i == 0}, {"last", i == length - 1}, {"length", length}, {"depth", 1}, {"depth0", 0},
                            {"previtem", i > 0 ? items[static_cast<std::size_t>(i - 1)] : Value()},
                            {"nextitem", i + 1 < length ? items[static_cast<std::size_t>(i + 1)] : Value()}};
            loop.entries.emplace_back("cycle", Function([i](Interpreter& interpreter, CallArguments& arguments) -> Value {
                if (arguments.positional.empty()) interpreter.fail("loop.cycle needs at least one value");
                return arguments.positional[static_cast<std::size_t>(i) % arguments.positional.size()];
            }));
            (*frame)["loop"] = Value(std::move(loop));
            bind(item);
            Flow flow = execute(statement.body);
            if (flow == Flow::breakLoop) break;
        }
        if (items.empty()) execute(statement.elseBody);
    } catch (...) {
        frames_.pop_back();
        throw;
    }
    frames_.pop_back();
}

void Interpreter::executeSet(const Statement& statement) {
    Value value = evaluate(*statement.expression);
    if (!statement.attribute.empty()) {
        Value target = lookup(statement.names[0]);
        if (!target.isObject() || !target.asObject().isNamespace) {
            fail("cannot assign an attribute of '" + statement.names[0] + "', which is not a namespace");
        }
        target.asObject().set(statement.attribute, std::move(value));
        return;
    }
    if (statement.names.size() == 1) {
        assign(statement.names[0], std::move(value));
        return;
    }
    if (!value.isArray() || value.asArray().size() != statement.names.size()) {
        fail("cannot unpack the value into " + std::to_string(statement.names.size()) + " names");
    }
    Array items = value.asArray();
    for (std::size_t i = 0; i < statement.names.size(); ++i) assign(statement.names[i], items[i]);
}

Value Interpreter::makeMacro(const Statement& statement, std::shared_ptr<Frame> caller) {
    const Statement* definition = &statement;
    return Function([definition, caller](Interpreter& interpreter, CallArguments& arguments) -> Value {
        auto frame = std::make_shared<Frame>();
        std::vector<std::shared_ptr<Frame>> saved = interpreter.frames_;
        // A macro sees the globals and its arguments; a call block's caller also sees where it was written.
        std::vector<std::shared_ptr<Frame>> frames{saved.front()};
        if (caller) frames.push_back(caller);
        frames.push_back(frame);
        interpreter.frames_ = std::move(frames);
        int savedLine = interpreter.line_;
        try {
            const auto& parameters = definition->parameters;
            if (arguments.positional.size() > parameters.size()) interpreter.fail("too many arguments to a macro");
            for (std::size_t i = 0; i < parameters.size(); ++i) {
                const Value* given = arguments.get(i, parameters[i].first);
                if (given != nullptr) (*frame)[parameters[i].first] = *given;
                else if (parameters[i].second) (*frame)[parameters[i].first] = interpreter.evaluate(*parameters[i].second);
                else (*frame)[parameters[i].first] = Value();
            }
            for (const auto& [name, value] : arguments.named) {
                if (name == "caller") (*frame)[name] = value;
            }
            Value result = interpreter.capture(definition->body);
            interpreter.frames_ = std::move(saved);
            interpreter.line_ = savedLine;
            return result;
        } catch (...) {
            interpreter.frames_ = std::move(saved);
            throw;
        }
    });
}

Value Interpreter::lookup(const std::string& name) const {
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
        auto found = (*frame)->find(name);
        if (found != (*frame)->end()) return found->second;
    }
    return Value();
}

void Interpreter::assign(const std::string& name, Value value) { (*frames_.back())[name] = std::move(value); }

Value Interpreter::call(const Value& callee, CallArguments& arguments) {
    if (!callee.isCallable()) fail(std::string("a value of type ") + callee.typeName() + " cannot be called");
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(++d) {}
        ~Depth() { --depth; }
    } depth(callDepth_);
    if (callDepth_ > limits_.maximumCallDepth) {
        fail("the template exceeded the limit of " + std::to_string(limits_.maximumCallDepth) + " nested calls");
    }
    return callee.asFunction()(*this, arguments);
}

Value Interpreter::attribute(const Value& object, const std::string& name) {
    if (object.isUndefined()) fail("cannot read '" + name + "' of an undefined value");
    if (object.isObject()) {
        if (const Value* found = object.asObject().find(name)) return *found;
    }
    return boundMethod(object, name);
}

Value Interpreter::index(const Value& object, const Value& key) {
    if (object.isUndefined()) fail("cannot index an undefined value");
    if (object.isObject()) {
        if (key.isString()) {
            if (const Value* found = object.asObject().find(key.asString())) return *found;
            return boundMethod(object, key.asString());
        }
        return Value();
    }
    if ((object.isArray() || object.isString()) && key.isInt()) {
        if (object.isString()) {
            auto characters = codePoints(object.asString());
            auto size = static_cast<std::int64_t>(characters.size());
            std::int64_t i = key.asInt() < 0 ? key.asInt() + size : key.asInt();
            return i >= 0 && i < size ? Value(characters[static_cast<std::size_t>(i)]) : Value();
        }
        auto size = static_cast<std::int64_t>(object.asArray().size());
        std::int64_t i = key.asInt() < 0 ? key.asInt() + size : key.asInt();
        return i >= 0 && i < size ? object.asArray()[static_cast<std::size_t>(i)] : Value();
    }
    if (key.isString()) return boundMethod(object, key.asString());
    return Value();
}

Value Interpreter::slice(const Value& object, const Expression& expression) {
    auto bound = [&](std::size_t which) -> std::optional<std::int64_t> {
        if (!expression.items[which]) return std::nullopt;
        Value value = evaluate(*expression.items[which]);
        if (value.isNone() || value.isUndefined()) return std::nullopt;
        if (!value.isInt()) fail("slice bounds must be integers");
        return value.asInt();
    };
    auto start = bound(0), stop = bound(1), step = bound(2);
    std::int64_t stride = step.value_or(1);
    if (stride == 0) fail("slice step cannot be zero");
    std::vector<std::string> characters;
    const bool isString = object.isString();
    if (isString) characters = codePoints(object.asString());
    else if (!object.isArray()) fail(std::string("a value of type ") + object.typeName() + " cannot be sliced");
    const auto size = static_cast<std::int64_t>(isString ? characters.size() : object.asArray().size());
    // Python's slice index normalisation.
    auto clamp = [&](std::optional<std::int64_t> value, std::int64_t fallback) {
        if (!value) return fallback;
        std::int64_t v = *value < 0 ? *value + size : *value;
        if (stride > 0) return std::clamp<std::int64_t>(v, 0, size);
        return std::clamp<std::int64_t>(v, -1, size - 1);
    };
    std::int64_t from = clamp(start, stride > 0 ? 0 : size - 1);
    std::int64_t to = clamp(stop, stride > 0 ? size : -1);
    Array items;
    std::string text;
    for (std::int64_t i = from; stride > 0 ? i < to : i > to; i += stride) {
        if (isString) text += characters[static_cast<std::size_t>(i)];
        else items.push_back(object.asArray()[static_cast<std::size_t>(i)]);
    }
    if (isString) return text;
    return items;
}

Value Interpreter::applyFilterExpression(const Expression& expression, Value input) {
    // A filter block's chain starts from the captured text; an expression's chain from its operand.
    if (expression.first && expression.first->kind == EKind::filter) input = applyFilterExpression(*expression.first, std::move(input));
    else if (expression.first) input = evaluate(*expression.first);
    CallArguments arguments;
    for (const auto& item : expression.items) arguments.positional.push_back(evaluate(*item));
    for (const auto& [name, item] : expression.named) arguments.named.emplace_back(name, evaluate(*item));
    return applyFilter(*this, expression.name, input, arguments);
}

Value Interpreter::evaluate(const Expression& expression) {
    switch (expression.kind) {
        case EKind::literal: return expression.literal;
        case EKind::name: return lookup(expression.name);
        case EKind::list: {
            Array items;
            for (const auto& item : expression.items) items.push_back(evaluate(*item));
            return items;
        }
        case EKind::dict: {
            Object object;
            for (std::size_t i = 0; i + 1 < expression.items.size(); i += 2) {
                Value key = evaluate(*expression.items[i]);
                if (!key.isString()) fail("dict keys must be strings");
                object.set(key.asString(), evaluate(*expression.items[i + 1]));
            }
            return object;
        }
        case EKind::attribute: return attribute(evaluate(*expression.first), expression.name);
        case EKind::index: {
            Value object = evaluate(*expression.first);
            return index(object, evaluate(*expression.second));
        }
        case EKind::slice: return slice(evaluate(*expression.first), expression);
        case EKind::call: {
            Value callee = evaluate(*expression.first);
            if (callee.isUndefined()) {
                const Expression& target = *expression.first;
                fail("'" + (target.kind == EKind::name || target.kind == EKind::attribute ? target.name : std::string("value")) +
                     "' is undefined and cannot be called");
            }
            CallArguments arguments;
            for (const auto& item : expression.items) arguments.positional.push_back(evaluate(*item));
            for (const auto& [name, item] : expression.named) arguments.named.emplace_back(name, evaluate(*item));
            return call(callee, arguments);
        }
        case EKind::filter: return applyFilterExpression(expression, Value());
        case EKind::test: {
            Value input = evaluate(*expression.first);
            CallArguments arguments;
            for (const auto& item : expression.items) arguments.positional.push_back(evaluate(*item));
            for (const auto& [name, item] : expression.named) arguments.named.emplace_back(name, evaluate(*item));
            return applyTest(*this, expression.name, input, arguments) != expression.negated;
        }
        case EKind::unary: {
            Value operand = evaluate(*expression.first);
            if (expression.name == "not") return !operand.truthy();
            if (!operand.isNumber()) fail("unary '" + expression.name + "' needs a number");
            if (expression.name == "+") return operand;
            if (operand.isInt()) {
                if (operand.asInt() == INT64_MIN) fail("integer overflow");
                return -operand.asInt();
            }
            return -operand.asNumber();
        }
        case EKind::binary: return binary(expression);
        case EKind::conditional:
            if (evaluate(*expression.third).truthy()) return evaluate(*expression.first);
            return expression.second ? evaluate(*expression.second) : Value();
    }
    fail("unknown expression");
}

namespace {

bool contains(const Value& container, const Value& item) {
    if (container.isString()) {
        if (!item.isString()) return false;
        return container.asString().find(item.asString()) != std::string::npos;
    }
    if (container.isArray()) {
        for (const auto& element : container.asArray()) {
            if (element == item) return true;
        }
        return false;
    }
    if (container.isObject()) return item.isString() && container.asObject().find(item.asString()) != nullptr;
    return false;
}

}  // namespace

Value Interpreter::binary(const Expression& expression) {
    const std::string& op = expression.name;
    if (op == "and") {
        Value left = evaluate(*expression.first);
        return left.truthy() ? evaluate(*expression.second) : left;
    }
    if (op == "or") {
        Value left = evaluate(*expression.first);
        return left.truthy() ? left : evaluate(*expression.second);
    }
    Value left = evaluate(*expression.first);
    Value right = evaluate(*expression.second);
    if (op == "==") return left == right;
    if (op == "!=") return !(left == right);
    if (op == "in") return contains(right, left);
    if (op == "not in") return !contains(right, left);
    if (op == "~") {
        std::string text = left.toText();
        std::string tail = right.toText();
        checkSize(text.size() + tail.size());
        return text + tail;
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=") {
        int order = 0;
        if (left.isNumber() && right.isNumber()) {
            order = left.asNumber() < right.asNumber() ? -1 : left.asNumber() > right.asNumber() ? 1 : 0;
        } else if (left.isString() && right.isString()) {
            order = left.asString().compare(right.asString());
        } else {
            fail(std::string("cannot compare ") + left.typeName() + " with " + right.typeName());
        }
        if (op == "<") return order < 0;
        if (op == ">") return order > 0;
        if (op == "<=") return order <= 0;
        return order >= 0;
    }
    if (op == "+") {
        if (left.isString() && right.isString()) {
            checkSize(left.asString().size() + right.asString().size());
            return left.asString() + right.asString();
        }
        if (left.isArray() && right.isArray()) {
            Array items = left.asArray();
            countIterations(static_cast<std::int64_t>(right.asArray().size()));
            items.insert(items.end(), right.asArray().begin(), right.asArray().end());
            return items;
        }
    }
    if (op == "*" && (left.isString() || left.isArray()) && right.isInt()) {
        std::int64_t count = std::max<std::int64_t>(0, right.asInt());
        if (left.isString()) {
            const std::string& unit = left.asString();
            if (!unit.empty()) checkSize(static_cast<std::size_t>(std::min<std::int64_t>(count, INT64_MAX / static_cast<std::int64_t>(unit.size()))) * unit.size());
            std::string text;
            for (std::int64_t i = 0; i < count; ++i) text += unit;
            return text;
        }
        countIterations(count * static_cast<std::int64_t>(std::min<std::size_t>(left.asArray().size(), 1)));
        Array items;
        for (std::int64_t i = 0; i < count; ++i) items.insert(items.end(), left.asArray().begin(), left.asArray().end());
        return items;
    }
    if (!left.isNumber() || !right.isNumber()) {
        fail(std::string("unsupported operand types for '") + op + "': " + left.typeName() + " and " + right.typeName());
    }
    if (left.isInt() && right.isInt() && op != "/") {
        std::int64_t a = left.asInt(), b = right.asInt(), result = 0;
        if (op == "+") {
            if (__builtin_add_overflow(a, b, &result)) fail("integer overflow");
            return result;
        }
        if (op == "-") {
            if (__builtin_sub_overflow(a, b, &result)) fail("integer overflow");
            return result;
        }
        if (op == "*") {
            if (__builtin_mul_overflow(a, b, &result)) fail("integer overflow");
            return result;
        }
        if (op == "//" || op == "%") {
            if (b == 0) fail("division by zero");
            if (a == INT64_MIN && b == -1) fail("integer overflow");
            std::int64_t quotient = a / b, remainder = a % b;
            // Python floors toward negative infinity.
            if (remainder != 0 && ((remainder < 0) != (b < 0))) {
                --quotient;
                remainder += b;
            }
            return op == "//" ? quotient : remainder;
        }
        if (op == "**") {
            if (b < 0) return std::pow(static_cast<double>(a), static_cast<double>(b));
            if (a == 0 || a == 1) return b == 0 ? 1 : a;
            if (a == -1) return b % 2 == 0 ? 1 : -1;
            result = 1;
            for (std::int64_t i = 0; i < b; ++i) {
                if (__builtin_mul_overflow(result, a, &result)) fail("integer overflow");
            }
            return result;
        }
    }
    double a = left.asNumber(), b = right.asNumber();
    if (op == "+") return a + b;
    if (op == "-") return a - b;
    if (op == "*") return a * b;
    if (op == "/") {
        if (b == 0) fail("division by zero");
        return a / b;
    }
    if (op == "//") {
        if (b == 0) fail("division by zero");
        return std::floor(a / b);
    }
    if (op == "%") {
        if (b == 0) fail("division by zero");
        double r = std::fmod(a, b);
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
    }
    if (op == "**") return std::pow(a, b);
    fail("unknown operator '" + op + "'");
}

}  // namespace jinja
