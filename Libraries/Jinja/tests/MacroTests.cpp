/*
 * Covers how macros bind arguments, how a call block reaches its macro as caller, and which scopes
 * a macro body can read. The rows go through expectRenders, so an error row needs to quote just a
 * part of the message.
 */
#include "Libraries/Jinja/tests/RenderCases.hpp"

namespace {

using jinja::testing::expectRenders;

// Surplus arguments are accepted when the body reads varargs or kwargs; the error rows have empty
// bodies, so the same surplus is refused. In m(1, a=2) the parameter a is already filled by
// position, which makes the named a surplus too. Defaults are worked out for each call: m(3) gives
// b = 6 and m(a=4) gives 8.
TEST(JinjaMacroTests, ArgumentsBindAsJinjaMacrosBindThem) {
    expectRenders({
        // Extra positional arguments gather into the varargs tuple, extra named ones into kwargs.
        {"{% macro m(a) %}{{ a }}|{{ varargs }}|{{ varargs | join(',') }}{% endmacro %}{{ m(1, 2, 3) }}", "1|(2, 3)|2,3"},
        {"{% macro m(a) %}{{ a }}{% for k, v in kwargs.items() %};{{ k }}={{ v }}{% endfor %}{% endmacro %}{{ m(1, x=2, y='z') }}",
         "1;x=2;y=z"},
        {"{% macro m(a, b) %}{{ a }}{{ b }}{{ kwargs }}{% endmacro %}{{ m(b=2, a=1, c=3) }}", "12{'c': 3}"},
        {"{% macro m() %}{{ varargs | length }}{{ kwargs | length }}{% endmacro %}{{ m() }}", "00"},
        // A default can read the parameters before it.
        {"{% macro m(a, b=a * 2) %}{{ a }},{{ b }};{% endmacro %}{{ m(3) }}{{ m(3, 1) }}{{ m(a=4) }}", "3,6;3,1;4,8;"},
        {"{% macro m(a, b) %}[{{ b }}]{{ b is defined }}{% endmacro %}{{ m(1) }}", "[]False"},
        // A parameter named like a special name is an ordinary parameter.
        {"{% macro m(varargs) %}{{ varargs }}{% endmacro %}{{ m(5) }}", "5"},
        {"{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", "error: macro 'm' takes not more than 1 argument(s)"},
        {"{% macro m(a) %}{% endmacro %}{{ m(1, b=2) }}", "error: macro 'm' takes no keyword argument 'b'"},
        {"{% macro m(a) %}{% endmacro %}{{ m(1, a=2) }}", "error: macro 'm' takes no keyword argument 'a'"},
    });
}

// The block body acts as a macro named caller whose parameters stand after `call`, so defaults,
// varargs and the argument count error work as for other macros. In the first row caller(i,
// loop.index) fills item and n. A macro that does not read caller refuses a call block, and one
// that calls it without a block fails because nothing can be called.
TEST(JinjaMacroTests, CallBlocksPassACallerThatTakesArguments) {
    expectRenders({
        {"{% macro each(items) %}{% for i in items %}{{ caller(i, loop.index) }}{% endfor %}{% endmacro %}"
         "{% call(item, n) each(['a', 'b']) %}{{ n }}:{{ item }} {% endcall %}",
         "1:a 2:b "},
        {"{% macro twice() %}{{ caller() }}{{ caller() }}{% endmacro %}{% call twice() %}x{% endcall %}", "xx"},
        {"{% macro m() %}{{ caller(1, 2) }}{% endmacro %}{% call(a) m() %}{{ a }}{{ varargs }}{% endcall %}", "1(2,)"},
        {"{% macro m() %}{{ caller() }}{% endmacro %}{% call(a='dflt') m() %}{{ a }}{% endcall %}", "dflt"},
        // The caller sees every scope around the call block, not only the innermost one.
        {"{% macro w() %}{{ caller() }}{% endmacro %}{% for a in [1] %}{% for b in [2] %}{% call w() %}{{ a }}{{ b }}{% endcall %}"
         "{% endfor %}{% endfor %}",
         "12"},
        {"{% macro m() %}{{ caller(1, 2) }}{% endmacro %}{% call(a) m() %}{% endcall %}", "error: macro 'caller' takes not more than 1"},
        {"{% macro plain() %}x{% endmacro %}{% call plain() %}body{% endcall %}", "error: two values for the special caller argument"},
        {"{% macro m() %}{{ caller() }}{% endmacro %}{{ m() }}", "error: cannot be called"},
    });
}

// Names are looked up where the macro is defined, not where it is called: show() is defined inside
// the loop and reads x, while m() is defined before its loop and finds none. A set in the body
// ends with the call, so y stays undefined outside.
TEST(JinjaMacroTests, MacrosSeeTheScopesTheyAreDefinedIn) {
    expectRenders({
        {"{% for x in [1, 2] %}{% macro show() %}{{ x }}{% endmacro %}{{ show() }}{% endfor %}", "12"},
        {"{% macro outer(a) %}{% macro inner() %}{{ a }}{% endmacro %}{{ inner() }}{% endmacro %}{{ outer('o') }}", "o"},
        // A macro called from a loop does not see the loop's names.
        {"{% macro m() %}[{{ x }}]{% endmacro %}{% for x in [1] %}{{ m() }}{% endfor %}", "[]"},
        {"{% macro m() %}{% set y = 1 %}{% endmacro %}{{ m() }}[{{ y }}]", "[]"},
    });
}

}  // namespace
