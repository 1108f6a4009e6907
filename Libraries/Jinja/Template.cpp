#include "Libraries/Jinja/Template.hpp"

#include "Libraries/Jinja/Lexer.hpp"
#include "Libraries/Jinja/Parser.hpp"

namespace jinja {

Template::Template(std::string_view source, TemplateOptions options) : options_(options) {
    // One trailing line break of the source is not part of the output, as in Jinja.
    if (source.ends_with("\n")) source.remove_suffix(1);
    auto tokens = tokenize(source, LexerOptions{.trimBlocks = options.trimBlocks, .lstripBlocks = options.lstripBlocks});
    body_ = std::make_shared<const Body>(parse(tokens, options.limits.maximumNestingDepth));
}

std::string Template::render(const nlohmann::ordered_json& context) const {
    if (!context.is_object()) throw TemplateError("the template context must be a JSON object");
    Value value = Value::fromJSON(context);
    return render(value.asObject());
}

std::string Template::render(const Object& context) const {
    Interpreter interpreter(options_.limits, context);
    return interpreter.render(*body_);
}

}  // namespace jinja
