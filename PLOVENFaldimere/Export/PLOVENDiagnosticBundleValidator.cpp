/*
 * Opens, reads and judges the files of a bundle folder, and builds the JSON Schema text for its
 * manifest. validateBundle decodes the manifest and stops there if that fails or its tag is wrong;
 * otherwise the remaining checks run in a fixed order and append to one shared problem list. They
 * reach the recorded files through DiagnosticRegularFile, which pairs an open descriptor with the
 * size taken from it, so type, size and bytes concern the same file. Failures travel as empty
 * optionals, which readDiagnosticFile turns into exceptions for its callers.
 */
#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleValidator.hpp"

#include "PLOVENCore/Foundation/FileDescriptor.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleService.hpp"
#include "PLOVENFaldimere/Export/VisibleFileWalk.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ploven {
namespace fs = std::filesystem;

namespace {

// The manifest is absent because it holds the digests of these files and could not hold its own; a
// manifest that lists itself is therefore reported.
constexpr std::array<std::string_view, 3> requiredDiagnosticFiles{PLOVENDiagnosticBundleService::diagnosticsFileName,
                                                        PLOVENDiagnosticBundleService::redactionReportFileName,
                                                        PLOVENDiagnosticBundleService::schemaFileName};

bool isAllowedDiagnosticFile(std::string_view name) {
    return name == PLOVENDiagnosticBundleService::manifestFileName ||
           std::find(requiredDiagnosticFiles.begin(), requiredDiagnosticFiles.end(), name) != requiredDiagnosticFiles.end();
}

// One opened regular file: its size from the descriptor, its bytes read only on request.
class DiagnosticRegularFile {
public:
    // None for a link, a missing file or anything but a regular file.
    static std::optional<DiagnosticRegularFile> open(const fs::path& path) {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
        // O_NONBLOCK keeps a FIFO without a writer from hanging the call before its type can be
        // tested.
        FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (descriptor.get() < 0) return std::nullopt;
        struct stat status {};
        // Asking the descriptor rather than the path ties the answer to the file that was opened,
        // even if the name points elsewhere by now.
        if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return DiagnosticRegularFile(std::move(descriptor), static_cast<std::uint64_t>(status.st_size));
    }

    std::uint64_t size() const { return size_; }

    // The whole file when it is within the bound; none beyond it or on a read error.
    std::optional<std::string> read() const {
        if (size_ > PLOVENDiagnosticBundleValidator::maximumFileBytes) return std::nullopt;
        std::string bytes;
        std::array<char, 65536> buffer{};
        for (;;) {
            // Reading moves the descriptor's offset although the method is const, so a second
            // read() on the same object would start at the end and give an empty text.
            const ssize_t count = ::read(descriptor_.get(), buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) return std::nullopt;
            if (count == 0) break;
            bytes.append(buffer.data(), static_cast<std::size_t>(count));
            // A file that grew past the bound while being read is not read further.
            if (bytes.size() > PLOVENDiagnosticBundleValidator::maximumFileBytes) return std::nullopt;
        }
        return bytes;
    }

private:
    DiagnosticRegularFile(FileDescriptor descriptor, std::uint64_t size) : descriptor_(std::move(descriptor)), size_(size) {}
    FileDescriptor descriptor_;
    std::uint64_t size_;
};

std::optional<std::string> readBoundedDiagnosticFile(const fs::path& path) {
    const auto file = DiagnosticRegularFile::open(path);
    if (!file) return std::nullopt;
    return file->read();
}

// Folds a missing file, an oversized one, malformed JSON and a rejected record into the same empty
// result. Record needs a static fromJSON that signals failure with a std::exception; other
// exception types would pass through.
template <class Record>
std::optional<Record> decodedDiagnosticFile(const fs::path& path) {
    const auto bytes = readBoundedDiagnosticFile(path);
    if (!bytes) return std::nullopt;
    try {
        return Record::fromJSON(parseJSON(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The closing slash keeps a sibling with the same beginning from matching: /tmp/b becomes /tmp/b/,
// which /tmp/bundle/x does not start with.
std::string diagnosticRootPrefix(const fs::path& root) {
    std::string text = root.string();
    if (!text.ends_with('/')) text += '/';
    return text;
}

// filename() drops everything up to the last slash, so a/b and /b differ from their own filename
// and fail. The name .. equals its filename and passes here; the prefix test in
// checkRecordedDiagnosticFile stops it.
bool isPortableDiagnosticName(const std::string& name) {
    return !name.empty() && fs::path(name).filename().string() == name && name.find('\\') == std::string::npos;
}

// A bad name or an unreadable file ends the check of this entry, since nothing is left to compare.
// A wrong count does not, so one entry can yield both a count and a digest problem.
void checkRecordedDiagnosticFile(const fs::path& root, const std::string& prefix, const PLOVENDiagnosticManifest::File& entry,
                       std::vector<std::string>& problems) {
    const std::string& name = entry.relativePath;
    if (!isPortableDiagnosticName(name)) {
        problems.push_back("A diagnostic path is not a portable filename: " + name);
        return;
    }
    // Normalizing resolves dots before the prefix test: with root /tmp/b the name .. gives /tmp/,
    // which lacks the prefix /tmp/b/, so nothing is opened.
    const fs::path target = (root / name).lexically_normal();
    const auto file = target.string().starts_with(prefix) ? DiagnosticRegularFile::open(target) : std::nullopt;
    if (!file) {
        problems.push_back("A recorded diagnostic file is missing or unsafe: " + name);
        return;
    }
    // The size is compared before anything is read; a file beyond the bound is never read and can
    // match no digest recorded for a bundle's file.
    const bool sizeMatches = entry.bytes >= 0 && file->size() == static_cast<std::uint64_t>(entry.bytes);
    // Stays empty past the next block only for a file beyond the bound. A 2097152-byte file
    // recorded with that very size therefore gets the digest problem alone.
    std::optional<std::string> bytes;
    if (file->size() <= PLOVENDiagnosticBundleValidator::maximumFileBytes) {
        bytes = file->read();
        if (!bytes) {
            problems.push_back("A recorded diagnostic file is missing or unsafe: " + name);
            return;
        }
    }
    // The bytes read are counted too, because the file may have grown or shrunk since fstat. A
    // negative recorded count has already made sizeMatches false, before the cast to unsigned
    // could turn -1 into a huge number.
    if (!sizeMatches || (bytes && static_cast<std::int64_t>(bytes->size()) != entry.bytes)) {
        problems.push_back("A diagnostic byte count does not match: " + name);
    }
    if (!bytes || SHA256::hex(*bytes) != entry.sha256) problems.push_back("A diagnostic SHA-256 does not match: " + name);
}

void checkSchemaIdentity(const fs::path& root, std::vector<std::string>& problems) {
    const auto bytes = readBoundedDiagnosticFile(root / PLOVENDiagnosticBundleService::schemaFileName);
    std::optional<Json> schema;
    if (bytes) {
        try {
            schema = parseJSON(*bytes);
        } catch (const std::exception&) {
            // Reported below as a problem of the bundle.
            logIgnoredFailure(*applicationLogger(exportLogCategory), "Decoding a diagnostic bundle's schema");
        }
    }
    if (!schema || !schema->is_object()) {
        problems.emplace_back("The diagnostic JSON Schema does not decode.");
        return;
    }
    // The string test has to come before get_ref, which throws on a value of another type; a
    // missing key or a number simply counts as a mismatch.
    const auto textIs = [&](const char* key, std::string_view expected) {
        const auto found = schema->find(key);
        return found != schema->end() && found->is_string() && found->get_ref<const std::string&>() == expected;
    };
    if (!textIs("$schema", PLOVENDiagnosticBundleValidator::metaSchemaIdentifier) ||
        !textIs("$id", PLOVENDiagnosticBundleValidator::schemaIdentifier)) {
        problems.emplace_back("The diagnostic JSON Schema identity is invalid.");
    }
}

// Works in the opposite direction to the per-entry checks: those start from the manifest and find
// missing files, this starts from the folder and finds extra ones.
void checkDiagnosticFolderContents(const fs::path& root, const std::string& prefix, std::vector<std::string>& problems) {
    const VisibleFileWalk walk = walkVisibleFiles(root, [&](const fs::path& entry) {
        const std::string& path = entry.string();
        if (!path.starts_with(prefix)) {
            problems.emplace_back("An enumerated diagnostic entry escapes the bundle.");
            return;
        }
        const std::string relative = path.substr(prefix.size());
        if (!isAllowedDiagnosticFile(relative)) problems.push_back("The diagnostic bundle contains an unrecorded file: " + relative);
    });
    // A walk cut short could have passed over an unrecorded file.
    if (walk != VisibleFileWalk::complete) problems.emplace_back("The diagnostic directory could not be enumerated.");
}

// Describes the manifest for other readers; validateBundle makes its own checks in code and does
// not evaluate this schema.
Json buildDiagnosticSchema() {
    Json fileEntry = Json::object();
    fileEntry["type"] = "object";
    fileEntry["additionalProperties"] = false;
    // A flat list of strings becomes a JSON array, while a list of pairs that begin with a string,
    // as in the properties below, becomes an object.
    fileEntry["required"] = {"relativePath", "bytes", "sha256"};
    fileEntry["properties"] = Json::object();
    fileEntry["properties"]["relativePath"] = {{"type", "string"}, {"minLength", 1}};
    fileEntry["properties"]["bytes"] = {{"type", "integer"}, {"minimum", 1}};
    fileEntry["properties"]["sha256"] = {{"type", "string"}, {"pattern", "^[0-9a-f]{64}$"}};

    Json schema = Json::object();
    schema["$schema"] = PLOVENDiagnosticBundleValidator::metaSchemaIdentifier;
    schema["$id"] = PLOVENDiagnosticBundleValidator::schemaIdentifier;
    schema["title"] = "PLOVEN Faldimere redacted diagnostic bundle manifest";
    schema["type"] = "object";
    schema["additionalProperties"] = false;
    schema["required"] = {"schema", "generatedAtUTC", "files"};
    schema["properties"] = Json::object();
    schema["properties"]["schema"] = {{"const", PLOVENDiagnosticManifest::formatTag}};
    schema["properties"]["generatedAtUTC"] = {{"type", "string"}, {"format", "date-time"}};
    // Both limits equal the length of requiredDiagnosticFiles and must change together with it.
    schema["properties"]["files"] = {{"type", "array"}, {"minItems", 3}, {"maxItems", 3}, {"items", std::move(fileEntry)}};
    return schema;
}

}  // namespace

const std::string& PLOVENDiagnosticBundleValidator::schemaV1Data() {
    // Built on the first call, which the language guards against concurrent callers, and kept
    // until the program ends, so the returned reference stays valid.
    static const std::string schema = buildDiagnosticSchema().dump(2);
    return schema;
}

std::string PLOVENDiagnosticBundleValidator::readDiagnosticFile(const fs::path& file) {
    const auto opened = DiagnosticRegularFile::open(file);
    if (!opened) throw std::system_error(errno ? errno : EINVAL, std::generic_category(), "could not open " + file.string());
    auto bytes = opened->read();
    if (!bytes) throw std::system_error(EFBIG, std::generic_category(), "could not read " + file.string());
    return std::move(*bytes);
}

std::vector<std::string> PLOVENDiagnosticBundleValidator::validateBundle(const fs::path& bundleDirectory) {
    // Purely lexical: the disk is not consulted, and links in the path stay as written. Targets
    // are normalized the same way, which the prefix test depends on.
    const fs::path root = bundleDirectory.lexically_normal();
    const std::string prefix = diagnosticRootPrefix(root);
    const auto manifest = decodedDiagnosticFile<PLOVENDiagnosticManifest>(root / PLOVENDiagnosticBundleService::manifestFileName);
    // Without a usable manifest there is nothing to compare the files with, so this one problem is
    // the whole answer.
    if (!manifest) return {"manifest.json is missing or invalid."};
    if (manifest->schema != PLOVENDiagnosticManifest::formatTag) return {"The diagnostic manifest schema identifier is invalid."};

    std::vector<std::string> problems;
    std::multiset<std::string> names;
    for (const auto& file : manifest->files) names.insert(file.relativePath);
    // Multisets ignore order but keep duplicates: the three names with one listed twice make four
    // entries and differ from the required three, which plain sets would hide.
    const std::multiset<std::string> required(requiredDiagnosticFiles.begin(), requiredDiagnosticFiles.end());
    if (names != required) problems.emplace_back("The diagnostic manifest does not contain the exact required files.");

    for (const auto& file : manifest->files) checkRecordedDiagnosticFile(root, prefix, file, problems);

    const auto record = decodedDiagnosticFile<PLOVENDiagnosticRecord>(root / PLOVENDiagnosticBundleService::diagnosticsFileName);
    if (!record) {
        problems.emplace_back("diagnostics.json does not decode.");
    } else if (record->schema != PLOVENDiagnosticRecord::formatTag ||
               record->metadata.privacyBoundary != PLOVENDiagnosticMetadata::noUserContent) {
        problems.emplace_back("The diagnostic privacy boundary is invalid.");
    }

    const auto report =
        decodedDiagnosticFile<PLOVENDiagnosticRedactionReport>(root / PLOVENDiagnosticBundleService::redactionReportFileName);
    if (!report) {
        problems.emplace_back("redaction-report.json does not decode.");
    } else if (report->schema != PLOVENDiagnosticRedactionReport::formatTag || report->userContentIncluded ||
               report->credentialsIncluded || report->absolutePathsIncluded || report->rawMemoryIncluded) {
        problems.emplace_back("The diagnostic redaction boundary is invalid.");
    }

    checkSchemaIdentity(root, problems);
    checkDiagnosticFolderContents(root, prefix, problems);
    return problems;
}

}  // namespace ploven
