/*
 * Fills an object with the functions a template can call by name, each stored as a callable that
 * receives the interpreter and the call's arguments. Most build a value and return it at once. The
 * cycler and joiner keep state between calls, held through shared pointers that their closures
 * capture, so each object a template creates advances on its own.
 */
#include "Libraries/Jinja/Globals.hpp"

#include <ctime>
#include <memory>
#include <utility>

#include "Libraries/Jinja/BuiltinSupport.hpp"
#include "Libraries/Jinja/Interpreter.hpp"

namespace jinja {

void addGlobals(Object& globals) {
    globals.set("namespace", Function([](Interpreter& interpreter, CallArguments& arguments) -> Value {
        Object space;
        space.isNamespace = true;
        for (const auto& value : arguments.positional) {
            if (!value.isObject()) interpreter.fail("namespace takes a dict or named values");
            for (const auto& [key, item] : value.asObject().entries) space.set(key, item);
        }
        // Named values are set after the positional dicts, so they win on a shared key:
        // namespace({"a": 1}, a=2) holds 2.
        for (const auto& [key, item] : arguments.named) space.set(key, item);
        return space;
    }));
    globals.set("dict", Function([](Interpreter&, CallArguments& arguments) -> Value {
        Object object;
        for (const auto& [key, item] : arguments.named) object.set(key, item);
        return object;
    }));
    globals.set("range", Function([](Interpreter& interpreter, CallArguments& arguments) -> Value {
        std::vector<std::int64_t> bounds;
        for (const auto& value : arguments.positional) {
            if (!value.isInt()) interpreter.fail("range needs integers");
            bounds.push_back(value.asInt());
        }
        if (bounds.empty() || bounds.size() > 3) interpreter.fail("range takes one to three integers");
        // A single bound is the stop and counting starts at 0. range(2, 10, 3) gives 2, 5, 8; the
        // stop itself is not included.
        std::int64_t start = bounds.size() == 1 ? 0 : bounds[0];
        std::int64_t stop = bounds.size() == 1 ? bounds[0] : bounds[1];
        std::int64_t step = bounds.size() == 3 ? bounds[2] : 1;
        if (step == 0) interpreter.fail("range step cannot be zero");
        Array items;
        for (std::int64_t i = start; step > 0 ? i < stop : i > stop;) {
            // Counted before the item is added, so the iteration bound also limits how large the
            // list can grow.
            interpreter.countIterations();
            items.emplace_back(i);
            // Past the end of the 64-bit range no later value could lie before the stop, so
            // overflow simply ends the list.
            if (__builtin_add_overflow(i, step, &i)) break;
        }
        return items;
    }));
    globals.set("raise_exception", Function([](Interpreter&, CallArguments& arguments) -> Value {
        std::string message = arguments.positional.empty() ? std::string("the template raised an exception")
                                                           : arguments.positional[0].toText();
        throw TemplateError(message);
    }));
    globals.set("strftime_now", Function([](Interpreter& interpreter, CallArguments& arguments) -> Value {
        const Value* format = arguments.get(0, "format");
        if (format == nullptr || !format->isString()) interpreter.fail("strftime_now needs a format text");
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char buffer[256];
        // If the formatted text does not fit the buffer, strftime returns 0, and the result is
        // then an empty text.
        std::size_t length = std::strftime(buffer, sizeof buffer, format->asString().c_str(), &local);
        return std::string(buffer, length);
    }));
    globals.set("cycler", Function([](Interpreter& interpreter, CallArguments& arguments) -> Value {
        if (arguments.positional.empty()) interpreter.fail("cycler needs at least one item");
        struct Cycle {
            Array items;
            std::size_t position = 0;
        };
        auto cycle = std::make_shared<Cycle>(Cycle{arguments.positional});
        auto object = std::make_shared<Object>();
        object->set("current", cycle->items[0]);
        // The methods update `current` through a weak handle: the object owns them.
        std::weak_ptr<Object> self = object;
        // Keeps the index and the visible current item in step. A next function that outlives its
        // object still cycles; only the update of current is skipped.
        auto moveTo = [cycle, self](std::size_t position) {
            cycle->position = position;
            if (auto alive = self.lock()) alive->set("current", cycle->items[position]);
        };
        object->set("next", Function([cycle, moveTo](Interpreter&, CallArguments&) -> Value {
            // Copied before the move, so next returns the item that was current. With a, b, c the
            // first call returns a and leaves current at b; the third returns c and wraps to a.
            Value item = cycle->items[cycle->position];
            moveTo((cycle->position + 1) % cycle->items.size());
            return item;
        }));
        object->set("reset", Function([moveTo](Interpreter&, CallArguments&) -> Value {
            moveTo(0);
            return None{};
        }));
        return Value(object);
    }));
    globals.set("joiner", Function([](Interpreter&, CallArguments& arguments) -> Value {
        Value separator = argumentOr(arguments, 0, "sep", Value(", "));
        auto used = std::make_shared<bool>(false);
        return Function([separator, used](Interpreter&, CallArguments&) -> Value {
            // The exchange returns the old flag while setting it, so the first call gives an empty
            // text and later calls the separator. Calling it before each item thus puts separators
            // only between items.
            if (!std::exchange(*used, true)) return std::string();
            return separator;
        });
    }));
}

}  // namespace jinja
