#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libraries/Jinja/Template.hpp"

namespace jinja::testing {

// One row of a feature's table: a template, its context as JSON text, and what Jinja2 renders, or
// "error: " and a part of the message when rendering (or parsing) must fail.
struct RenderCase {
    const char* source;
    const char* expected;
    const char* context = "{}";
};

inline void expectRenders(const std::vector<RenderCase>& cases, const TemplateOptions& options = {}) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.source);
        const std::string expected = row.expected;
        const bool expectsError = expected.starts_with("error: ");
        try {
            std::string out = Template(row.source, options).render(nlohmann::ordered_json::parse(row.context));
            if (expectsError) ADD_FAILURE() << "rendered \"" << out << "\" instead of failing";
            else EXPECT_EQ(out, expected);
        } catch (const TemplateError& error) {
            if (!expectsError) ADD_FAILURE() << "failed: " << error.what();
            else EXPECT_NE(std::string(error.what()).find(expected.substr(7)), std::string::npos) << error.what();
        }
    }
}

}  // namespace jinja::testing
