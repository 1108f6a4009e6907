#pragma once

// One packaged legal document the user is asked to accept: its identity, title, version, the base
// name of its PDF and the SHA-256 the file must have (64 lower-case hexadecimal digits).

#include <string>

namespace ploven {

struct PLOVENConsentDocument {
    std::string id;
    std::string title;
    std::string version;
    std::string resourceName;
    std::string sha256;

    // The sentence beside the document's checkbox: an acknowledgement for the privacy notice, an
    // acceptance for every other document.
    std::string acceptanceStatement() const;

    friend bool operator==(const PLOVENConsentDocument&, const PLOVENConsentDocument&) = default;
};

}  // namespace ploven
