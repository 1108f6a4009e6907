/*
 * Builds a diagnostic bundle in a fixed order: pick a free name, create the folder, write the
 * three content files, read them back to fill the manifest, write the manifest, then run the
 * validator over the whole folder. Each record type has one field table that serves both toJSON
 * and fromJSON, so the keys written and the keys read cannot drift apart. A refused bundle is set
 * aside before the error is thrown, and the result's paths are returned only after the check has
 * passed.
 */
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

// symlink_status does not follow links, so a dangling link still counts as something and its name
// is not taken. A lookup that fails for another reason does not report not_found either, and so
// does not count as free.
bool nothingAtPath(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

void createBundleFolder(const fs::path& folder) {
    // mkdir fails if the name already exists, so a folder that appeared after the name was chosen
    // raises an error instead of being written into. The umask narrows the 0777.
    if (::mkdir(folder.c_str(), 0777) != 0) {
        throw std::system_error(errno, std::generic_category(), "could not create the folder " + folder.string());
    }
}

// A bundle that failed its check is moved aside, so that no folder under a valid bundle's name is
// one the validator refused; if it cannot be moved it is removed.
void setAside(const fs::path& bundle) {
    const std::string base = bundle.filename().string() + std::string(PLOVENDiagnosticBundleService::invalidSuffix);
    fs::path target = bundle.parent_path() / base;
    // Earlier failures are kept: the first becomes "<name>-INVALID", the next of the same name
    // "<name>-INVALID-2", then "-3".
    for (std::uint64_t n = 2; !nothingAtPath(target); ++n) target = bundle.parent_path() / (base + "-" + std::to_string(n));
    std::error_code error;
    // The target has the same parent, so this is a plain rename with no copying. Both calls report
    // through the error code, so that a failure here does not replace the validation error the
    // caller is about to throw.
    fs::rename(bundle, target, error);
    if (error) fs::remove_all(bundle, error);
}

}  // namespace

// The strings are the JSON keys of the written file; changing one changes the bundle's format.
constexpr auto diagnosticRecordFields = jsonFields(jsonField("schema", &PLOVENDiagnosticRecord::schema),
                                                   jsonField("metadata", &PLOVENDiagnosticRecord::metadata));

Json PLOVENDiagnosticRecord::toJSON(JSONForm form) const { return diagnosticRecordFields.encode(*this, form); }

// Failures surface as std::invalid_argument, as for the other records here. Nothing in this
// function compares the decoded schema with formatTag.
PLOVENDiagnosticRecord PLOVENDiagnosticRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return diagnosticJSON::decode(diagnosticRecordFields, json, context);
}

// The schema tag and the four flags are not named, so they keep their member defaults: formatTag
// and false. The lists are fixed text that does not look at the metadata, so a change in what the
// bundle contains must be carried over here by hand. Designated initializers have to follow the
// order in which the members are declared.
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

constexpr auto diagnosticRedactionReportFields =
    jsonFields(jsonField("schema", &PLOVENDiagnosticRedactionReport::schema),
               jsonField("generatedAtUTC", &PLOVENDiagnosticRedactionReport::generatedAtUTC),
               jsonField("includedCategories", &PLOVENDiagnosticRedactionReport::includedCategories),
               jsonField("excludedCategories", &PLOVENDiagnosticRedactionReport::excludedCategories),
               jsonField("userContentIncluded", &PLOVENDiagnosticRedactionReport::userContentIncluded),
               jsonField("credentialsIncluded", &PLOVENDiagnosticRedactionReport::credentialsIncluded),
               jsonField("absolutePathsIncluded", &PLOVENDiagnosticRedactionReport::absolutePathsIncluded),
               jsonField("rawMemoryIncluded", &PLOVENDiagnosticRedactionReport::rawMemoryIncluded));

Json PLOVENDiagnosticRedactionReport::toJSON(JSONForm form) const {
    return diagnosticRedactionReportFields.encode(*this, form);
}

PLOVENDiagnosticRedactionReport PLOVENDiagnosticRedactionReport::fromJSON(const Json& json,
                                                                          const JSONDecodingContext& context) {
    return diagnosticJSON::decode(diagnosticRedactionReportFields, json, context);
}

// The size has its own coder, so that a number beyond the signed range is refused rather than
// wrapped: 9223372036854775807 is accepted, one more is not.
constexpr auto diagnosticManifestFileFields =
    jsonFields(jsonField("relativePath", &PLOVENDiagnosticManifest::File::relativePath),
               jsonCodedField<diagnosticJSON::IntegerCoder>("bytes", &PLOVENDiagnosticManifest::File::bytes),
               jsonField("sha256", &PLOVENDiagnosticManifest::File::sha256));

Json PLOVENDiagnosticManifest::File::toJSON(JSONForm form) const {
    return diagnosticManifestFileFields.encode(*this, form);
}

PLOVENDiagnosticManifest::File PLOVENDiagnosticManifest::File::fromJSON(const Json& json,
                                                                        const JSONDecodingContext& context) {
    return diagnosticJSON::decode(diagnosticManifestFileFields, json, context);
}

constexpr auto diagnosticManifestFields =
    jsonFields(jsonField("schema", &PLOVENDiagnosticManifest::schema),
               jsonField("generatedAtUTC", &PLOVENDiagnosticManifest::generatedAtUTC),
               jsonField("files", &PLOVENDiagnosticManifest::files));

Json PLOVENDiagnosticManifest::toJSON(JSONForm form) const { return diagnosticManifestFields.encode(*this, form); }

PLOVENDiagnosticManifest PLOVENDiagnosticManifest::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return diagnosticJSON::decode(diagnosticManifestFields, json, context);
}

// Private, so that errors are made by the factories below, which pair each kind with its message.
PLOVENDiagnosticBundleError::PLOVENDiagnosticBundleError(Kind kind, std::vector<std::string> problems,
                                                         const std::string& description)
    : std::runtime_error(description), kind_(kind), problems_(std::move(problems)) {}

PLOVENDiagnosticBundleError PLOVENDiagnosticBundleError::invalidBundle(std::vector<std::string> problems) {
    std::string description = "PLOVEN could not verify the redacted diagnostic bundle: ";
    // The text is joined before the list is moved into the error: problems "a" and "b" end the
    // message with "a; b". The separate list stays available through problems().
    for (std::size_t i = 0; i < problems.size(); ++i) description += (i == 0 ? "" : "; ") + problems[i];
    return {Kind::invalidBundle, std::move(problems), description};
}

PLOVENDiagnosticBundleError PLOVENDiagnosticBundleError::destinationIsNotDirectory() {
    // The list is empty for this kind; the message alone carries the reason.
    return {Kind::destinationIsNotDirectory, {}, "The selected diagnostic destination is not a directory."};
}

fs::path PLOVENDiagnosticBundleService::uniqueDirectory(const fs::path& destination, const Date& generatedAt) {
    std::string stamp;
    for (const char c : PLOVENSessionExportService::utc(generatedAt)) {
        // Dropping the punctuation keeps colons out of the folder name: a time part such as
        // 10:20:30.5 becomes 1020305.
        if (c != ':' && c != '-' && c != '.') stamp += c;
    }
    const std::string base = "PLOVEN-Diagnostics-" + stamp;
    fs::path candidate = destination / base;
    // Two exports with the same stamp get "<base>" and "<base>-2". The name is not reserved, so it
    // is known to be free only at the moment of the check; createBundleFolder settles the matter.
    for (std::uint64_t n = 2; !nothingAtPath(candidate); ++n) candidate = destination / (base + "-" + std::to_string(n));
    return candidate;
}

PLOVENDiagnosticBundleResult PLOVENDiagnosticBundleService::exportBundle(const fs::path& destination,
                                                                         const Date& generatedAt,
                                                                         std::optional<PLOVENDiagnosticMetadata> metadata) const {
    std::error_code error;
    // is_directory follows links, so a link to a folder is accepted. A path that is missing or
    // cannot be examined gives false and is reported as not a directory as well.
    if (!fs::is_directory(destination, error)) throw PLOVENDiagnosticBundleError::destinationIsNotDirectory();
    const fs::path folder = uniqueDirectory(destination, generatedAt);
    createBundleFolder(folder);
    const PLOVENDiagnosticBundleResult result{folder, folder / diagnosticsFileName, folder / redactionReportFileName,
                                              folder / schemaFileName, folder / manifestFileName};
    // One text goes into both the redaction report and the manifest, and the folder's stamp comes
    // from the same instant, so the three agree.
    const std::string generatedAtUTC = PLOVENSessionExportService::utc(generatedAt);

    const PLOVENDiagnosticRecord record{.metadata = metadata ? *metadata : PLOVENDiagnosticMetadata::current(generatedAt)};
    // A bundle is the user's to share: its files follow the umask, as any file they save.
    writeFileAtomically(result.diagnosticsURL, diagnosticText(record.toJSON()), umaskedFileMode(), umaskedFolderMode());
    writeFileAtomically(result.redactionReportURL,
                        diagnosticText(PLOVENDiagnosticRedactionReport::standard(generatedAtUTC).toJSON()),
                        umaskedFileMode(), umaskedFolderMode());
    writeFileAtomically(result.schemaURL, PLOVENDiagnosticBundleValidator::schemaV1Data(), umaskedFileMode(), umaskedFolderMode());

    // The manifest comes last because it needs the finished bytes of the other three files. It
    // cannot list itself, since writing its own digest into it would change that digest.
    PLOVENDiagnosticManifest manifest{.generatedAtUTC = generatedAtUTC};
    for (const fs::path& file : {result.diagnosticsURL, result.redactionReportURL, result.schemaURL}) {
        // What is on disk, read back: the sizes and digests describe the bytes a reader will see.
        const std::string bytes = PLOVENDiagnosticBundleValidator::readDiagnosticFile(file);
        // The bare file name is recorded, so the manifest holds no path of the user's and stays
        // true when the folder is moved.
        manifest.files.push_back({file.filename().string(), static_cast<std::int64_t>(bytes.size()), SHA256::hex(bytes)});
    }
    writeFileAtomically(result.manifestURL, diagnosticText(manifest.toJSON()), umaskedFileMode(), umaskedFolderMode());

    // Runs after the manifest is written, so that the check sees the complete folder as it lies on
    // disk.
    std::vector<std::string> problems = PLOVENDiagnosticBundleValidator::validateBundle(folder);
    if (!problems.empty()) {
        // After this the paths in `result` no longer point at the files, which is why the failure
        // is thrown and the result is not returned.
        setAside(folder);
        throw PLOVENDiagnosticBundleError::invalidBundle(std::move(problems));
    }
    return result;
}

}  // namespace ploven
