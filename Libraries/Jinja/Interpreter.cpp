/*
 * Runs a parsed template by walking its tree: statements append text to the current output buffer,
 * and expressions evaluate to values. Names live in a stack of frames with the globals and context
 * at the bottom; loops push one frame, and a macro call swaps in the stack its macro was defined
 * under. Break and continue travel upward as a returned Flow until a loop consumes them, while
 * errors travel as exceptions, so whatever changes the frames, the output buffer or the call depth
 * must undo that on both paths. Loop work, text size and call depth are counted against the limits
 * as the run proceeds.
 */
#include "Libraries/Jinja/Interpreter.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>

#include "Libraries/Jinja/BuiltinSupport.hpp"
#include "Libraries/Jinja/Builtins.hpp"
#include "Libraries/Jinja/Globals.hpp"
#include "Libraries/Jinja/Methods.hpp"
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
    // Built-ins go in first, so a context entry with the same name replaces the built-in. Both
    // share the bottom frame, which lookup reaches last; a loop variable or macro parameter can
    // therefore hide either one.
    for (auto& [name, value] : builtins.entries) (*globals)[name] = value;
    for (const auto& [name, value] : context.entries) (*globals)[name] = value;
    frames_.push_back(std::move(globals));
}

// The line is that of the statement executed last, since executeStatement sets line_ before doing
// anything else. An error inside a multi-line expression is reported at its statement's line.
void Interpreter::fail(const std::string& what) const {
    throw TemplateError("template error at line " + std::to_string(line_) + ": " + what);
}

void Interpreter::countIterations(std::int64_t count) {
    // Comparing with what is left, rather than adding first, keeps a huge count from overflowing
    // the sum. With a limit of 1,000,000 and 999,990 used, a count of 10 passes and 11 fails. The
    // total covers the interpreter's whole life and is not reset for each loop.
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
    // The check comes before the append, so the buffer never grows past the bound. It measures
    // only the current buffer: text captured for a macro or block is measured there first, and
    // again when it is appended to the outer one.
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

// Redirects output to a fresh buffer while the callback runs, then puts the previous buffer back,
// on an exception too; otherwise output_ would be left pointing at a destroyed local. A break
// cannot cross a capture: inside a macro body or set block it fails unless a loop within that same
// body consumes it.
std::string Interpreter::capture(const std::function<Flow()>& run) {
    std::string buffer;
    std::string* saved = output_;
    output_ = &buffer;
    try {
        if (run() != Flow::normal) fail("'break' or 'continue' outside a loop");
    } catch (...) {
        output_ = saved;
        throw;
    }
    output_ = saved;
    return buffer;
}

std::string Interpreter::capture(const Body& body) {
    return capture([&] { return execute(body); });
}

Interpreter::Flow Interpreter::execute(const Body& body) {
    for (const auto& statement : body) {
        Flow flow = executeStatement(*statement);
        // The first break or continue skips the remaining statements and is handed up unchanged,
        // through any nested conditionals, to the runLoop call that acts on it.
        if (flow != Flow::normal) return flow;
    }
    return Flow::normal;
}

Interpreter::Flow Interpreter::executeStatement(const Statement& statement) {
    line_ = statement.line;
    switch (statement.kind) {
        case SKind::text: append(statement.text); break;
        case SKind::print: append(textOf(evaluate(*statement.expression))); break;
        case SKind::conditional:
            for (const auto& [condition, body] : statement.branches) {
                // Only the first truthy branch runs, and later conditions are not evaluated. The
                // branch's Flow is returned rather than dropped, so a break inside an if still
                // reaches the loop around it. No frame is pushed, so names set in a branch stay
                // visible after it.
                if (evaluate(*condition).truthy()) return execute(body);
            }
            return execute(statement.elseBody);
        case SKind::forLoop: return executeFor(statement);
        case SKind::set: executeSet(statement); break;
        case SKind::setBlock: {
            Value text = capture(statement.body);
            // The innermost filter of this chain has no operand of its own, so
            // applyFilterExpression starts from the captured text.
            if (statement.expression) text = applyFilterExpression(*statement.expression, text);
            assign(statement.names[0], text);
            break;
        }
        case SKind::macro: assign(statement.names[0], makeMacro(statement, statement.names[0])); break;
        case SKind::callBlock: {
            const Expression& callExpression = *statement.expression;
            // The call is taken apart here instead of going through evaluate, because the block's
            // body must be added as one more named argument. It is added after the call's own
            // arguments, so an explicit caller argument is found first and this one is left over.
            Value callee = evaluate(*callExpression.first);
            CallArguments arguments;
            for (const auto& item : callExpression.items) arguments.positional.push_back(evaluate(*item));
            for (const auto& [name, item] : callExpression.named) arguments.named.emplace_back(name, evaluate(*item));
            arguments.named.emplace_back("caller", makeMacro(statement, "caller"));
            append(textOf(call(callee, arguments)));
            break;
        }
        case SKind::filterBlock: append(textOf(applyFilterExpression(*statement.expression, capture(statement.body)))); break;
        case SKind::breakLoop: return Flow::breakLoop;
        case SKind::continueLoop: return Flow::continueLoop;
    }
    return Flow::normal;
}

// The iterable is evaluated before runLoop pushes its frame, so it sees the surrounding scope and
// not the loop's own names. Depth 0 is the outermost level, shown to the template as loop.depth 1.
Interpreter::Flow Interpreter::executeFor(const Statement& statement) { return runLoop(statement, evaluate(*statement.expression), 0); }

namespace {

// What `loop.cycle` and `loop.changed` read across the iterations of one loop.
struct LoopState {
    // Zero-based position of the current iteration, refreshed before the body runs. The functions
    // on the loop object hold this state through a shared pointer, so it stays valid for as long
    // as they do.
    std::int64_t index = 0;
    // Empty until the first call of loop.changed, which is distinct from an empty argument list;
    // the first call therefore returns true whatever it is given.
    std::optional<Array> lastChanged;
};

// Positions of the entries of `loop` that change with each iteration.
namespace loopEntry {
// These must match the order of the initializer list in runLoop, because entries are updated by
// position and not by key. The gap from 6 to 8 holds length, depth and depth0, which stay fixed
// for the whole loop.
constexpr std::size_t index = 0, index0 = 1, revindex = 2, revindex0 = 3, first = 4, last = 5, previtem = 9, nextitem = 10;
}

}  // namespace

Interpreter::Flow Interpreter::runLoop(const Statement& statement, const Value& iterable, int depth) {
    Array items = toList(*this, iterable);

    // One frame serves all iterations, so a name set in one pass is still there in the next, and
    // disappears when the loop ends. The guard below pops it on a normal return, on break and on
    // an exception.
    auto frame = std::make_shared<Frame>();
    frames_.push_back(frame);
    struct PopFrame {
        std::vector<std::shared_ptr<Frame>>& frames;
        ~PopFrame() { frames.pop_back(); }
    } popFrame{frames_};

    auto bind = [&](const Value& item) {
        // A single name takes the whole item, even when it is a list. Several names need a list of
        // exactly that length: two names accept [1, 2] but fail on [1, 2, 3] or on a number.
        if (statement.names.size() == 1) {
            (*frame)[statement.names[0]] = item;
            return;
        }
        if (!item.isArray() || item.asArray().size() != statement.names.size()) {
            fail("cannot unpack a loop item into " + std::to_string(statement.names.size()) + " names");
        }
        for (std::size_t i = 0; i < statement.names.size(); ++i) (*frame)[statement.names[i]] = item.asArray()[i];
    };
    // The filter runs over all items before the first iteration, so length, revindex, last and
    // nextitem count only the kept ones, and the else body also runs when nothing is kept. Tested
    // and kept items are each counted: 10 items of which 4 are kept cost 14 iterations. The name
    // loop is not bound in this frame yet, so in the condition it means an enclosing loop, if
    // there is one.
    if (statement.condition) {
        Array kept;
        for (const auto& item : items) {
            countIterations();
            bind(item);
            if (evaluate(*statement.condition).truthy()) kept.push_back(item);
        }
        items = std::move(kept);
    }

    // One `loop` object serves every iteration, as in Jinja; its entries change in place.
    const auto length = static_cast<std::int64_t>(items.size());
    auto state = std::make_shared<LoopState>();
    auto loop = std::make_shared<Object>();
    loop->entries = {{"index", 0}, {"index0", 0}, {"revindex", 0}, {"revindex0", 0}, {"first", false}, {"last", false},
                     {"length", length}, {"depth", depth + 1}, {"depth0", depth}, {"previtem", Value()}, {"nextitem", Value()}};
    loop->entries.emplace_back("cycle", Function([state](Interpreter& interpreter, CallArguments& arguments) -> Value {
        if (arguments.positional.empty()) interpreter.fail("loop.cycle needs at least one value");
        // The remainder wraps around the values: at index 4 with three values, 4 % 3 = 1 picks the
        // second. The empty check above also prevents a division by zero here.
        return arguments.positional[static_cast<std::size_t>(state->index) % arguments.positional.size()];
    }));
    loop->entries.emplace_back("changed", Function([state](Interpreter&, CallArguments& arguments) -> Value {
        // The whole argument list is compared with that of the previous call, so several values
        // count as changed when one of them differs.
        if (state->lastChanged == arguments.positional) return false;
        state->lastChanged = arguments.positional;
        return true;
    }));
    if (statement.recursive) {
        // The nested run returns its output as text, which the calling expression then prints. It
        // goes through call, so maximumCallDepth bounds the recursion. The frames of the outer
        // levels are still on the stack, and the inner body can read their names where it does not
        // bind its own. The statement is held by reference, so the parsed template must outlive
        // the loop object.
        loop->callable = std::make_shared<Function>([&statement, depth](Interpreter& interpreter, CallArguments& arguments) -> Value {
            if (arguments.positional.size() != 1 || !arguments.named.empty()) interpreter.fail("loop() takes one iterable");
            const Value& children = arguments.positional[0];
            return interpreter.capture([&] { return interpreter.runLoop(statement, children, depth + 1); });
        });
    }
    (*frame)["loop"] = Value(loop);
    auto& entries = loop->entries;
    // With length 3, the first pass has index 1, index0 0, revindex 3 and revindex0 2; the last
    // has index 3, index0 2, revindex 1 and revindex0 0. The entries are updated before the item
    // is bound and the body runs, so the body reads current values.
    for (std::int64_t i = 0; i < length; ++i) {
        countIterations();
        state->index = i;
        entries[loopEntry::index].second = i + 1;
        entries[loopEntry::index0].second = i;
        entries[loopEntry::revindex].second = length - i;
        entries[loopEntry::revindex0].second = length - i - 1;
        entries[loopEntry::first].second = i == 0;
        entries[loopEntry::last].second = i == length - 1;
        entries[loopEntry::previtem].second = i > 0 ? items[static_cast<std::size_t>(i - 1)] : Value();
        entries[loopEntry::nextitem].second = i + 1 < length ? items[static_cast<std::size_t>(i + 1)] : Value();
        bind(items[static_cast<std::size_t>(i)]);
        // Only break needs a test. A continue has already ended the body's execute early, and the
        // loop then simply moves on to the next item.
        if (execute(statement.body) == Flow::breakLoop) break;
    }
    // `break` in the else body belongs to an enclosing loop.
    return items.empty() ? execute(statement.elseBody) : Flow::normal;
}

namespace {

// Each shared list or dict is visited once: values can share parts many times over.
bool reaches(const Value& value, const Object* target, std::unordered_set<const void*>& visited) {
    // Lists are identified by address, not by content. Meeting one again answers false because the
    // first visit already searched it, or is still searching it; a hit there ends the whole search
    // through any_of.
    if (value.isArray()) {
        if (!visited.insert(&value.asArray()).second) return false;
        return std::any_of(value.asArray().begin(), value.asArray().end(),
                           [&](const Value& item) { return reaches(item, target, visited); });
    }
    if (!value.isObject()) return false;
    if (&value.asObject() == target) return true;
    if (!visited.insert(&value.asObject()).second) return false;
    const auto& entries = value.asObject().entries;
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return reaches(entry.second, target, visited); });
}

}  // namespace

void Interpreter::executeSet(const Statement& statement) {
    Value value = evaluate(*statement.expression);
    if (!statement.attribute.empty()) {
        // This is a copy of the value, but the namespace object behind it is shared, so the write
        // below is seen wherever the namespace is held. That is how a loop body can pass a result
        // out, since its plain assignments end with its frame.
        Value target = lookup(statement.names[0]);
        if (!target.isObject() || !target.asObject().isNamespace) {
            fail("cannot assign an attribute of '" + statement.names[0] + "', which is not a namespace");
        }
        // A namespace is the one value a template can change, so it is the one way to a cycle, which
        // printing would follow forever.
        std::unordered_set<const void*> visited;
        if (reaches(value, &target.asObject(), visited)) fail("a namespace cannot contain itself");
        Value::checkNestable(value);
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
    // The right side is fully evaluated before a name is written, so a swap such as a, b = b, a
    // works: the list already holds both old values.
    Array items = value.asArray();
    for (std::size_t i = 0; i < statement.names.size(); ++i) assign(statement.names[i], items[i]);
}

// Expects the macro's scopes to be installed already, with frame as the innermost one. For
// parameters a and b=2, the call m(1, c=3) sets a to 1, leaves c over for kwargs or an error, and
// then gives b its default 2.
void Interpreter::bindMacroArguments(const Statement& definition, const std::string& name, Frame& frame, CallArguments& arguments) {
    const auto& parameters = definition.parameters;
    auto& named = arguments.named;
    // Removes the argument it returns, so whatever remains in named after the parameters and
    // caller are served is exactly the set of extras.
    auto take = [&](const std::string& key) -> std::optional<Value> {
        auto found = std::find_if(named.begin(), named.end(), [&](const auto& entry) { return entry.first == key; });
        if (found == named.end()) return std::nullopt;
        Value value = std::move(found->second);
        named.erase(found);
        return value;
    };
    std::vector<bool> given(parameters.size(), false);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // A positional value wins, and a named argument for the same parameter is then not taken.
        // It stays in named and ends up in kwargs or in the error below, so it is not silently
        // lost.
        std::optional<Value> value = i < arguments.positional.size() ? std::optional(arguments.positional[i]) : take(parameters[i].first);
        given[i] = value.has_value();
        if (value) frame[parameters[i].first] = std::move(*value);
    }
    if (definition.readsCaller) frame["caller"] = take("caller").value_or(Value());
    if (definition.readsKwargs) {
        Object extra;
        for (auto& [key, value] : named) extra.set(key, std::move(value));
        frame["kwargs"] = std::move(extra);
    } else if (!named.empty()) {
        if (named.front().first == "caller") fail("macro '" + name + "' was invoked with two values for the special caller argument");
        fail("macro '" + name + "' takes no keyword argument '" + named.front().first + "'");
    }
    if (definition.readsVarargs) {
        Array extra;
        // Extras start right after the last parameter: with two parameters and five positional
        // arguments, varargs holds the last three.
        for (std::size_t i = parameters.size(); i < arguments.positional.size(); ++i) extra.push_back(arguments.positional[i]);
        frame["varargs"] = Value::tuple(std::move(extra));
    } else if (arguments.positional.size() > parameters.size()) {
        fail("macro '" + name + "' takes not more than " + std::to_string(parameters.size()) + " argument(s)");
    }
    // Defaults run in the macro's scope, so they can read the parameters before them.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // A parameter passed explicitly keeps its value even when that value is undefined, because
        // given records presence and not content. One with neither argument nor default becomes
        // undefined without an error. Defaults are evaluated anew on each call.
        if (given[i]) continue;
        frame[parameters[i].first] = parameters[i].second ? evaluate(*parameters[i].second) : Value();
    }
}

Value Interpreter::makeMacro(const Statement& statement, const std::string& name) {
    const Statement* definition = &statement;
    // A macro sees the scopes it was defined in (as a Python closure does) and its own arguments.
    // It holds them weakly: a macro lives in one of those scopes, and a scope that has ended is gone.
    std::vector<std::weak_ptr<Frame>> closure(frames_.begin(), frames_.end());
    // The function keeps a plain pointer to the definition, so the parsed template must outlive
    // the macro. Scopes are looked up by name at call time, so a macro can call itself or one
    // defined later in the same scope.
    return Function([definition, name, closure](Interpreter& interpreter, CallArguments& arguments) -> Value {
        auto frame = std::make_shared<Frame>();
        std::vector<std::shared_ptr<Frame>> scopes;
        // Locking keeps the surviving scopes alive for the length of the call. Their order is
        // preserved, with the new frame added last, so lookup still goes from inner to outer.
        for (const auto& scope : closure) {
            if (auto alive = scope.lock()) scopes.push_back(std::move(alive));
        }
        scopes.push_back(frame);
        std::vector<std::shared_ptr<Frame>> saved = std::exchange(interpreter.frames_, std::move(scopes));
        int savedLine = interpreter.line_;
        // Puts the caller's scopes and line back on return and on an exception. Without the line,
        // a later error in the calling statement would be reported at a line inside the macro.
        struct Restore {
            Interpreter& interpreter;
            std::vector<std::shared_ptr<Frame>>& saved;
            int line;
            ~Restore() {
                interpreter.frames_ = std::move(saved);
                interpreter.line_ = line;
            }
        } restore{interpreter, saved, savedLine};
        // Binding must follow the scope swap, because defaults are evaluated through frames_. The
        // arguments were already evaluated in the caller's scopes.
        interpreter.bindMacroArguments(*definition, name, *frame, arguments);
        return interpreter.capture(definition->body);
    });
}

Value Interpreter::lookup(const std::string& name) const {
    // The innermost frame is searched first, so inner names hide outer ones. An unknown name gives
    // undefined, and an error arises only where that value is used in a way that refuses it.
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
        auto found = (*frame)->find(name);
        if (found != (*frame)->end()) return found->second;
    }
    return Value();
}

// Writes to the innermost frame alone and never updates an outer variable of the same name; inside
// a loop or macro it creates a local one that hides it.
void Interpreter::assign(const std::string& name, Value value) { (*frames_.back())[name] = std::move(value); }

Value Interpreter::call(const Value& callee, CallArguments& arguments) {
    if (!callee.isCallable()) fail(std::string("a value of type ") + callee.typeName() + " cannot be called");
    // The depth is raised before the check, and the destructor lowers it again even when the check
    // fails. With a limit of 64, the 64th nested call runs and the 65th is refused, which bounds
    // the C++ stack used by recursive macros and loops.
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
    // A missing key yields undefined, but reading from undefined fails: with an empty dict d, d.a
    // is undefined and d.a.b is an error.
    if (object.isUndefined()) fail("cannot read '" + name + "' of an undefined value");
    // `d.items` is the dict's method before its key, as Python's getattr sees it; `d['items']` is the key.
    if (object.isObject() && !object.asObject().isNamespace) {
        if (Value method = boundMethod(object, name); !method.isUndefined()) return method;
    }
    if (object.isObject()) {
        if (const Value* found = object.asObject().find(name)) return *found;
        return Value();
    }
    return boundMethod(object, name);
}

Value Interpreter::index(const Value& object, const Value& key) {
    if (object.isUndefined()) fail("cannot index an undefined value");
    if (object.isObject()) {
        if (key.isString()) {
            // The order is the reverse of attribute: the key is tried first, and a method of that
            // name only when the key is absent.
            if (const Value* found = object.asObject().find(key.asString())) return *found;
            return boundMethod(object, key.asString());
        }
        return Value();
    }
    if ((object.isArray() || object.isString()) && key.isInt()) {
        if (object.isString()) {
            // Strings are indexed by code point, not by byte, so an index never splits a
            // multi-byte character. Negative indexes count from the end: with size 3, -1 becomes
            // 2, while -4 becomes -1 and gives undefined.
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
        // The three items are start, stop and step, and a null one was omitted. None and undefined
        // count as omitted too.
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
        // The fallback is returned as it is, without the negative adjustment. For 'hello'[::-1]
        // the range runs from 4 down to the exclusive stop -1; if that -1 were adjusted like a
        // written bound, it would become 4 and the result would be empty.
        if (!value) return fallback;
        std::int64_t v = *value < 0 ? *value + size : *value;
        // A forward slice may start or stop at size, and a backward one at -1, each being the
        // exclusive end for its direction. Bounds outside the value are therefore shortened and
        // not refused: on five characters, [-3:99] covers 2 up to 5.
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

// The outermost filter is the last to run: x|a|b is b applied to a applied to x, so the recursion
// first walks down to the operand. Input survives only when the innermost filter has no operand,
// and is otherwise replaced.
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
        case EKind::list:
        case EKind::tuple: {
            Array items;
            for (const auto& item : expression.items) items.push_back(evaluate(*item));
            return expression.kind == EKind::tuple ? Value::tuple(std::move(items)) : Value(std::move(items));
        }
        case EKind::dict: {
            Object object;
            // Keys and values alternate in items, so entry i is a key and i + 1 its value.
            for (std::size_t i = 0; i + 1 < expression.items.size(); i += 2) {
                Value key = evaluate(*expression.items[i]);
                if (!key.isString()) fail("dict keys must be strings");
                object.set(key.asString(), evaluate(*expression.items[i + 1]));
            }
            return object;
        }
        case EKind::attribute: return attribute(evaluate(*expression.first), expression.name);
        case EKind::index: {
            // Evaluated in its own statement so that the object comes before the key; C++ does not
            // fix the order in which function arguments are evaluated.
            Value object = evaluate(*expression.first);
            return index(object, evaluate(*expression.second));
        }
        case EKind::slice: return slice(evaluate(*expression.first), expression);
        case EKind::call: {
            Value callee = evaluate(*expression.first);
            // Checked before the arguments are evaluated, while the callee's expression is still
            // at hand to name it in the message.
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
                // The negation of the smallest 64-bit integer does not fit in 64 bits, and
                // computing it would be undefined behaviour.
                if (operand.asInt() == INT64_MIN) fail("integer overflow");
                return -operand.asInt();
            }
            return -operand.asNumber();
        }
        case EKind::binary: return binary(expression);
        case EKind::compare: return compareChain(expression);
        case EKind::conditional:
            // The condition is the third operand, the result the first and the else part the
            // second. Only the chosen side is evaluated, and without an else part the result is
            // undefined.
            if (evaluate(*expression.third).truthy()) return evaluate(*expression.first);
            return expression.second ? evaluate(*expression.second) : Value();
    }
    fail("unknown expression");
}

namespace {

// For a string this is a substring search, where an empty item is always found. A list compares
// elements by equality, and a dict looks at its keys, not its values.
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
        // The result is one of the operands, not a boolean: 0 or 5 gives 5, and 0 and 5 gives 0.
        // The right side is left unevaluated when the left one decides.
        return left.truthy() ? evaluate(*expression.second) : left;
    }
    if (op == "or") {
        Value left = evaluate(*expression.first);
        return left.truthy() ? left : evaluate(*expression.second);
    }
    return operate(op, evaluate(*expression.first), evaluate(*expression.second));
}

Value Interpreter::compareChain(const Expression& expression) {
    Value left = evaluate(*expression.first);
    for (const auto& [op, operand] : expression.named) {
        Value right = evaluate(*operand);
        // Stops at the first false link, so later operands are not evaluated. For 1 < 5 < 3, the
        // first link holds, 5 moves to the left, and 5 < 3 ends the chain with false.
        if (!operate(op, left, right).truthy()) return false;
        left = std::move(right);
    }
    return true;
}

Value Interpreter::operate(const std::string& op, const Value& left, const Value& right) {
    if (op == "==") return left == right;
    if (op == "!=") return !(left == right);
    if (op == "in") return contains(right, left);
    if (op == "not in") return !contains(right, left);
    if (op == "~") {
        std::string text = textOf(left);
        std::string tail = textOf(right);
        checkSize(text.size() + tail.size());
        return text + tail;
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=") {
        int order = 0;
        if (left.isNumber() && right.isNumber()) {
            order = left.asNumber() < right.asNumber() ? -1 : left.asNumber() > right.asNumber() ? 1 : 0;
        } else if (left.isString() && right.isString()) {
            // Strings are ordered by their bytes and not as numbers or by language rules: '10'
            // sorts before '9', and 'Z' before 'a'.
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
        // The result's size is known before it is built, so it is refused first; an empty result
        // is returned at once, whatever the count.
        const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, right.asInt()));
        auto times = [count](std::size_t size) {
            std::size_t total = 0;
            // An overflowing product becomes SIZE_MAX, so it is refused by the limits instead of
            // wrapping to a small number that would pass them.
            return __builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total;
        };
        if (left.isString()) {
            const std::string& unit = left.asString();
            const std::size_t bytes = times(unit.size());
            checkSize(bytes);
            std::string text;
            text.reserve(bytes);
            for (std::size_t i = 0; bytes > 0 && i < count; ++i) text += unit;
            return text;
        }
        const Array& unit = left.asArray();
        const std::size_t size = times(unit.size());
        // The cap keeps a saturated size from turning negative in the cast. For ['abcd', 1] *
        // 1000, 2000 elements are counted here and 4000 bytes of text are checked below, both
        // before anything is allocated.
        countIterations(static_cast<std::int64_t>(std::min<std::size_t>(size, INT64_MAX)));
        // Lists and dicts are shared by every copy, but each copy holds its own texts.
        std::size_t textBytes = 0;
        for (const auto& item : unit) textBytes += item.isString() ? item.asString().size() : 0;
        checkSize(times(textBytes));
        Array items;
        items.reserve(size);
        for (std::size_t i = 0; size > 0 && i < count; ++i) items.insert(items.end(), unit.begin(), unit.end());
        return items;
    }
    if (!left.isNumber() || !right.isNumber()) {
        fail(std::string("unsupported operand types for '") + op + "': " + left.typeName() + " and " + right.typeName());
    }
    // Division is left out because it always produces a floating-point result: 7 / 2 is 3.5.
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
            // The one quotient that does not fit in 64 bits; C++ leaves both / and % undefined for
            // it.
            if (a == INT64_MIN && b == -1) fail("integer overflow");
            std::int64_t quotient = a / b, remainder = a % b;
            // Python floors toward negative infinity.
            if (remainder != 0 && ((remainder < 0) != (b < 0))) {
                // C++ truncates toward zero, so -7 and 2 first give quotient -3 and remainder -1.
                // The signs of remainder and divisor differ, so they become -4 and 1, and quotient
                // * b + remainder is still -7.
                --quotient;
                remainder += b;
            }
            return op == "//" ? quotient : remainder;
        }
        if (op == "**") {
            if (b < 0) return std::pow(static_cast<double>(a), static_cast<double>(b));
            // Bases 0, 1 and -1 never overflow, so the loop below would run for the full exponent.
            // Every other base at least doubles in size with each step and overflows by the 64th
            // multiplication, which keeps that loop short however large the exponent is.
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
        // The result of fmod has the sign of the dividend, so it is shifted to the divisor's sign
        // to agree with the integer branch: -7.5 % 2 gives -1.5 first and then 0.5.
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return r;
    }
    if (op == "**") return std::pow(a, b);
    fail("unknown operator '" + op + "'");
}

}  // namespace jinja
