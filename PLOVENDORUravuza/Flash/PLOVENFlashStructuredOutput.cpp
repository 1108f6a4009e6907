/*
 * One table of member pointers drives both directions of the JSON coding, so toJSON and fromJSON
 * share the same keys; a new member needs an entry in it to be written and read.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashStructuredOutput.hpp"

namespace ploven {

constexpr auto plovenFlashStructuredOutputFields = jsonFields(
    jsonField("kind", &PLOVENFlashStructuredOutput::kind),
    jsonField("name", &PLOVENFlashStructuredOutput::name),
    jsonField("schema", &PLOVENFlashStructuredOutput::schema),
    jsonField("strict", &PLOVENFlashStructuredOutput::strict));

Json PLOVENFlashStructuredOutput::toJSON(JSONForm form) const {
    return plovenFlashStructuredOutputFields.encode(*this, form);
}

PLOVENFlashStructuredOutput PLOVENFlashStructuredOutput::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenFlashStructuredOutputFields.decode(json, context);
}

}  // namespace ploven
