/*
 * Covers for loops: recursion through loop(), the bound on its depth, and what the loop object
 * reports about the iteration. Two tests hand tables to expectRenders, while the depth test builds
 * its nested Json in code and catches the TemplateError itself.
 */
#include "Libraries/Jinja/tests/RenderCases.hpp"

namespace {

using jinja::testing::expectRenders;
using Json = nlohmann::ordered_json;

constexpr const char* tree =
    R"({"tree": [{"name": "a", "children": [{"name": "b", "children": [{"name": "c", "children": []}]}]},
                 {"name": "d", "children": []}]})";

// loop(x) runs the same body over x with a depth one greater and an index that starts again at 1.
// In the third row the filter drops b, which leaves a with no children to visit, so the else body
// prints the dash.
TEST(JinjaLoopTests, RecursiveLoopsRenderChildrenOneLevelDeeper) {
    expectRenders({
        {"{% for n in tree recursive %}{{ loop.depth }}{{ n.name }}{% if n.children %}[{{ loop(n.children) }}]{% endif %}{% endfor %}",
         "1a[2b[3c]]1d", tree},
        {"{% for n in tree recursive %}{{ loop.depth0 }}.{{ loop.index }}{{ loop(n.children) }} {% endfor %}", "0.11.12.1   0.2 ", tree},
        // The filter and the else body apply at every level.
        {"{% for n in tree if n.name != 'b' recursive %}{{ n.name }}({{ loop(n.children) }}){% else %}-{% endfor %}", "a(-)d(-)", tree},
        {"{% for n in tree %}{{ loop(n.children) }}{% endfor %}", "error: cannot be called", tree},
        {"{% for n in tree recursive %}{{ loop() }}{% endfor %}", "error: loop() takes one iterable", tree},
    });
}

TEST(JinjaLoopTests, RecursionDeeperThanTheCallBoundFails) {
    Json node = {{"children", Json::array()}};
    // A hundred wrappings give 101 levels, past the 64 calls allowed. Json::array is spelled out
    // because a brace list of one Json value can be read as a copy of that value.
    for (int i = 0; i < 100; ++i) node = {{"children", Json::array({node})}};
    jinja::Template recursive("{% for n in items recursive %}{{ loop(n.children) }}{% endfor %}");
    try {
        recursive.render(Json{{"items", Json::array({node})}});
        FAIL() << "the recursion was not bounded";
    } catch (const jinja::TemplateError& error) {
        EXPECT_NE(std::string(error.what()).find("limit of 64 nested calls"), std::string::npos) << error.what();
    }
}

// changed() compares with the value of the previous call, not with all values seen, so 1, 1, 2, 1
// prints 121. length and revindex0 count what the filter leaves: range(5) keeps 1 and 3, so length
// is 2.
TEST(JinjaLoopTests, LoopHelpersTrackTheIteration) {
    expectRenders({
        {"{% for x in [1, 1, 2, 1] %}{% if loop.changed(x) %}{{ x }}{% endif %}{% endfor %}", "121"},
        {"{% for x in [1, 2, 3] %}{{ loop.previtem | default('-') }}{{ x }}{{ loop.nextitem | default('-') }} {% endfor %}",
         "-12 123 23- "},
        {"{% for x in range(4) %}{{ loop.cycle('a', 'b', 'c') }}{% endfor %}", "abca"},
        {"{% for x in range(5) if x is odd %}{{ loop.index }}/{{ loop.length }}{{ loop.revindex0 }} {% endfor %}", "1/21 2/20 "},
        {"{% for x in [1, 3] if x is even %}{{ x }}{% else %}none{% endfor %}", "none"},
        // One loop object serves the loop, so a saved reference reads the current iteration.
        {"{% for x in [1, 2] %}{% set outer = loop %}{% for y in [1] %}{{ outer.index }}{{ loop.index }}{% endfor %}{% endfor %}", "1121"},
        // `break` in an else body ends the enclosing loop.
        {"{% for a in [1, 2] %}{{ a }}{% for b in [] %}{% else %}{% break %}{% endfor %}{% endfor %}", "1"},
        {"{% for x in none %}{% endfor %}", "error: not iterable"},
    });
}

}  // namespace
