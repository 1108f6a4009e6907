#pragma once

// Puts a model folder from a backup in place inside the models folder. Every entry of the source
// must be a plain file the catalogue lists for the model (or its installation record) or a folder;
// links, special files and unlisted files refuse the whole folder. Files are copied into a hidden
// ".restore-" sibling while their bytes are hashed, each checked against its approved size and
// SHA-256, and the sibling is renamed into place only when all of them and the record match. A
// failure leaves nothing behind. Blocking: call it off the main thread.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include <filesystem>
#include <string_view>

namespace ploven {

class ManagedModelFolderRestore {
public:
    enum class Outcome { verified, destinationExists, mismatch };

    static constexpr std::string_view mismatchMessage = "The restored model does not match the controlled catalogue.";

    // Throws the file system's error when the models folder cannot be made or a file cannot be
    // read or written.
    static Outcome restore(const CuratedModel& model, const std::filesystem::path& source,
                           const std::filesystem::path& root);
};

}  // namespace ploven
