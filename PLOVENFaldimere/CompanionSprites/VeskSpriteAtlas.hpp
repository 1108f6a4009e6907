#pragma once

// A decoded companion sprite sheet with the manifest of its grid. Each packaged sheet is checked
// strictly before it is decoded: a regular file (no link) of 1 byte to 8 MiB, read once into memory
// of our own, its SHA-256 equal to the digest this build carries, a single PNG image of exactly the
// expected size. The shared atlases are loaded at most once per process and kept, failures too.

#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/Companion/VeskSpriteManifest.hpp"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace ploven {

class VeskSpriteAtlas {
public:
    // An atlas, or why there is none.
    using Result = std::variant<std::shared_ptr<const VeskSpriteAtlas>, VeskSpriteError>;

    static constexpr std::uint64_t largestSheetBytes = 8'388'608;

    VeskSpriteAtlas(QImage image, VeskSpriteManifest manifest);

    const QImage& image() const { return image_; }
    const VeskSpriteManifest& manifest() const { return manifest_; }

    // The outfit's shared atlas from the packaged sheets, built on first use (safe from any thread;
    // later callers wait for the first) and kept for the life of the process.
    static const Result& bundled(CompanionPlovenOutfit outfit);
    // Builds the outfit's atlas from `folder` ("<name>.png"), with the packaged manifest.
    static Result load(CompanionPlovenOutfit outfit, const std::filesystem::path& folder);

    // Checks and decodes one sheet. Throws VeskSpriteError, or std::system_error when the file's
    // status cannot be read or the read fails.
    static QImage loadImage(const std::filesystem::path& file, std::string_view expectedSHA256, int width, int height);

    // The digest this build expects of the packaged sheet `name` ("PLOVEN-GiftWrap-Wave"); none for a
    // name that is not one of the nine.
    static std::optional<std::string_view> expectedSHA256(std::string_view name);
    // Every packaged sheet's name, for checks over all of them.
    static std::vector<std::string_view> packagedSheetNames();
    // "<packaged resources>/Sprites", unless overridden: tests name the build tree's folder before the
    // first atlas is asked for.
    static std::filesystem::path packagedFolder();
    static void overridePackagedFolder(std::optional<std::filesystem::path> folder);

private:
    QImage image_;
    VeskSpriteManifest manifest_;
};

const VeskSpriteError* spriteError(const VeskSpriteAtlas::Result& result);
std::shared_ptr<const VeskSpriteAtlas> spriteAtlas(const VeskSpriteAtlas::Result& result);

}  // namespace ploven
