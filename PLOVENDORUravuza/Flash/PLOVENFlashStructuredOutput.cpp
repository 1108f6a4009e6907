#include "PLOVENDORUravuza/Flash/PLOVENFlashStructuredOutput.hpp"

namespace ploven {

Json PLOVENFlashStructuredOutput::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("kind", kind).set("name", name).set("schema", schema).set("strict", strict).take();
}

PLOVENFlashStructuredOutput PLOVENFlashStructuredOutput::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {.kind = reader.required<std::string>("kind"),
            .name = reader.optional<std::string>("name"),
            .schema = reader.optional<PLOVENFlashJSON>("schema"),
            .strict = reader.required<bool>("strict")};
}

}  // namespace ploven
