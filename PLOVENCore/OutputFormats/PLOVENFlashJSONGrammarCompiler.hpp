#pragma once

#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarBuilder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// Turns the nodes of one JSON Schema document into grammar rules: objects with members in
// ascending name order, arrays with bounded or unbounded item counts, constants and enumerations
// as literal bytes, references inside the same document. Everything outside the subset is refused
// with a reason code before it is built.
class PLOVENFlashJSONGrammarCompiler {
public:
    PLOVENFlashJSONGrammarCompiler(PLOVENFlashJSONGrammarBuilder& builder, const PLOVENFlashJSON& document,
                                   PLOVENFlashJSONGrammarBuilder::SharedRules shared);

    // The id of the rule matching exactly the texts the document's root allows.
    std::uint32_t compileDocument();

    // Whether `value` has the JSON type `type` names (a type name or an array of names).
    static bool matchesType(const PLOVENFlashJSON& value, const PLOVENFlashJSON& type);

private:
    using Alternative = PLOVENFlashJSONGrammarBuilder::Alternative;
    using Object = PLOVENFlashJSON::Object;

    std::uint32_t compile(const PLOVENFlashJSON& node);
    std::uint32_t compileConstruct(const Object& node);
    std::uint32_t compileReference(const Object& node, const std::string& reference);
    std::uint32_t compileConst(const Object& node);
    std::uint32_t compileEnum(const Object& node, const PLOVENFlashJSON::Array& members);
    std::uint32_t compileAnyOf(const PLOVENFlashJSON::Array& schemas);
    std::uint32_t compileTypeArray(const Object& node, const PLOVENFlashJSON::Array& types);
    std::uint32_t compileType(const Object& node, const std::string& type);
    std::uint32_t compileObject(const Object& node);
    std::uint32_t compileArray(const Object& node);
    std::optional<std::int64_t> bound(std::string_view key, const Object& node);
    Alternative literalOf(const PLOVENFlashJSON& value);

    PLOVENFlashJSONGrammarBuilder& builder_;
    const PLOVENFlashJSON& document_;
    PLOVENFlashJSONGrammarBuilder::SharedRules shared_;
    // References being expanded on the path from the root.
    std::vector<std::string> references_;
};

}  // namespace ploven
