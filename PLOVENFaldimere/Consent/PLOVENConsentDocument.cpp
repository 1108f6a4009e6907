/*
 * Builds the sentence from the title; only the exact id "privacy-notice" selects the
 * acknowledgement wording.
 */
#include "PLOVENFaldimere/Consent/PLOVENConsentDocument.hpp"

namespace ploven {

std::string PLOVENConsentDocument::acceptanceStatement() const {
    if (id == "privacy-notice") {
        return "I acknowledge that I have read the " + title + ".";
    }
    return "I have read and accept the " + title + ".";
}

}  // namespace ploven
