/*
 * Checks that a sprite sheet is used only when it is exactly the artwork the build knows, and that
 * the sheets fit together pixel for pixel. `loadImage` judges one file by its type, size, digest
 * and picture, and `load` applies it to the atlas of an outfit in a folder. The tests take the
 * real sheets from the build tree, write damaged ones into temporary folders and compare the kind
 * of error. The last test cuts cells out of the decoded sheets and compares poses across them.
 */
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Companion/CompanionMotionSheet.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace ploven::veskSpriteAtlasTests {
namespace {

using Kind = VeskSpriteError::Kind;
namespace fs = std::filesystem;

// These are the real sheets, so tests that need a changed one write it into a temporary folder.
fs::path sourceSheets() { return platform::test::buildTreePath(PLOVEN_SPRITE_SOURCE_FOLDER); }

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // The unnamed stream closes at the end of the statement, so the bytes are in the file when the
    // function returns and the file can be hashed or loaded straight away.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

// The error loadImage throws, or none.
std::optional<Kind> loadFailure(const fs::path& file, const std::string& digest, int width = 1536, int height = 2288) {
    // Only a VeskSpriteError becomes a value. Another exception passes through to the test, which
    // is why the absent file, a `system_error`, is checked apart from the table.
    try {
        VeskSpriteAtlas::loadImage(file, digest, width, height);
        return std::nullopt;
    } catch (const VeskSpriteError& error) {
        return error.kind();
    }
}

// A cell is 192 x 208 pixels, so an atlas of 1536 x 2288 has 8 columns and 11 rows. Column 7 of
// row 2 begins at (1344, 416).
QImage cell(const QImage& sheet, int column, int row) { return sheet.copy(column * 192, row * 208, 192, 208); }

}  // namespace

TEST(VeskSpriteAtlas, TheBuildCarriesTheDigestOfEveryPackagedSheet) {
    const auto names = VeskSpriteAtlas::packagedSheetNames();
    // Three outfits with an atlas, a gaze and a wave each make nine. A sheet added to the build
    // changes this count.
    ASSERT_EQ(names.size(), 9u);
    for (std::string_view name : names) {
        const fs::path file = sourceSheets() / (std::string(name) + ".png");
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(SHA256::hexOfFile(file), *VeskSpriteAtlas::expectedSHA256(name))
            << name << ": the artwork changed without its digest (tools/CompanionSprites prints the new ones)";
    }
    // Digests are looked up by name without the extension; an unknown name gives no digest and no
    // error.
    EXPECT_FALSE(VeskSpriteAtlas::expectedSHA256("PLOVEN-Wave.png"));
}

TEST(VeskSpriteAtlas, RefusesEveryFileThatIsNotTheExpectedSheet) {
    QTemporaryDir folder;
    const fs::path root = folder.path().toStdString();
    const fs::path sheet = sourceSheets() / "PLOVEN.png";
    const std::string sheetDigest(*VeskSpriteAtlas::expectedSHA256("PLOVEN"));
    // Has the 64 digits of a SHA-256 in hex, so it is refused for its value and not for its form.
    const std::string wrongDigest(64, 'a');

    // One row less than the 2288 asked for. Its case supplies the file's own digest, so the height
    // is all that is wrong with it.
    QImage shortImage(1536, 2287, QImage::Format_ARGB32);
    shortImage.fill(Qt::transparent);
    // Has the size asked for and no alpha, which JPEG could not store, so its case is refused for
    // the format alone.
    QImage picture(1536, 2288, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);

    // Each row is built to have one thing wrong. The link comes with the right digest, so it is
    // refused for being a link. The folder comes with a wrong one and still gives `invalidData`,
    // which shows that the type is judged before the digest. The size limit is 8 x 1024 x 1024 =
    // 8,388,608 bytes, and one byte more is refused.
    const struct {
        const char* name;
        std::function<fs::path()> make;
        // Empty: the file's own digest.
        std::string digest;
        std::optional<Kind> failure;
    } cases[] = {
        {"empty", [&] { writeFile(root / "empty.png", ""); return root / "empty.png"; }, "", Kind::invalidData},
        {"8 MiB + 1", [&] { writeFile(root / "big.png", std::string(8'388'609, 'x')); return root / "big.png"; }, "",
         Kind::invalidData},
        // Exactly 8 MiB passes the size check and is hashed.
        {"8 MiB", [&] { writeFile(root / "max.png", std::string(8'388'608, 'x')); return root / "max.png"; }, wrongDigest,
         Kind::integrityMismatch},
        {"a link to the sheet", [&] { fs::create_symlink(sheet, root / "link.png"); return root / "link.png"; },
         sheetDigest, Kind::invalidData},
        {"a folder", [&] { fs::create_directory(root / "folder.png"); return root / "folder.png"; }, wrongDigest,
         Kind::invalidData},
        {"a JPEG with its digest", [&] { writeFile(root / "a.jpg", encoded(picture, "JPEG")); return root / "a.jpg"; }, "",
         Kind::invalidData},
        {"a PNG one row short", [&] { writeFile(root / "s.png", encoded(shortImage, "PNG")); return root / "s.png"; }, "",
         Kind::invalidData},
        {"a PNG of another digest", [&] { return sheet; }, wrongDigest, Kind::integrityMismatch},
        {"the digest in capitals", [&] { return sheet; }, QString::fromStdString(sheetDigest).toUpper().toStdString(),
         Kind::integrityMismatch},
        {"the sheet", [&] { return sheet; }, sheetDigest, std::nullopt},
    };
    for (const auto& c : cases) {
        // The file is made here and not in the table, because its digest can be taken only once it
        // exists.
        const fs::path file = c.make();
        const std::string digest = c.digest.empty() ? SHA256::hexOfFile(file) : c.digest;
        EXPECT_EQ(loadFailure(file, digest), c.failure) << c.name;
    }
    EXPECT_THROW(VeskSpriteAtlas::loadImage(root / "absent.png", sheetDigest, 1536, 2288), std::system_error);
    const QImage image = VeskSpriteAtlas::loadImage(sheet, sheetDigest, 1536, 2288);
    EXPECT_EQ(image.size(), QSize(1536, 2288));
}

TEST(VeskSpriteAtlas, AMissingSheetFailsOnlyItsOutfit) {
    QTemporaryDir folder;
    const fs::path root = folder.path().toStdString();
    fs::copy_file(sourceSheets() / "PLOVEN.png", root / "PLOVEN.png");
    fs::copy_file(sourceSheets() / "PLOVEN-Tannenbaum.png", root / "PLOVEN-Tannenbaum.png");
    // The folder holds two of the three atlases. Gift Wrap fails for its own missing file, and the
    // two loads after it show that the others are not affected.
    EXPECT_EQ(spriteError(VeskSpriteAtlas::load(CompanionPlovenOutfit::giftWrap, root))->kind(), Kind::missingResource);
    const auto original = spriteAtlas(VeskSpriteAtlas::load(CompanionPlovenOutfit::original, root));
    ASSERT_TRUE(original);
    EXPECT_EQ(original->image().size(), QSize(1536, 2288));
    EXPECT_EQ(original->manifest(), VeskSpriteManifest::bundled());
    EXPECT_TRUE(spriteAtlas(VeskSpriteAtlas::load(CompanionPlovenOutfit::tannenbaum, root)));
    // A damaged sheet is refused before it is decoded.
    writeFile(root / "PLOVEN-Tannenbaum.png", fileBytes(root / "PLOVEN.png"));
    // The bytes now under this name are a valid sheet of the right size, so nothing but the digest
    // gives them away.
    EXPECT_EQ(spriteError(VeskSpriteAtlas::load(CompanionPlovenOutfit::tannenbaum, root))->kind(),
              Kind::integrityMismatch);
}

// The artwork's own contract: the sheets agree where the sprite view hands over from one to another.
TEST(VeskSpriteAtlas, TheMotionSheetsMeetTheAtlasPoseForPose) {
    for (CompanionPlovenOutfit outfit :
         {CompanionPlovenOutfit::original, CompanionPlovenOutfit::giftWrap, CompanionPlovenOutfit::tannenbaum}) {
        const auto load = [&](CompanionMotionSheet::Kind kind) {
            const CompanionMotionSheet sheet{CompanionCharacter::ploven, outfit, kind};
            // The same checked path the atlas takes: digest by resource name, and the size the
            // sheet value states. A sheet without a digest cannot be compared here.
            return VeskSpriteAtlas::loadImage(sourceSheets() / (sheet.resourceName() + ".png"),
                                              *VeskSpriteAtlas::expectedSHA256(sheet.resourceName()),
                                              sheet.pixelWidth(), sheet.pixelHeight());
        };
        const auto atlas = spriteAtlas(VeskSpriteAtlas::load(outfit, sourceSheets()));
        ASSERT_TRUE(atlas);
        const QImage gaze = load(CompanionMotionSheet::Kind::gaze);
        const QImage wave = load(CompanionMotionSheet::Kind::wave);
        for (int direction = 0; direction < 16; ++direction) {
            // The gaze has 64 cells for 16 directions, so every fourth cell is a direction the
            // atlas also draws, in its rows 9 and 10. Direction 9 is gaze cell 36, column 4 of row
            // 4, and must equal column 1 of row 10 in the atlas.
            const int g = direction * 4;
            EXPECT_EQ(cell(gaze, g % 8, g / 8), cell(atlas->image(), direction % 8, 9 + direction / 8))
                << resourceBaseName(outfit) << " look " << direction;
        }
        // Column 7 of row 2 is frame 23, the last of the wave. It has to equal the atlas's first
        // cell, or the picture would jump when the wave hands back.
        EXPECT_EQ(cell(wave, 7, 2), cell(atlas->image(), 0, 0)) << resourceBaseName(outfit) << ": the wave ends idle";

        // Every frame of every animation is drawn, and nothing stands beside a row's last frame.
        const auto& manifest = atlas->manifest();
        for (CompanionAnimation animation : allCompanionAnimations) {
            const auto& sequence = manifest.sequences.at(animation);
            for (int column = 0; column < 8; ++column) {
                const QImage c = cell(atlas->image(), column, static_cast<int>(sequence.row));
                // Set by the first pixel that is not fully transparent, which also ends both
                // loops. A blank cell is read to its last pixel.
                bool ink = false;
                for (int y = 0; y < c.height() && !ink; ++y) {
                    for (int x = 0; x < c.width() && !ink; ++x) ink = qAlpha(c.pixel(x, y)) > 0;
                }
                // Checks both directions at once. With six durations in a sequence, columns 0 to 5
                // must have ink and columns 6 and 7 must have none.
                EXPECT_EQ(ink, column < static_cast<int>(sequence.durationsMilliseconds.size()))
                    << resourceBaseName(outfit) << " " << rawValue(animation) << " column " << column;
            }
        }
    }
}

}  // namespace ploven::veskSpriteAtlasTests
