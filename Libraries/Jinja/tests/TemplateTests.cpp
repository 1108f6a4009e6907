/*
 * Exercises the engine end to end: template text and a Json context go in, and the tests check the
 * rendered text or the TemplateError thrown. The tables of plain results go through the render
 * helper with default options, while the tests of limits and of whitespace settings construct
 * Template with their own TemplateOptions. Syntax errors must come from the constructor alone,
 * whereas evaluation errors are looked for over construction and rendering together. The last
 * tests pin how far output, loops, calls and nested values may grow before rendering stops.
 */
#include <gtest/gtest.h>

#include "Libraries/Jinja/Template.hpp"

namespace {

using jinja::Template;
using jinja::TemplateError;
using Json = nlohmann::ordered_json;

// Parses and renders in one step with default options, so a TemplateError from either stage
// reaches the caller. Without a context, a name that the template does not set itself is undefined
// unless the engine supplies it.
std::string render(const std::string& source, const Json& context = Json::object()) {
    return Template(source).render(context);
}

struct Case {
    const char* source;
    const char* expected;
};

TEST(JinjaTemplateTests, ExpressionsRenderAsPythonJinjaDoes) {
    // Brace lists made up of pairs that start with a text become objects, so user is a dict, while
    // {1, 2, 3} becomes a list. The ordered Json type keeps the keys as written, which the tojson
    // and keys() rows rely on to see role before content.
    const Json context = {{"name", "Ada"}, {"items", {1, 2, 3}}, {"user", {{"role", "user"}, {"content", " hi "}}}, {"flag", true}};
    // Division rounds down and the remainder takes the sign of the divisor: -7 // 2 is -4, and -7
    // % 3 is 2 because -7 = 3 * -3 + 2. An index past the end or a missing key renders as nothing,
    // so items[0], items[-1] and items[5] print 13. split(',') keeps the empty piece between two
    // commas, while split() treats a run of spaces as one separator.
    const Case cases[] = {
        {"{{ 1 + 2 * 3 }}", "7"},
        {"{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 7 / 2 }} {{ 2 ** 10 }}", "3 -4 1 2 3.5 1024"},
        {"{{ 'a' ~ 1 ~ none }}", "a1None"},
        {"{{ 'ab' * 3 }}", "ababab"},
        {"{{ name + '!' }}", "Ada!"},
        {"{{ items[0] }}{{ items[-1] }}{{ items[5] }}", "13"},
        {"{{ items[::-1] }} {{ items[1:] }} {{ 'hello'[1:3] }}", "[3, 2, 1] [2, 3] el"},
        {"{{ user.role }}/{{ user['content'] }}/{{ user.missing }}", "user/ hi /"},
        {"{{ 'x' if flag else 'y' }}{{ 'x' if not flag else 'y' }}{{ 'z' if false }}", "xy"},
        {"{{ 2 in items }} {{ 'd' in name }} {{ 'role' in user }} {{ 5 not in items }}", "True True True True"},
        {"{{ [1, 'a', none, true, 1.5] }}", "[1, 'a', None, True, 1.5]"},
        {"{{ {'a': 1, 'b': [2]} }}", "{'a': 1, 'b': [2]}"},
        {"{{ 1 == 1.0 }} {{ 'a' < 'b' }} {{ 3 >= 4 }}", "True True False"},
        {"{{ none or 'fallback' }} {{ 0 and 1 }}", "fallback 0"},
        {"{{ 1.0 }} {{ 0.1 + 0.2 }} {{ 1e20 }} {{ 0.00001 }}", "1.0 0.30000000000000004 1e+20 1e-05"},
        {"{{ 'é' | upper }} {{ 'hello world' | title }} {{ 'hELLO' | capitalize }}", "É Hello World Hello"},
        {"{{ '  pad  ' | trim }}|{{ 'xxhixx'.strip('x') }}|{{ '\\n\\nhi'.lstrip('\\n') }}", "pad|hi|hi"},
        {"{{ 'a,b,,c'.split(',') }} {{ ' a  b '.split() }} {{ 'a b c'.split(' ', 1) }}", "['a', 'b', '', 'c'] ['a', 'b'] ['a', 'b c']"},
        {"{{ 'abc'.startswith('a') }} {{ 'abc'.endswith(('x', 'c')) }}", "True True"},
        {"{{ items | length }} {{ name | length }} {{ items | first }} {{ items | last }} {{ items | join('-') }}", "3 3 1 3 1-2-3"},
        {"{{ missing | default('d') }} {{ '' | default('e', true) }}", "d e"},
        {"{{ user | tojson }}", "{\"role\": \"user\", \"content\": \" hi \"}"},
        {"{{ {'a': [1, {'b': 'é'}]} | tojson(indent=2) }}", "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"é\"\n    }\n  ]\n}"},
        {"{{ [3, 1, 2] | sort }} {{ ['b', 'A', 'c'] | sort(reverse=true) }} {{ [1, 1, 2] | unique | list }}", "[1, 2, 3] ['c', 'b', 'A'] [1, 2]"},
        {"{{ [{'n': 'x'}, {'n': 'y'}] | map(attribute='n') | join }}", "xy"},
        {"{{ ['a', 'b'] | map('upper') | list }}", "['A', 'B']"},
        {"{{ [1, 2, 3, 4] | select('even') | list }} {{ [1, 2, 3] | reject('odd') | list }}", "[2, 4] [2]"},
        {"{{ [{'r': 'a', 'k': 1}, {'r': 'b'}] | selectattr('r', 'equalto', 'b') | list }}", "[{'r': 'b'}]"},
        {"{{ [{'k': 1}, {}] | selectattr('k', 'defined') | list | length }}", "1"},
        {"{{ {'b': 1, 'a': 2} | dictsort }} {{ {'b': 1} | items | list }}", "[('a', 2), ('b', 1)] [('b', 1)]"},
        {"{{ 'a-b' | replace('-', '+') }} {{ '12' | int + 1 }} {{ '2.5' | float }} {{ -3 | abs }} {{ 2.567 | round(2) }}", "a+b 13 2.5 3 2.57"},
        {"{{ 'a\\nb' | indent(2) }}|{{ 'a\\nb' | indent(2, true) }}", "a\n  b|  a\n  b"},
        {"{{ [1, 2] | sum }} {{ [3, 1] | min }} {{ [3, 1] | max }} {{ 5 is odd }} {{ 6 is divisibleby 3 }}", "3 1 3 True True"},
        {"{{ x is defined }} {{ none is none }} {{ 'a' is string }} {{ 1 is number }} {{ {} is mapping }} {{ [] is iterable }}", "False True True True True True"},
        {"{{ true is true }} {{ 1 is true }} {{ false is false }} {{ 1 is integer }} {{ 1.5 is float }} {{ 'a' is not string }}", "True False True True True False"},
        {"{{ user.get('role') }} {{ user.get('x', 'dflt') }} {{ user.keys() | list }} {{ user.items() | list | length }}", "user dflt ['role', 'content'] 2"},
        {"{{ range(3) | list }} {{ range(1, 7, 2) | list }} {{ range(3, 0, -1) | list }}", "[0, 1, 2] [1, 3, 5] [3, 2, 1]"},
        {"{{ 'ab'.upper() }}{{ 'Ab'.lower() }}{{ 'a-b-c'.replace('-', '', 1) }}{{ 'abcb'.find('b') }}{{ 'abcb'.count('b') }}", "ABabab-c12"},
        {"{{ ', '.join(['x', 'y']) }}", "x, y"},
        {"{{ \"it's\" }} {{ 'say \"hi\"' }} {{ 'tab\\there' }}", "it's say \"hi\" tab\there"},
    };
    // A wrong text is recorded and the loop goes on, but a TemplateError is not caught here and
    // ends the test at that row.
    for (const auto& [source, expected] : cases) {
        EXPECT_EQ(render(source, context), expected) << source;
    }
}

// A plain set inside a for loop ends with the iteration's scope, so x is still 1 after the loop.
// An attribute of a namespace outlives it: ns.x grows from 1 by 1 and then by 2, giving 4.
TEST(JinjaTemplateTests, StatementsAndScoping) {
    const Json context = {{"messages", Json::array({{{"role", "user"}, {"content", "a"}}, {{"role", "assistant"}, {"content", "b"}}})}};
    // The loop row prints index, index0, first, last, revindex and length without gaps, so the
    // first of two messages reads 1 0 True False 2 2. In the break row, 0 is printed, 1 is skipped
    // by continue, 2 is printed and 3 ends the loop, giving 02.
    const Case cases[] = {
        {"{% if false %}x{% elif 1 %}y{% else %}z{% endif %}", "y"},
        {"{% for m in messages %}{{ loop.index }}{{ loop.index0 }}{{ loop.first }}{{ loop.last }}{{ loop.revindex }}{{ loop.length }} {% endfor %}",
         "10TrueFalse22 21FalseTrue12 "},
        {"{% for m in messages %}{{ loop.previtem.role if loop.previtem is defined else '-' }}{% endfor %}", "-user"},
        {"{% for x in [] %}x{% else %}empty{% endfor %}", "empty"},
        {"{% for k, v in {'a': 1, 'b': 2}.items() %}{{ k }}={{ v }};{% endfor %}", "a=1;b=2;"},
        {"{% for x in [1, 2, 3, 4] if x is even %}{{ x }}{% endfor %}", "24"},
        {"{% for x in range(10) %}{% if x == 3 %}{% break %}{% endif %}{% if x == 1 %}{% continue %}{% endif %}{{ x }}{% endfor %}", "02"},
        {"{% for x in 'ab' %}{{ x }}.{% endfor %}", "a.b."},
        {"{% for x in [1, 2] %}{{ loop.cycle('o', 'e') }}{% endfor %}", "oe"},
        {"{% set x = 1 %}{% for i in [1] %}{% set x = 2 %}{% endfor %}{{ x }}", "1"},
        {"{% set ns = namespace(x=1) %}{% for i in [1, 2] %}{% set ns.x = ns.x + i %}{% endfor %}{{ ns.x }}", "4"},
        {"{% set a, b = [1, 2] %}{{ b }}{{ a }}", "21"},
        {"{% set block %}in {{ 1 }}{% endset %}[{{ block }}]", "[in 1]"},
        {"{% set block | upper %}abc{% endset %}{{ block }}", "ABC"},
        {"{% macro greet(name, punct='!') %}Hi {{ name }}{{ punct }}{% endmacro %}{{ greet('A') }} {{ greet('B', punct='?') }}", "Hi A! Hi B?"},
        {"{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap('b') %}bold{% endcall %}", "<b>bold</b>"},
        {"{% filter upper %}shout {{ 'it' }}{% endfilter %}", "SHOUT IT"},
        {"{# a comment #}x{#- trimmed -#} y", "xy"},
        {"a  {{- 'b' -}}  c", "abc"},
        {"{% for m in messages %}{% generation %}{{ m.content }}{% endgeneration %}{% endfor %}", "ab"},
    };
    for (const auto& [source, expected] : cases) {
        EXPECT_EQ(render(source, context), expected) << source;
    }
}

// With the defaults, the line break directly after a block tag is dropped, and so is the
// indentation before a block tag that begins its line.
TEST(JinjaTemplateTests, TrimBlocksAndLstripBlocks) {
    EXPECT_EQ(render("{% if true %}\n  yes\n{% endif %}\nafter"), "  yes\nafter");
    // The line break after x is ordinary text and stays; those after the two tags and the spaces
    // before them go.
    EXPECT_EQ(render("line\n    {% if true %}\nx\n    {% endif %}\n"), "line\nx\n");
    // The space before the tag follows other text on the line, so it is no indentation and stays.
    EXPECT_EQ(render("a {% if true %}b{% endif %}"), "a b");
    // Trimming applies to block tags, not to output tags, so this line break stays.
    EXPECT_EQ(render("{{ 'x' }}\n{{ 'y' }}"), "x\ny");
    // A plus sign turns the stripping off on its own side of a tag: the first keeps the two
    // spaces, the second the line break.
    EXPECT_EQ(render("  {%+ if true %}z{% endif +%}\nend"), "  z\nend");
    // A single line break at the very end of the source is dropped even where no tag comes before
    // it.
    EXPECT_EQ(render("text\n"), "text");
    jinja::TemplateOptions plain;
    plain.trimBlocks = false;
    plain.lstripBlocks = false;
    // With both settings off, the indentation and the line break around the tag come through
    // unchanged.
    EXPECT_EQ(Template("  {% if true %}\nx{% endif %}", plain).render(Json::object()), "  \nx");
}

// Only the constructor runs here, so each source must be refused while it is parsed, before a
// context exists. That includes the include and import statements, which fail without looking for
// a file.
TEST(JinjaTemplateTests, MalformedTemplatesAreClearErrors) {
    const char* sources[] = {
        "{% if x %}no end", "{{ 1 + }}", "{% for %}{% endfor %}", "{{ 'unterminated }}", "{% endif %}",
        "{% include 'file.txt' %}", "{% import 'x' as y %}", "{{ x", "{% set %}", "{{ a[1:2:3:4] }}", "{{ @ }}",
    };
    for (const char* source : sources) {
        EXPECT_THROW(Template{source}, TemplateError) << source;
    }
}

// Rendering and parsing both happen inside EXPECT_THROW, so a row passes whichever stage reports
// the error. Adding 1 to the largest 64-bit integer must fail and neither wrap around nor turn
// into a float. Reading an attribute of an undefined name fails too, although a missing key of a
// dict renders as nothing.
TEST(JinjaTemplateTests, EvaluationErrorsAreClear) {
    const char* sources[] = {
        "{{ undefined_name.attribute }}", "{{ 1 + 'a' }}", "{{ 1 // 0 }}", "{{ nope() }}", "{{ 1 | nofilter }}",
        "{{ 1 is notatest }}", "{% set x = 1 %}{% set x.y = 2 %}", "{{ 9223372036854775807 + 1 }}", "{% for x in 5 %}{% endfor %}",
    };
    for (const char* source : sources) {
        EXPECT_THROW(render(source), TemplateError) << source;
    }
    try {
        render("{{ raise_exception('Conversation roles must alternate') }}");
        FAIL();
    } catch (const TemplateError& error) {
        // The whole message is compared, so text given to raise_exception must arrive unchanged,
        // with no line number or other prefix.
        EXPECT_STREQ(error.what(), "Conversation roles must alternate");
    }
}

TEST(JinjaTemplateTests, SandboxBoundsStopRunawayTemplates) {
    jinja::TemplateOptions options;
    // The limits are small enough for a short template to reach each one, and set apart so that a
    // row can pass one and still meet another: 900 rounds stay below 1000, but at ten bytes a
    // round they write 9000 bytes.
    options.limits.maximumLoopIterations = 1000;
    options.limits.maximumOutputBytes = 4096;
    options.limits.maximumCallDepth = 16;
    // Nested loops share one count: two ranges of 100 make 10000 rounds though neither passes 1000
    // alone. The doubling row starts with 2 bytes, stands at 4096 after 11 rounds and fails in the
    // twelfth. In the last three rows the operand fits in 4096 bytes but its result does not fit
    // its bound: 2000 characters or words exceed 1000 items, and 2000 escapes of four bytes make
    // 8000.
    const char* sources[] = {
        "{% for i in range(2000) %}{% endfor %}",
        "{% for i in range(100) %}{% for j in range(100) %}{% endfor %}{% endfor %}",
        "{% for i in range(900) %}xxxxxxxxxx{% endfor %}",
        "{{ 'x' * 100000 }}",
        "{% set ns = namespace(s='ab') %}{% for i in range(40) %}{% set ns.s = ns.s + ns.s %}{% endfor %}",
        "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}",
        // Results that outgrow their operand: a value per character, a value per word, longer escapes.
        "{{ ('x' * 2000) | list | length }}",
        "{{ ('a ' * 2000).split() | length }}",
        "{{ ('<' * 2000) | escape | length }}",
    };
    for (const char* source : sources) {
        try {
            Template(source, options).render(Json::object());
            ADD_FAILURE() << "no bound stopped: " << source;
        } catch (const TemplateError& error) {
            // Different bounds stop these templates, so only the word their messages share is
            // looked for.
            EXPECT_NE(std::string(error.what()).find("limit"), std::string::npos) << error.what();
        }
    }
    // Each bound holds at the limit itself and stops one byte past it; values that are only measured
    // meet their own bound, not the output's.
    const std::pair<const char*, bool> edges[] = {
        {"{{ '{:>4096}'.format('x') | length }}", true},
        {"{{ '{:>4097}'.format('x') | length }}", false},
        {"{{ '{:é<2048}'.format('x') | length }}", true},  // the fill counts in bytes, two a character
        {"{{ '{:é<2049}'.format('x') | length }}", false},
        {"{{ ('ab' * 2048) | length }}", true},
        {"{{ ('ab' * 2049) | length }}", false},
        {"{% set s = 'x' * 2048 %}{{ (s + s) | length }}", true},
        {"{% set s = 'x' * 2048 %}{{ (s + s + 'x') | length }}", false},
        {"{% set s = 'x' * 2048 %}{{ (s ~ s) | length }}", true},
        {"{% set s = 'x' * 2048 %}{{ (s ~ 'x' ~ s) | length }}", false},
        {"{{ 'x' * 4096 }}", true},
        {"{{ 'x' * 4095 }}{{ 'xx' }}", false},
    };
    // In the rows with the é fill, a width of 2048 means x and 2047 fills, 1 + 2 * 2047 = 4095
    // bytes, which fits; one more fill makes 4097. In the last row neither piece is too long, but
    // the output adds up to 4095 + 2 bytes.
    for (const auto& [source, fits] : edges) {
        try {
            const std::string output = Template(source, options).render(Json::object());
            EXPECT_TRUE(fits) << "no bound stopped: " << source;
            EXPECT_LE(output.size(), 4096u) << source;
        } catch (const TemplateError& error) {
            EXPECT_FALSE(fits) << source << ": " << error.what();
        }
    }

    std::string deep = std::string(500, '(') + "1" + std::string(500, ')');
    // The throw must come from parsing, as nothing is rendered: 500 open parentheses have to end
    // in a TemplateError and not use up the stack.
    EXPECT_THROW(Template("{{ " + deep + " }}"), TemplateError);

    // Printing, comparing and freeing a value recurse once per level, so values nest only so deep.
    struct Wrapping {
        std::string source;
        std::string expected;  // empty: the nesting bound stops the template
    };
    // In the second row, the empty list wrapped 50 times has 51 levels, hence 51 brackets on each
    // side. It is printed in the last round only, so the expected text holds a single value.
    const Wrapping wrappings[] = {
        {"{% set v = [] %}{% for i in range(450000) %}{% set v = [v] %}{% endfor %}{{ v | length }}", ""},
        {"{% set v = [] %}{% for i in range(50) %}{% set v = [v] %}{% if loop.last %}{{ v | tojson }}{% endif %}{% endfor %}",
         std::string(51, '[') + std::string(51, ']')},
        // A list as deep as allowed, one level too deep inside a namespace.
        {"{% set ns = namespace(x=0) %}{% set v = [] %}{% for i in range(255) %}{% set v = [v] %}"
         "{% if loop.last %}{% set ns.x = v %}{% endif %}{% endfor %}",
         ""},
    };
    for (const auto& [source, expected] : wrappings) {
        try {
            EXPECT_EQ(render(source), expected) << source;
            // The third template prints nothing even when it succeeds, and that would equal its
            // empty expected text. This check is what makes such a row fail if no bound stopped
            // it.
            EXPECT_FALSE(expected.empty()) << "no bound stopped: " << source;
        } catch (const TemplateError& error) {
            EXPECT_TRUE(expected.empty()) << error.what();
            // The wording matters: the first row runs 450000 rounds, and a stop by the loop or
            // output limit would not show that nesting is bounded.
            EXPECT_NE(std::string(error.what()).find("nesting levels"), std::string::npos) << error.what();
        }
    }
}

TEST(JinjaTemplateTests, SharedListsAreCopiedOnlyWhenTheTemplateBuildsNewOnes) {
    // Each round builds a new list from the old one and stores it back in the namespace, so both
    // items are there after the loop. The attribute named items is read as the stored list, not as
    // a method.
    EXPECT_EQ(render("{% set ns = namespace(items=[]) %}{% for i in [1, 2] %}{% set ns.items = ns.items + [i] %}{% endfor %}{{ ns.items }}"),
              "[1, 2]");
    // The braces make messages a list holding one object, so index 0 reaches the object and
    // content its text.
    EXPECT_EQ(render("{{ messages[0].content }}", {{"messages", {{{"content", "first"}}}}}), "first");
}

}  // namespace
