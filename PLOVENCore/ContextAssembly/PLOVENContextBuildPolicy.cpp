/*
 * Lists the policy's two limits once, each with its JSON key, and lets hashing, encoding and
 * decoding all work from that one list, so a limit left out of it would be missing from all three.
 */
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildPolicy.hpp"

namespace ploven {

constexpr auto plovenContextBuildPolicyFields = jsonFields(
    jsonField("maximumTransmittedCharacters", &PLOVENContextBuildPolicy::maximumTransmittedCharacters),
    jsonField("recentTurnLimit", &PLOVENContextBuildPolicy::recentTurnLimit));

void PLOVENContextBuildPolicy::hash(Hasher& hasher) const { plovenContextBuildPolicyFields.hash(*this, hasher); }

Json PLOVENContextBuildPolicy::toJSON(JSONForm form) const {
    return plovenContextBuildPolicyFields.encode(*this, form);
}

PLOVENContextBuildPolicy PLOVENContextBuildPolicy::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenContextBuildPolicyFields.decode(json, context);
}

}  // namespace ploven
