/*
 * Runs tables of filter and test expressions through expectRenders, which builds a new Template
 * for each row and compares its text exactly, or looks for the words after "error: " inside the
 * TemplateError message. No state passes between rows, and a mismatch is recorded without ending
 * the table, so the rows after it still run.
 */
#include "Libraries/Jinja/tests/RenderCases.hpp"

namespace {

using jinja::testing::expectRenders;

TEST(JinjaFilterTests, ToJSONWritesWhatJsonDumpsWrites) {
    expectRenders({
        {"{{ {'a': 'é', 'b': [1, 2.0, none, true, 1e20]} | tojson }}", R"({"a": "é", "b": [1, 2.0, null, true, 1e+20]})"},
        {"{{ {'a': 'é😀'} | tojson(ensure_ascii=true) }}", R"({"a": "\u00e9\ud83d\ude00"})"},
        {"{{ {'a': [1, 2]} | tojson(separators=(',', ':')) }}", R"({"a":[1,2]})"},
        {"{{ {'b': 1, 'a': {'d': 1, 'c': 2}} | tojson(sort_keys=true) }}", R"({"a": {"c": 2, "d": 1}, "b": 1})"},
        // Indented output puts "," at line ends and keeps empty containers closed.
        {"{{ [1, [2], {}] | tojson(indent=1) }}", "[\n 1,\n [\n  2\n ],\n {}\n]"},
        {"{{ 'q\"b\\\\s\\nt\\x01\\x7f' | tojson }}", R"("q\"b\\s\nt\u0001)" "\x7f\""},
        {"{{ text | tojson }}", R"("\n\t")", R"({"text": "\n\t"})"},
        {"{{ missing | tojson }}", "error: cannot be converted to JSON"},
        {"{{ 1 | tojson(separators=',') }}", "error: separators must be two texts"},
    });
}

// 2.675 is stored slightly below the tie, so two digits give 2.67, whereas 1.25 is exact and goes
// to the even 1.2. int cuts '3.9' down to 3 and yields its argument, here 7, for text that is no
// number.
TEST(JinjaFilterTests, NumbersRoundAndConvertAsPythonDoes) {
    expectRenders({
        // round() ties to even on the exact binary value and keeps ints.
        {"{{ 2.5 | round }} {{ 3.5 | round }} {{ 2.675 | round(2) }} {{ 1.25 | round(1) }} {{ 7 | round }}", "2.0 4.0 2.67 1.2 7"},
        {"{{ 2.1 | round(0, 'ceil') }} {{ 2.9 | round(method='floor') }} {{ -0.5 | round }}", "3.0 2.0 -0.0"},
        {"{{ ' +12 ' | int }} {{ '1_000' | int }} {{ '3.9' | int }} {{ 'x' | int(7) }} {{ '1e3' | float }}", "12 1000 3 7 1000.0"},
        {"{{ 1 | round(method='half') }}", "error: round method must be common, ceil or floor"},
    });
}

// The replace row turns both 1001 and the argument 0 into text first. indent skips the first line
// unless its second argument is true, and empty lines unless blank is true, so nothing follows the
// last line break of 'a\nb\n'.
TEST(JinjaFilterTests, TextFiltersTakeAnyValueAsItsText) {
    expectRenders({
        {"{{ none | trim }} {{ 12 | upper }} [{{ missing | lower }}] {{ 1001 | replace(0, 'o') }}", "None 12 [] 1oo1"},
        {"{{ '' | indent(2, true) }}|{{ 'a\\n\\nb' | indent(2) }}|{{ 'a\\n\\nb' | indent(2, blank=true) }}|{{ 'a\\nb\\n' | indent('> ') }}",
         "  |a\n\n  b|a\n  \n  b|a\n> b\n"},
        {"{{ '<a href=\"x\">&</a>' | escape }}", "&lt;a href=&#34;x&#34;&gt;&amp;&lt;/a&gt;"},
    });
}

// The first of equal items is kept: 1.0 and true both equal 1 and fall away. With attribute, the
// comparison reads n but whole items are passed on, so the map after it can still read n.
TEST(JinjaFilterTests, UniqueComparesWithoutCaseByDefault) {
    expectRenders({
        {"{{ ['a', 'A', 'b', 1, 1.0, true] | unique | list }}", "['a', 'b', 1]"},
        {"{{ ['a', 'A'] | unique(case_sensitive=true) | list }}", "['a', 'A']"},
        {"{{ [{'n': 'x'}, {'n': 'X'}, {'n': 'y'}] | unique(attribute='n') | map(attribute='n') | join }}", "xy"},
    });
}

// Named brace fields use up no positional argument: n, v and s are filled by name, so the
// unnumbered fields take 7, 'mid' and 'x' in order. A width pads but does not cut, so 'abc'
// survives {:^2} whole. In the printf style, %05.1f turns 3.14159 into 3.1 and fills it with zeros
// to 003.1.
TEST(JinjaFilterTests, FormatFillsPrintfAndBraceFields) {
    expectRenders({
        {"{{ '%s-%05.1f|%-4d|%x|%#X|%+d|%%|%r' | format('a', 3.14159, 7, 255, 255, 3, 'q') }}", "a-003.1|7   |ff|0XFF|+3|%|'q'"},
        {"{{ '%(n)s=%(v)03d' | format(n='x', v=2) }} {{ '%5s|%.2s' | format('ab', 'xyz') }}", "x=002    ab|xy"},
        {"{{ '%d' | format(2.9) }} {{ '%c%c' | format(72, 'i') }}", "2 Hi"},
        {"{{ '{} {}'.format('a', 1) }} {{ '{1}{0}'.format('x', 'y') }} {{ '{{}}'.format() }}", "a 1 yx {}"},
        {"{{ '{n:>4}|{v:.2f}|{s!r}|{:03d}|{:^7}|{:*<4}'.format(7, 'mid', 'x', n='ab', v=2.5, s='q') }}",
         "  ab|2.50|'q'|007|  mid  |x***"},
        // Centred with an odd padding, the extra fill goes to the right, as Python puts it.
        {"{{ '[{:^6}][{:-^4}][{:^2}]'.format('mid', 'x', 'abc') }}", "[ mid  ][-x--][abc]"},
        {"{{ '{:,}'.format(1) }}", "error: unsupported format character ','"},
        {"{{ '%s %s' | format(1) }}", "error: not enough arguments for format string"},
        {"{{ '%s' | format(1, 2) }}", "error: not all arguments converted"},
        {"{{ '%d' | format('x') }}", "error: needs a number"},
        {"{{ '{2}'.format(1) }}", "error: replacement index 2 out of range"},
        {"{{ '{' .format(1) }}", "error: single '{'"},
    });
}

// The number tests ask for the type, not the value, so 1.0 is no integer. For 'in' the item is the
// left operand: reject('in', [2]) drops 2.
TEST(JinjaFilterTests, TestsFollowPythonTypes) {
    expectRenders({
        {"{{ true is number }} {{ true is integer }} {{ 1.0 is integer }} {{ none is mapping }} {{ 'a' is sequence }}",
         "True False False False True"},
        {"{{ [1, 2] | reject('in', [2]) | list }} {{ ['a', 'b'] | select('in', 'abc') | list }}", "[1] ['a', 'b']"},
        {"{{ x is callable }} {{ joiner() is callable }}", "False True"},
    });
}

// Since none | list is an error, a row that ends in list and gives [] shows that the filter before
// it handed on an empty sequence and not none itself.
TEST(JinjaFilterTests, SequenceFiltersTakeNoneAsJinjaDoes) {
    expectRenders({
        {"{% set tools = none %}{{ tools | selectattr('type', 'equalto', 'x') | list | length }}", "0"},
        // The filtering filters give nothing for any false value, before reading their arguments.
        {"{{ none | select | list }} {{ none | reject('odd') | list }} {{ none | rejectattr('a') | list }} {{ none | map('upper') | list }}",
         "[] [] [] []"},
        {"{{ none | map(attribute='a') | list }} {{ none | map | list }} {{ 0 | select | list }} {{ false | selectattr('a') | list }}",
         "[] [] [] []"},
        {"{{ 5 | select | list }}", "error: a value of type integer is not iterable"},
        // The others read none as Python does, and fail.
        {"{{ none | first }}", "error: a value of type none is not iterable"},
        {"{{ none | last }}", "error: a value of type none is not iterable"},
        {"{{ none | join(', ') }}", "error: a value of type none is not iterable"},
        {"{{ none | list }}", "error: a value of type none is not iterable"},
        {"{{ none | sort }}", "error: a value of type none is not iterable"},
        {"{{ none | reverse }}", "error: a value of type none is not iterable"},
        {"{{ none | unique | list }}", "error: a value of type none is not iterable"},
        {"{{ none | min }}", "error: a value of type none is not iterable"},
        {"{{ none | sum }}", "error: a value of type none is not iterable"},
        {"{{ none | length }}", "error: a value of type none has no length"},
        {"{{ none | dictsort }}", "error: dictsort needs a dict"},
        {"{{ none | items }}", "error: items needs a dict"},
    });
}

}  // namespace
