#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleService.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Export/DiagnosticJSONFields.hpp"
#include "PLOVENFaldimere/Export/PLOVENDiagnosticBundleValidator.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportService.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace ploven {
namespace fs = std::filesystem;

namespace {

// Pretty-printed with sorted keys; the solidus is never escaped by this writer.
std::string diagnosticText(const Json& json) { return documentText(json); }

bool nothingAtPath(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

void createBundleFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0) {
        throw std::system_error(errno, std::generic_category(), "could not create the folder " + folder.string());
    }
}

// A bundle that failed its check is moved aside, so that no folder under a valid bundle's name is
// one the validator refused; if it cannot be moved it is removed.
void setAside(const fs::path& bundle) {
    const std::string base = bundle.filename().string() + std::string(PLOVENDiagnosticBundleService::invalidSuffix);
    fs::path target = bundle.parent_path() / base;
    for (std::uint64_t n = 2; !nothingAtPath(target); ++n) target = bundle.parent_path() / (base + "-" + std::to_string(n));
    std::error_code error;
    fs::rename(bundle, target, error);
    if (error) fs::remove_all(bundle, error);
}

}  // namespace

Json PLOVENDiagnosticRecord::toJson() const {
    Json json = Json::object();
    json["schema"] = schema;
    json["metadata"] = metadata.toJson();
    return json;
}

PLOVENDiagnosticRecord PLOVENDiagnosticRecord::fromJson(const Json& json) {
    return {.schema = diagnosticJSON::text(json, "schema"), .metadata = PLOVENDiagnosticMetadata::fromJson(diagnosticJSON::member(json, "metadata"))};
}

PLOVENDiagnosticRedactionReport PLOVENDiagnosticRedactionReport::standard(std::string generatedAtUTC) {
    return {
        .generatedAtUTC = std::move(generatedAtUTC),
        .includedCategories = {"application name", "application version and build", "operating-system version",
                               "process architecture", "runtime protocol version", "Session model and schema versions",
                               "memory and scheduler policy versions", "diagnostic generation timestamp",
                               "privacy-boundary identifier"},
        .excludedCategories = {"credentials, tokens, keys and secrets",
                               "Session titles, identifiers and project associations",
                               "prompts, responses, summaries and transmitted context",
                               "attachments, artifacts and file contents",
                               "model installation paths and user-selected paths",
                               "raw logs and unrestricted diagnostic text", "raw process memory and memory contents",
                               "Session database records, store paths and implementation identifiers"},
    };
}

Json PLOVENDiagnosticRedactionReport::toJson() const {
    Json json = Json::object();
    json["schema"] = schema;
    json["generatedAtUTC"] = generatedAtUTC;
    json["includedCategories"] = includedCategories;
    json["excludedCategories"] = excludedCategories;
    json["userContentIncluded"] = userContentIncluded;
    json["credentialsIncluded"] = credentialsIncluded;
    json["absolutePathsIncluded"] = absolutePathsIncluded;
    json["rawMemoryIncluded"] = rawMemoryIncluded;
    return json;
}

PLOVENDiagnosticRedactionReport PLOVENDiagnosticRedactionReport::fromJson(const Json& json) {
    return {
        .schema = diagnosticJSON::text(json, "schema"),
        .generatedAtUTC = diagnosticJSON::text(json, "generatedAtUTC"),
        .includedCategories = diagnosticJSON::texts(json, "includedCategories"),
        .excludedCategories = diagnosticJSON::texts(json, "excludedCategories"),
        .userContentIncluded = diagnosticJSON::boolean(json, "userContentIncluded"),
        .credentialsIncluded = diagnosticJSON::boolean(json, "credentialsIncluded"),
        .absolutePathsIncluded = diagnosticJSON::boolean(json, "absolutePathsIncluded"),
        .rawMemoryIncluded = diagnosticJSON::boolean(json, "rawMemoryIncluded"),
    };
}

Json PLOVENDiagnosticManifest::toJson() const {
    Json list = Json::array();
    for (const File& file : files) {
        Json entry = Json::object();
        entry["relativePath"] = file.relativePath;
        entry["bytes"] = file.bytes;
        entry["sha256"] = file.sha256;
        list.push_back(std::move(entry));
    }
    Json json = Json::object();
    json["schema"] = schema;
    json["generatedAtUTC"] = generatedAtUTC;
    json["files"] = std::move(list);
    return json;
}

PLOVENDiagnosticManifest PLOVENDiagnosticManifest::fromJson(const Json& json) {
    PLOVENDiagnosticManifest manifest{.schema = diagnosticJSON::text(json, "schema"), .generatedAtUTC = diagnosticJSON::text(json, "generatedAtUTC")};
    const Json& files = diagnosticJSON::member(json, "files");
    if (!files.is_array()) throw std::invalid_argument("the key files is not an array");
    for (const Json& entry : files) {
        manifest.files.push_back({diagnosticJSON::text(entry, "relativePath"), diagnosticJSON::integer(entry, "bytes"), diagnosticJSON::text(entry, "sha256")});
    }
    return manifest;
}

PLOVENDiagnosticBundleError::PLOVENDiagnosticBundleError(Kind kind, std::vector<std::string> problems,
                                                         const std::string& description)
    : std::runtime_error(description), kind_(kind), problems_(std::move(problems)) {}

PLOVENDiagnosticBundleError PLOVENDiagnosticBundleError::invalidBundle(std::vector<std::string> problems) {
    std::string description = "PLOVEN could not verify the redacted diagnostic bundle: ";
    for (std::size_t i = 0; i < problems.size(); ++i) description += (i == 0 ? "" : "; ") + problems[i];
    return {Kind::invalidBundle, std::move(problems), description};
}

PLOVENDiagnosticBundleError PLOVENDiagnosticBundleError::destinationIsNotDirectory() {
    return {Kind::destinationIsNotDirectory, {}, "The selected diagnostic destination is not a directory."};
}

fs::path PLOVENDiagnosticBundleService::uniqueDirectory(const fs::path& destination, const Date& generatedAt) {
    std::string stamp;
    for (const char c : PLOVENSessionExportService::utc(generatedAt)) {
        if (c != ':' && c != '-' && c != '.') stamp += c;
    }
    const std::string base = "PLOVEN-Diagnostics-" + stamp;
    fs::path candidate = destination / base;
    for (std::uint64_t n = 2; !nothingAtPath(candidate); ++n) candidate = destination / (base + "-" + std::to_string(n));
    return candidate;
}

PLOVENDiagnosticBundleResult PLOVENDiagnosticBundleService::exportBundle(const fs::path& destination,
                                                                         const Date& generatedAt,
                                                                         std::optional<PLOVENDiagnosticMetadata> metadata) const {
    std::error_code error;
    if (!fs::is_directory(destination, error)) throw PLOVENDiagnosticBundleError::destinationIsNotDirectory();
    const fs::path folder = uniqueDirectory(destination, generatedAt);
    createBundleFolder(folder);
    const PLOVENDiagnosticBundleResult result{folder, folder / diagnosticsFileName, folder / redactionReportFileName,
                                              folder / schemaFileName, folder / manifestFileName};
    const std::string generatedAtUTC = PLOVENSessionExportService::utc(generatedAt);

    const PLOVENDiagnosticRecord record{.metadata = metadata ? *metadata : PLOVENDiagnosticMetadata::current(generatedAt)};
    // A bundle is the user's to share: its files follow the umask, as any file they save.
    writeFileAtomically(result.diagnosticsURL, diagnosticText(record.toJson()), umaskedFileMode(), umaskedFolderMode());
    writeFileAtomically(result.redactionReportURL,
                        diagnosticText(PLOVENDiagnosticRedactionReport::standard(generatedAtUTC).toJson()), umaskedFileMode(),
                        umaskedFolderMode());
    writeFileAtomically(result.schemaURL, PLOVENDiagnosticBundleValidator::schemaV1Data(), umaskedFileMode(), umaskedFolderMode());

    PLOVENDiagnosticManifest manifest{.generatedAtUTC = generatedAtUTC};
    for (const fs::path& file : {result.diagnosticsURL, result.redactionReportURL, result.schemaURL}) {
        // What is on disk, read back: the sizes and digests describe the bytes a reader will see.
        const std::string bytes = PLOVENDiagnosticBundleValidator::readDiagnosticFile(file);
        manifest.files.push_back({file.filename().string(), static_cast<std::int64_t>(bytes.size()), SHA256::hex(bytes)});
    }
    writeFileAtomically(result.manifestURL, diagnosticText(manifest.toJson()), umaskedFileMode(), umaskedFolderMode());

    std::vector<std::string> problems = PLOVENDiagnosticBundleValidator::validateBundle(folder);
    if (!problems.empty()) {
        setAside(folder);
        throw PLOVENDiagnosticBundleError::invalidBundle(std::move(problems));
    }
    return result;
}

}  // namespace ploven
