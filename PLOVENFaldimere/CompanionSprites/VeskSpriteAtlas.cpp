/*
 * Reads a sprite sheet into memory, compares its digest with the expected one and decodes it from
 * those same bytes. readVerifiedBytes deals with the file, loadImage with digest and PNG, and load
 * joins the image to the bundled manifest and turns the exceptions it expects into a Result.
 * bundled keeps one such Result per outfit, built from packagedFolder, so a folder override must
 * be set before its first call.
 */
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ploven {

namespace {

using ErrorKind = VeskSpriteError::Kind;

// Written by tools/CompanionSprites together with the artwork.
constexpr std::pair<std::string_view, std::string_view> packagedDigests[] = {
    {"PLOVEN", "af77a915d38f153748c4bd59b8d879a84e40a86b52a8ed4af4b26d0c402a70a8"},
    {"PLOVEN-Wave", "72682bcebd963a3c867df651220663981207e9c958d75401368f0c26ea81bcb3"},
    {"PLOVEN-Gaze", "40a963d4b54c652bb9ce4d31b0fd3ff96c028a0d422875d1b4716ce4c2d1231d"},
    {"PLOVEN-GiftWrap", "0bb2abc986db8bfdd56bee53e34c6a1543268d607024a2af3a84b286315c5770"},
    {"PLOVEN-GiftWrap-Wave", "9ff83ca962753fbafd162caade7ab31847b2ee3b584b4249c4ef25fa7b60639d"},
    {"PLOVEN-GiftWrap-Gaze", "15801643695f6713cbb9babe335940da794dbb157264b5cdf75f55dc0e506fb6"},
    {"PLOVEN-Tannenbaum", "f6b581951ebe5f387ca7ee6dc5e96b2c7bc73f6daa6c7ede0578e286a22d8cf5"},
    {"PLOVEN-Tannenbaum-Wave", "2424b851133bc558fdcdd590c8e5c9f14cb6d36f036916758fe1ec6be0fe4be1"},
    {"PLOVEN-Tannenbaum-Gaze", "7f9615f3527777c2ba7fb57b4c5c85e289489b394e2e7bfdba530386cb885678"},
};

[[noreturn]] void fail(ErrorKind kind) { throw VeskSpriteError(kind); }

// Closes the descriptor on every way out of readVerifiedBytes, exceptions included. It cannot be
// copied, since two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole file in a buffer of our own, so that what is hashed is what is decoded.
QByteArray readVerifiedBytes(const std::filesystem::path& file) {
    struct stat status {};
    // lstat describes a link itself rather than its target, so the next check can refuse it.
    if (::lstat(file.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    if (S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode)) fail(ErrorKind::invalidData);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Checked before the buffer is allocated, so the size reported by the file system cannot
    // demand more than the limit plus one byte.
    if (size == 0 || size > VeskSpriteAtlas::largestSheetBytes) fail(ErrorKind::invalidData);

    // Whatever replaced the file since: no link is followed, nothing but a regular file of that size is read.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // With O_NOFOLLOW, open reports ELOOP when the last part of the path is a link, so this
        // gets the same error as a link seen by lstat.
        if (errno == ELOOP) fail(ErrorKind::invalidData);
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    struct stat opened {};
    // fstat describes the file actually opened, whatever the path names by now. O_NONBLOCK lets
    // the open return even if that is a FIFO, which is then refused here.
    if (::fstat(fd.get(), &opened) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    if (!S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) != size) fail(ErrorKind::invalidData);

    // The spare byte reveals a file that grew. With a size of 1000, up to 1001 bytes are
    // requested: a total of 1001 means it grew, 900 that it was cut short, and both are refused.
    QByteArray bytes(static_cast<qsizetype>(size + 1), Qt::Uninitialized);
    std::uint64_t total = 0;
    while (total < size + 1) {
        // read may deliver less than asked, so the loop goes on until the end of the file or a
        // full buffer; a call interrupted by a signal is repeated.
        const ssize_t got = ::read(fd.get(), bytes.data() + total, size + 1 - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), file.string());
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
    }
    if (total != size) fail(ErrorKind::invalidData);
    bytes.resize(static_cast<qsizetype>(size));
    return bytes;
}

}  // namespace

VeskSpriteAtlas::VeskSpriteAtlas(QImage image, VeskSpriteManifest manifest)
    : image_(std::move(image)), manifest_(std::move(manifest)) {}

QImage VeskSpriteAtlas::loadImage(const std::filesystem::path& file, std::string_view expectedSHA256, int width,
                                  int height) {
    const QByteArray bytes = readVerifiedBytes(file);
    const std::string digest =
        SHA256::hex(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Compared as text, so the expected digest must use the same letter case as SHA256::hex.
    // Nothing is handed to the image decoder before this matches.
    if (digest != expectedSHA256) fail(ErrorKind::integrityMismatch);

    QBuffer buffer;
    // QBuffer ignores setData while it is open, so the bytes go in first.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // canRead alone would accept any format Qt has a plugin for, so the detected format must also
    // be png.
    if (!reader.canRead() || reader.format() != "png" || reader.imageCount() != 1) fail(ErrorKind::invalidData);
    // This size comes from the image header, so a sheet of other dimensions is refused before its
    // pixels are decoded. The decoded image is checked once more below.
    if (reader.size() != QSize(width, height)) fail(ErrorKind::invalidData);
    QImage image = reader.read();
    if (image.isNull() || image.size() != QSize(width, height)) fail(ErrorKind::invalidData);
    // Decoded once into the form the scene graph uploads as it is.
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

VeskSpriteAtlas::Result VeskSpriteAtlas::load(CompanionPlovenOutfit outfit, const std::filesystem::path& folder) {
    const std::string_view name = resourceBaseName(outfit);
    const std::filesystem::path file = folder / (std::string(name) + ".png");
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        return VeskSpriteError(ErrorKind::missingResource);
    }
    const VeskSpriteManifest& manifest = VeskSpriteManifest::bundled();
    try {
        manifest.validate();
        // The digest is dereferenced unchecked: each outfit's base name must have a row in
        // packagedDigests, so a new outfit needs one there too.
        QImage image = loadImage(file, *expectedSHA256(name), static_cast<int>(manifest.width),
                                 static_cast<int>(manifest.height));
        return std::make_shared<const VeskSpriteAtlas>(std::move(image), manifest);
    } catch (const VeskSpriteError& failure) {
        return failure;
    } catch (const std::system_error&) {
        // An unreadable sheet is as unusable as a damaged one; the atlas result holds the sprite errors only.
        return VeskSpriteError(ErrorKind::invalidData);
    }
}

const VeskSpriteAtlas::Result& VeskSpriteAtlas::bundled(CompanionPlovenOutfit outfit) {
    // All three are initialized by the first call, whichever outfit it asks for: a first request
    // for giftWrap also loads original and tannenbaum. Later changes of the folder do not affect
    // them.
    static const Result original = load(CompanionPlovenOutfit::original, packagedFolder());
    static const Result giftWrap = load(CompanionPlovenOutfit::giftWrap, packagedFolder());
    static const Result tannenbaum = load(CompanionPlovenOutfit::tannenbaum, packagedFolder());
    switch (outfit) {
        case CompanionPlovenOutfit::original: return original;
        case CompanionPlovenOutfit::giftWrap: return giftWrap;
        case CompanionPlovenOutfit::tannenbaum: return tannenbaum;
    }
    // Reached only by a value that is none of the enumerators above.
    return original;
}

// The returned view points into the constant table, so it stays valid for the whole run. Names
// must match exactly, without the ".png" ending.
std::optional<std::string_view> VeskSpriteAtlas::expectedSHA256(std::string_view name) {
    for (const auto& [sheet, digest] : packagedDigests) {
        if (sheet == name) return digest;
    }
    return std::nullopt;
}

std::vector<std::string_view> VeskSpriteAtlas::packagedSheetNames() {
    std::vector<std::string_view> names;
    for (const auto& entry : packagedDigests) names.push_back(entry.first);
    return names;
}

namespace {
// Holds the one override that packagedFolder reads and overridePackagedFolder writes. Access is
// not synchronized, so it must be set before other threads ask for the folder.
std::optional<std::filesystem::path>& packagedFolderOverride() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
}  // namespace

std::filesystem::path VeskSpriteAtlas::packagedFolder() {
    // The argument of value_or is evaluated in any case, so Locations is asked even when an
    // override is set.
    return packagedFolderOverride().value_or(Locations::packagedResourcesFolder() / "Sprites");
}

void VeskSpriteAtlas::overridePackagedFolder(std::optional<std::filesystem::path> folder) {
    // Passing an empty optional brings back the default folder.
    packagedFolderOverride() = std::move(folder);
}

// Null when the result holds an atlas. The pointer refers into the result and must not be used
// after it is gone.
const VeskSpriteError* spriteError(const VeskSpriteAtlas::Result& result) {
    return std::get_if<VeskSpriteError>(&result);
}

// Null when the result holds an error. The returned pointer shares ownership, so the atlas can
// outlive the result it came from.
std::shared_ptr<const VeskSpriteAtlas> spriteAtlas(const VeskSpriteAtlas::Result& result) {
    const auto* atlas = std::get_if<std::shared_ptr<const VeskSpriteAtlas>>(&result);
    return atlas ? *atlas : nullptr;
}

}  // namespace ploven
