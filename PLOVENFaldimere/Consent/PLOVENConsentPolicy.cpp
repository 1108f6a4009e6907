/*
 * Holds the fixed list of required documents and reads a packaged PDF only if it matches its
 * listed digest. `verifiedDocumentBytes()` goes from cheap tests to costly ones: file type and
 * size, then reading, then hashing, and any failure gives none without saying which.
 */
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <fstream>
#include <iterator>

namespace ploven {

namespace {

// A legal PDF is a few hundred kilobytes; a file far past that is no document of ours.
constexpr std::uintmax_t maximumDocumentBytes = 64u << 20;

}  // namespace

// Built once, on first use, and returned by reference. The order is part of the contract: the
// header's accessors take the agreement from index 0 and the privacy notice from index 1.
const std::vector<PLOVENConsentDocument>& PLOVENConsentPolicy::requiredDocuments() {
    // Digests of Resources/Legal as written by tools/LegalDocuments.
    static const std::vector<PLOVENConsentDocument> documents{
        {.id = "eula",
         .title = "PLOVEN End User Licence Agreement",
         .version = "1.2",
         .resourceName = "PLOVEN_End_User_Licence_Agreement",
         .sha256 = "a28918c7dac991abbac94355270234224fbc6d48ba8fbccae5f7ca077fa9b775"},
        {.id = "privacy-notice",
         .title = "PLOVEN Privacy Notice",
         .version = "1.3",
         .resourceName = "PLOVEN_Privacy_Notice",
         .sha256 = "d5b852637c3ee22679dc6b92bc1e746e63152932e8c31219db0df6d3541504e4"},
    };
    return documents;
}

std::filesystem::path PLOVENConsentPolicy::packagedLegalFolder() {
    return Locations::packagedResourcesFolder() / "Legal";
}

std::string_view PLOVENConsentPolicy::supportContactAddress() {
    return PLOVEN_SUPPORT_CONTACT_ADDRESS;
}

std::optional<std::vector<std::uint8_t>> PLOVENConsentPolicy::verifiedDocumentBytes(
    const PLOVENConsentDocument& document, const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / (document.resourceName + ".pdf");
    std::error_code error;
    // The size is tested before anything is read, which bounds the memory used; exactly 64 MiB
    // still passes. `file_size` reports failure through `error` and a huge value, so both tests
    // catch it.
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > maximumDocumentBytes ||
        error) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        return std::nullopt;
    }
    // A plain text comparison, so a listed digest with upper-case digits would never match.
    if (SHA256::hex(bytes) != document.sha256) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace ploven
