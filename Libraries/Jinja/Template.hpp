#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Libraries/Jinja/Ast.hpp"
#include "Libraries/Jinja/Interpreter.hpp"
#include "Libraries/Jinja/Value.hpp"

namespace jinja {

struct TemplateOptions {
    // Chat templates are written for trim_blocks and lstrip_blocks.
    bool trimBlocks = true;
    bool lstripBlocks = true;
    Limits limits;
};

// A parsed template. Parsing happens once at construction (a syntax error throws TemplateError);
// rendering is const and may run from several threads at once.
class Template {
public:
    explicit Template(std::string_view source, TemplateOptions options = {});

    std::string render(const nlohmann::ordered_json& context) const;
    std::string render(const Object& context) const;

private:
    TemplateOptions options_;
    std::shared_ptr<const Body> body_;
};

}  // namespace jinja
