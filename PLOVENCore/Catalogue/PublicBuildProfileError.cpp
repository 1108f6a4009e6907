/*
 * Gives each refusal of a build profile or approval manifest two texts: a generic `what()` fixed
 * at construction from the numeric code, and a fuller reason looked up on demand.
 */
#include "PLOVENCore/Catalogue/PublicBuildProfileError.hpp"

#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

// The number handed on is the enumerator's position, so `unapprovedModel` gives 3; reordering
// `Code` changes it.
PublicBuildProfileError::PublicBuildProfileError(Code code)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

std::string PublicBuildProfileError::reason() const {
    switch (code_) {
        case Code::invalidShape:
            return "the build profile's keys or value types are not the expected ones";
        case Code::invalidConfiguration:
            return "the build profile does not match the packaged files (schema, profile name, policy version or "
                   "SHA-256 digests)";
        case Code::invalidApprovalManifest:
            return "the model approval manifest is malformed or approves no model (a catalogue that pins no model "
                   "revision has no approvals)";
        case Code::unapprovedModel:
            return "the model approvals do not approve every catalogue record at its pinned revision as an "
                   "installable candidate";
        case Code::distributionNotAuthorized:
            return "the build profile authorises a distribution that the model approvals do not";
    }
    // Reached only by a value outside the enumerators, since each named case returns above.
    return what();
}

}  // namespace ploven
