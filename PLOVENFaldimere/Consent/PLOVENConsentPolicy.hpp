#pragma once

// The legal documents whose acceptance the application requires, and the check that a packaged
// document's bytes are exactly the ones this build ships before anything of it is shown.

#include "PLOVENFaldimere/Consent/PLOVENConsentDocument.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ploven {

class PLOVENConsentPolicy {
public:
    PLOVENConsentPolicy() = delete;

    // The licence agreement "eula" 1.2, then the privacy notice "privacy-notice" 1.3, with the digests
    // of the PDFs this build packages.
    static const std::vector<PLOVENConsentDocument>& requiredDocuments();
    static const PLOVENConsentDocument& endUserLicenceAgreement() { return requiredDocuments()[0]; }
    static const PLOVENConsentDocument& privacyNotice() { return requiredDocuments()[1]; }
    static constexpr int minimumAgeYears = 18;

    // Where the packaged legal files are: "<packaged resources>/Legal".
    static std::filesystem::path packagedLegalFolder();
    // The maker's support address, a build setting.
    static std::string_view supportContactAddress();

    // The bytes of the document's PDF ("<folder>/<resourceName>.pdf") when their SHA-256, as 64
    // lower-case hexadecimal digits, equals the document's `sha256` exactly; none when the file is
    // missing, unreadable or different. The bytes returned are the ones that were hashed: shown from
    // memory, never read again. Reads and hashes the whole file: call it off the GUI thread.
    static std::optional<std::vector<std::uint8_t>> verifiedDocumentBytes(const PLOVENConsentDocument& document,
                                                                          const std::filesystem::path& folder);
};

}  // namespace ploven
