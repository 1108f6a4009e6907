/*
 * Checks the place that cycler and joiner keep between calls within one render.
 */
#include "Libraries/Jinja/tests/RenderCases.hpp"

namespace {

using jinja::testing::expectRenders;

// next() returns the current item and then steps on, wrapping at the end. In the first row the
// third next() leaves 'b' current, so the closing a shows that reset() went back to the start.
TEST(JinjaGlobalTests, CyclerAndJoinerKeepTheirPlace) {
    expectRenders({
        {"{% set c = cycler('a', 'b') %}{{ c.next() }}{{ c.next() }}{{ c.current }}{{ c.next() }}{{ c.reset() }}{{ c.current }}",
         "abaaNonea"},
        {"{% set c = cycler(1, 2, 3) %}{% for i in range(5) %}{{ c.next() }}{% endfor %}", "12312"},
        // A method kept apart from its cycler still works after the cycler is gone.
        {"{% set n = cycler('x', 'y').next %}{{ n() }}{{ n() }}{{ n() }}", "xyx"},
        {"{% set pipe = joiner(' | ') %}{% for x in ['a', 'b', 'c'] %}{{ pipe() }}{{ x }}{% endfor %}", "a | b | c"},
        {"{% set comma = joiner() %}{{ comma() }}1{{ comma() }}2", "1, 2"},
        {"{{ cycler() }}", "error: cycler needs at least one item"},
    });
}

}  // namespace
