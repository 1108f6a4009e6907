/*
 * Turns a verification result into one line of text by visiting the variant.
 */
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentVerification.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentSizeText.hpp"

namespace ploven {

std::string PLOVENManagedAttachmentVerification::displayText() const {
    // One overload per case and no catch-all: a case added to Value without its overload here
    // fails to compile, instead of showing a wrong line.
    struct Text {
        std::string operator()(const Verified& verified) const {
            return "Managed file verified · " + binaryAttachmentSize(verified.byteCount);
        }
        std::string operator()(const DigestMismatch&) const {
            return "Managed file no longer matches its recorded SHA-256.";
        }
        std::string operator()(const Unavailable& unavailable) const {
            return "Managed file could not be verified: " + unavailable.description;
        }
        std::string operator()(const Missing&) const { return "Managed file is missing."; }
    };
    return std::visit(Text{}, value_);
}

}  // namespace ploven
