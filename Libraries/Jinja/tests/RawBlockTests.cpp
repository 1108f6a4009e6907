#include "Libraries/Jinja/tests/RenderCases.hpp"

namespace {

using jinja::testing::expectRenders;

TEST(JinjaRawBlockTests, RawTextIsNotInterpretedAndHonoursWhitespaceControl) {
    expectRenders({
        {"{% raw %}{{ x }}{% if %}{# c #}{% endraw %}", "{{ x }}{% if %}{# c #}"},
        {"{% raw %}{% endraw %}", ""},
        {"a {%- raw -%}  {{ x }}  {%- endraw -%}  b", "a{{ x }}b"},
        {"a {%+ raw %} x {% endraw +%} b", "a  x  b"},
        // lstrip_blocks takes the indentation of both tags; trim_blocks the line break after the end tag.
        {"  {% raw %}x\n    {% endraw %}\nnext", "x\nnext"},
        {"{%raw%}{{ '%}' }}{%endraw%}", "{{ '%}' }}"},
        // Only a whole `raw` word opens a raw block.
        {"{% rawish %}", "error: unknown statement 'rawish'"},
        {"{% raw %}{{ x }}", "error: missing 'endraw'"},
    });
}

TEST(JinjaRawBlockTests, LinesAfterARawBlockAreCountedInErrors) {
    expectRenders({{"{% raw %}\n\n{% endraw %}\n{{ 1 + 'a' }}", "error: line 4"}});
}

}  // namespace
