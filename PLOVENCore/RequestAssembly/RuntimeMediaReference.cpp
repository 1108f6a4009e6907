#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

namespace {

bool equalsIgnoringASCIICase(std::string_view text, std::string_view lowerCaseExpected) {
    return std::ranges::equal(text, lowerCaseExpected, [](char c, char expected) {
        return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == expected;
    });
}

// NUL would cut the name short at the file system and the other controls (C0, DEL, C1) have no
// place in a file name; text that is not UTF-8 cannot travel in a command at all.
bool isPrintableUTF8(std::string_view text) {
    const std::optional<std::u32string> scalars = unicodeScalars(text);
    return scalars && std::ranges::none_of(*scalars, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

}  // namespace

bool RuntimeMediaReference::validate() const {
    // Exactly "<UUID>/<name>": no nesting, no absolute path, no way out of the attachment folder.
    const std::string_view path = managedRelativePath;
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) return false;
    if (path.substr(0, slash) != attachmentID.uuidString()) return false;
    const std::string_view fileName = path.substr(slash + 1);
    if (fileName.empty() || fileName == "." || fileName == "..") return false;
    if (path.starts_with('/') || path.find('\\') != std::string_view::npos) return false;
    if (!isPrintableUTF8(path)) return false;

    if (isBlank(mediaType)) return false;
    if (byteCount < 1 || byteCount > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    if (!SHA256::isLowerHexDigest(sha256)) return false;
    if (!metadata.validate(kind)) return false;
    // Lower-casing cannot turn any other character into one of these ASCII letters, so an ASCII
    // comparison is exact; surrounding white space fails on purpose.
    if (kind == PLOVENMediaKind::pdf && !equalsIgnoringASCIICase(mediaType, "application/pdf")) return false;
    if (!pdfProcessingPlan) return true;
    return kind == PLOVENMediaKind::pdf && pdfProcessingPlan->validate();
}

constexpr auto runtimeMediaReferenceFields = jsonFields(
    jsonField("attachmentID", &RuntimeMediaReference::attachmentID),
    jsonField("kind", &RuntimeMediaReference::kind),
    jsonField("managedRelativePath", &RuntimeMediaReference::managedRelativePath),
    jsonField("mediaType", &RuntimeMediaReference::mediaType),
    jsonField("byteCount", &RuntimeMediaReference::byteCount),
    jsonField("sha256", &RuntimeMediaReference::sha256),
    jsonField("metadata", &RuntimeMediaReference::metadata),
    jsonField("pdfProcessingPlan", &RuntimeMediaReference::pdfProcessingPlan));

Json RuntimeMediaReference::toJSON(JSONForm form) const {
    return runtimeMediaReferenceFields.encode(*this, form);
}

RuntimeMediaReference RuntimeMediaReference::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return runtimeMediaReferenceFields.decode(json, context);
}

void RuntimeMediaReference::hash(Hasher& hasher) const { runtimeMediaReferenceFields.hash(*this, hasher); }

}  // namespace ploven
