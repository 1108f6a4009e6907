#pragma once

// The check of a redacted diagnostic bundle folder: the manifest's tag and exact file set, each
// recorded file's name, type, size and SHA-256, the record's privacy boundary, the redaction
// report's flags, the schema file's identity, and no file the manifest does not allow. Answers the
// problems as English sentences in check order, empty when valid; only reads, never throws.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct PLOVENDiagnosticBundleValidator {
    // The bundle schema's identity, written into every bundle and required by the check.
    static constexpr std::string_view schemaIdentifier = "https://ploven.app/schemas/ploven/diagnostic-bundle-v1.schema.json";
    static constexpr std::string_view metaSchemaIdentifier = "https://json-schema.org/draft/2020-12/schema";
    // Every file of a bundle is a few kilobytes; nothing larger is ever read.
    static constexpr std::size_t maximumFileBytes = 1 << 20;

    // The JSON Schema (draft 2020-12) of manifest.json, two-space indented, no final line break.
    static const std::string& schemaV1Data();
    static std::vector<std::string> validateBundle(const std::filesystem::path& bundleDirectory);

    // The bytes of a regular file (never through a link) of at most `maximumFileBytes`, read
    // through one descriptor so that what is checked is what is read. Throws std::system_error.
    static std::string readDiagnosticFile(const std::filesystem::path& file);
};

}  // namespace ploven
