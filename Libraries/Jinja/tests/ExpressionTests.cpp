#include "Libraries/Jinja/tests/RenderCases.hpp"

namespace {

using jinja::testing::expectRenders;

TEST(JinjaExpressionTests, OperatorsBindWithJinjaPrecedence) {
    expectRenders({
        {"{{ not 1 == 2 }} {{ not false and false }} {{ 'a' in 'abc' and not 'd' in 'abc' }} {{ 1 not in [1] or 2 > 1 }}",
         "True False True True"},
        // `**` associates to the left, and unary minus binds tighter than it.
        {"{{ 2 ** 3 ** 2 }} {{ -2 ** 2 }} {{ 10 - 2 - 3 }} {{ 2 * 3 % 4 }} {{ 7 // 2 * 2 }}", "64 4 5 2 6"},
        // `~` binds tighter than `+` and looser than `*`.
        {"{{ 'x' ~ 2 * 3 }}", "x6"},
        {"{{ 1 + 2 ~ 3 }}", "error: unsupported operand types for '+'"},
        {"{{ 1 if 0 else 2 if 0 else 3 }}", "3"},
        // Comparisons chain as in Python, each operand evaluated once.
        {"{{ 0 < 5 < 10 }} {{ 0 < 15 < 10 }} {{ 1 == 1 != 2 }} {{ 'a' in 'ab' in 'abc' }}", "True False True True"},
        {"{% set c = cycler(1, 5) %}{{ 0 < c.next() < 3 }}{{ c.current }}", "True5"},
    });
}

TEST(JinjaExpressionTests, NumberLiteralsReadAsPythonReadsThem) {
    expectRenders({
        // A float literal past the range is infinite and one below it is zero, never an error of the reader.
        {"{{ 1e400 }} {{ -1e400 }} {{ 1e-400 }} {{ 1e400 > 1 }}", "inf -inf 0.0 True"},
        {"{{ 99999999999999999999 }}", "error: integer literal out of range"},
        {"{{ messages.99999999999999999999 }}", "error: integer literal out of range"},
        {"{{ messages.1 }}", "b", R"({"messages": ["a", "b"]})"},
    });
}

TEST(JinjaExpressionTests, TuplesPrintAndCompareAsPythonTuples) {
    expectRenders({
        {"{{ (1, 'a') }} {{ (1,) }} {{ {'a': 1} | items | list }} {{ {'a': 1}.items() | list }}", "(1, 'a') (1,) [('a', 1)] [('a', 1)]"},
        {"{{ (1, 2) == [1, 2] }} {{ (1, 2) == (1, 2) }} {{ (1, 2) | list }}", "False True [1, 2]"},
    });
}

TEST(JinjaExpressionTests, AttributeAccessFindsDictMethodsBeforeKeys) {
    expectRenders({
        {"{% set d = {'items': [1], 'values': 2} %}{{ d['items'] }} {{ d.items is callable }} {{ d.get('values') }}", "[1] True 2"},
        {"{% set ns = namespace(items=3) %}{{ ns.items }}", "3"},
        {"{{ spec.items | length }}", "error: has no length", R"({"spec": {"items": [1]}})"},
    });
}

TEST(JinjaExpressionTests, StringLiteralsTakePythonEscapes) {
    expectRenders({
        {R"({{ '\u00e9\x41\U0001F600\101\0' | length }} {{ '\u00e9\x41' }})", "5 éA"},
        {R"({{ '\q' }})", "\\q"},
        {R"({{ '\u12' }})", "error: truncated escape"},
        {R"({{ '\ud800' }})", "error: escape names no character"},
    });
}

TEST(JinjaExpressionTests, NamespacesRefuseToContainThemselves) {
    expectRenders({
        {"{% set ns = namespace(a=1) %}{% set ns.self = [ns] %}{{ ns }}", "error: a namespace cannot contain itself"},
        {"{% set a = namespace() %}{% set b = namespace(a=a) %}{% set a.b = {'x': b} %}", "error: a namespace cannot contain itself"},
        {"{% set a = namespace() %}{% set b = namespace(v=1) %}{% set a.b = b %}{{ a.b.v }}", "1"},
    });
}

TEST(JinjaExpressionTests, RepetitionIsCountedBeforeItsResultIsBuilt) {
    jinja::TemplateOptions options;
    options.limits.maximumLoopIterations = 1000;
    options.limits.maximumOutputBytes = 4096;
    expectRenders({
        // An empty result costs nothing, however large the count.
        {"{{ ('' * 10**11) | length }} {{ ([] * 10**11) | length }} {{ ('ab' * -2) | length }} {{ [1] * 0 }}", "0 0 0 []"},
        {"{{ ('ab' * 2048) | length }} {{ ([1, 2, 3] * 300) | length }}", "4096 900"},
        // Every item of the result is counted, not every copy of the list.
        {"{{ ([1, 2, 3] * 400) | length }}", "error: limit of 1000 loop iterations"},
        {"{{ ('ab' * 2049) | length }}", "error: limit of 4096 bytes"},
        {"{{ 'ab' * 9223372036854775807 }}", "error: limit of 4096 bytes"},
        {"{{ [1, 2] * 9223372036854775807 }}", "error: limit of 1000 loop iterations"},
        // Each repetition holds its own copy of a text item.
        {"{{ (['x' * 3000] * 2) | length }}", "error: limit of 4096 bytes"},
    }, options);
}

// Ten levels of ten shared references make a value of 10^10 items from a few hundred bytes.
constexpr const char* sharedTenfold =
    "{% set ns = namespace(v=[1]) %}{% for i in range(10) %}"
    "{% set ns.v = [ns.v, ns.v, ns.v, ns.v, ns.v, ns.v, ns.v, ns.v, ns.v, ns.v] %}{% endfor %}";

TEST(JinjaExpressionTests, HugeSharedValuesFailInsteadOfExhaustingMemory) {
    jinja::TemplateOptions options;
    options.limits.maximumOutputBytes = 1 << 16;
    for (const char* use : {"{{ ns.v }}", "{{ ns.v | tojson }}", "{{ ns.v | string | length }}", "{{ (ns.v ~ '') | length }}"}) {
        expectRenders({{(std::string(sharedTenfold) + use).c_str(), "error: exceeded the limit of 65536 bytes"}}, options);
    }
    // Checking a namespace assignment for cycles visits each shared part once, and a value equals itself at once.
    expectRenders({{(std::string(sharedTenfold) + "{% set other = namespace() %}{% set other.v = ns.v %}{{ ns.v == other.v }}").c_str(),
                    "True"}});
}

}  // namespace
