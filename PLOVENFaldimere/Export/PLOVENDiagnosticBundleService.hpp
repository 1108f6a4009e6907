#pragma once

// Writes a redacted diagnostic bundle: a new folder inside one the user picked, holding the build's
// facts (diagnostics.json), what was left out (redaction-report.json), the manifest's JSON Schema
// and the manifest with each file's size and SHA-256. Nothing of the user's sessions, prompts,
// attachments, credentials, paths or memory. The folder is checked with the validator before the
// export reports success; a bundle that fails its check does not stay under a valid bundle's name.

#include "PLOVENFaldimere/Export/PLOVENDiagnosticMetadata.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// diagnostics.json
struct PLOVENDiagnosticRecord {
    static constexpr std::string_view formatTag = "ploven.redacted-diagnostics.v1";
    std::string schema{formatTag};
    PLOVENDiagnosticMetadata metadata;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENDiagnosticRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});
};

// redaction-report.json
struct PLOVENDiagnosticRedactionReport {
    static constexpr std::string_view formatTag = "ploven.diagnostic-redaction.v1";
    std::string schema{formatTag};
    std::string generatedAtUTC;
    std::vector<std::string> includedCategories;
    std::vector<std::string> excludedCategories;
    bool userContentIncluded = false;
    bool credentialsIncluded = false;
    bool absolutePathsIncluded = false;
    bool rawMemoryIncluded = false;

    // The report every bundle carries: the fixed category lists and every flag false.
    static PLOVENDiagnosticRedactionReport standard(std::string generatedAtUTC);
    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENDiagnosticRedactionReport fromJSON(const Json& json, const JSONDecodingContext& context = {});
};

// manifest.json; it never lists itself.
struct PLOVENDiagnosticManifest {
    static constexpr std::string_view formatTag = "ploven.diagnostic-bundle.v1";
    struct File {
        std::string relativePath;
        std::int64_t bytes = 0;
        std::string sha256;

        Json toJSON(JSONForm form = JSONForm::plain) const;
        static File fromJSON(const Json& json, const JSONDecodingContext& context = {});
    };
    std::string schema{formatTag};
    std::string generatedAtUTC;
    std::vector<File> files;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENDiagnosticManifest fromJSON(const Json& json, const JSONDecodingContext& context = {});
};

struct PLOVENDiagnosticBundleResult {
    std::filesystem::path bundleDirectory;
    std::filesystem::path diagnosticsURL;
    std::filesystem::path redactionReportURL;
    std::filesystem::path schemaURL;
    std::filesystem::path manifestURL;
};

class PLOVENDiagnosticBundleError : public std::runtime_error {
public:
    enum class Kind { invalidBundle, destinationIsNotDirectory };

    static PLOVENDiagnosticBundleError invalidBundle(std::vector<std::string> problems);
    static PLOVENDiagnosticBundleError destinationIsNotDirectory();

    Kind kind() const { return kind_; }
    const std::vector<std::string>& problems() const { return problems_; }

private:
    PLOVENDiagnosticBundleError(Kind kind, std::vector<std::string> problems, const std::string& description);
    Kind kind_;
    std::vector<std::string> problems_;
};

struct PLOVENDiagnosticBundleService {
    static constexpr std::string_view diagnosticsFileName = "diagnostics.json";
    static constexpr std::string_view redactionReportFileName = "redaction-report.json";
    static constexpr std::string_view schemaFileName = "diagnostic-bundle.schema.json";
    static constexpr std::string_view manifestFileName = "manifest.json";
    // Appended to the folder name of a bundle that failed its own check.
    static constexpr std::string_view invalidSuffix = "-INVALID";

    // Into a new folder "PLOVEN-Diagnostics-<stamp>" (or "-2", "-3", ...) of `destination`. With no
    // metadata, this build's at `generatedAt`. Throws PLOVENDiagnosticBundleError, or
    // std::system_error for the file system's own failures (what was written so far stays).
    PLOVENDiagnosticBundleResult exportBundle(const std::filesystem::path& destination, const Date& generatedAt,
                                              std::optional<PLOVENDiagnosticMetadata> metadata = std::nullopt) const;

    // The first bundle folder name in `destination` at which nothing exists yet; creates nothing.
    static std::filesystem::path uniqueDirectory(const std::filesystem::path& destination, const Date& generatedAt);
};

}  // namespace ploven
