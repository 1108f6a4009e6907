#pragma once

// The checks of a portable session export: the manifest's own content, and the folder against its
// manifest (every listed file and copied attachment present, regular, inside the folder, of the
// recorded size and SHA-256, and no file the manifest does not list). Both answer a list of English
// sentences, empty when all is well, and never throw. Pure apart from reading the file system.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct PLOVENSessionExportValidator {
    // The JSON Schema (draft 2020-12) of the manifest, written unchanged beside it.
    static const std::string& schemaV2Data();
    static std::vector<std::string> validateV2(std::string_view manifestBytes);
    static std::vector<std::string> validateBundle(std::string_view manifestBytes, const std::filesystem::path& exportDirectory);

    // Not empty, no leading "/" and no backslash anywhere, no ".." component.
    static bool isPortableRelativePath(std::string_view path);
};

}  // namespace ploven
