/*
 * Reads a JPEG's orientation by walking its marker segments to the Exif block and searching the
 * first TIFF directory there, and turns pixels to match an orientation. Parsing works on an
 * in-memory copy of the start of the file, and offsets taken from the file are checked before they
 * are followed. Metadata that is absent, cut short or malformed gives orientation 1, which leaves
 * the picture as stored. The two public functions share no state: a caller passes the result of
 * one to the other.
 */
#include "Platform/Media/ImageOrientation.hpp"

#include "Platform/Media/MediaError.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace platform {

namespace {

// The EXIF block sits in the first APP1 segment, well inside the first 64 KiB of any JPEG that has one.
constexpr std::size_t headerBytes = 1 << 16;

// Assembles the value byte by byte, so host byte order and alignment do not matter: bytes 01 12
// are 0x0112 big-endian and 0x1201 little-endian.
std::optional<unsigned> read16(const std::vector<std::uint8_t>& b, std::size_t at, bool little) {
    if (at + 2 > b.size()) return std::nullopt;
    return little ? unsigned(b[at]) | unsigned(b[at + 1]) << 8 : unsigned(b[at]) << 8 | unsigned(b[at + 1]);
}

std::optional<std::uint32_t> read32(const std::vector<std::uint8_t>& b, std::size_t at, bool little) {
    const auto first = read16(b, at, little);
    const auto second = read16(b, at + 2, little);
    if (!first || !second) return std::nullopt;
    // The half read first is the low one in little-endian order and the high one in big-endian
    // order.
    return little ? *first | *second << 16 : *first << 16 | *second;
}

// The orientation tag of the TIFF structure that starts at `tiff` and ends at `end`.
int tiffOrientation(const std::vector<std::uint8_t>& b, std::size_t tiff, std::size_t end) {
    if (tiff + 8 > end) return 1;
    const bool little = b[tiff] == 'I' && b[tiff + 1] == 'I';
    if (!little && !(b[tiff] == 'M' && b[tiff + 1] == 'M')) return 1;
    const auto ifd = read32(b, tiff + 4, little);
    // The offset counts from the TIFF header, not from the start of the file. The subtraction
    // cannot wrap, because tiff + 8 <= end holds here.
    if (!ifd || *ifd > end - tiff) return 1;
    const std::size_t directory = tiff + *ifd;
    const auto entries = read16(b, directory, little);
    if (!entries) return 1;
    for (unsigned i = 0; i < *entries; ++i) {
        // Entries of 12 bytes follow a 2-byte count, so entry 2 starts at directory + 26.
        const std::size_t entry = directory + 2 + std::size_t(i) * 12;
        if (entry + 12 > end) return 1;
        if (read16(b, entry, little) == 0x0112u) {
            const auto value = read16(b, entry + 8, little);
            return value && *value >= 1 && *value <= 8 ? int(*value) : 1;
        }
    }
    return 1;
}

}  // namespace

int imageOrientation(const MediaSource& source) {
    std::vector<std::uint8_t> b(std::min<std::uint64_t>(source.size(), headerBytes));
    try {
        b.resize(source.read(0, b.data(), b.size()));
    } catch (const MediaError&) {
        return 1;
    }
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return 1;
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const unsigned marker = b[at + 1];
        // Start of scan or end of image: no metadata follows.
        if (marker == 0xDA || marker == 0xD9) return 1;
        const auto length = read16(b, at + 2, false);
        if (!length || *length < 2) return 1;
        const std::size_t body = at + 4;
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // ends at 20, where the next marker starts.
        const std::size_t end = std::min(b.size(), at + 2 + *length);
        // APP1 also carries other data such as XMP, so the signature decides and other segments
        // are skipped.
        if (marker == 0xE1 && body + 6 <= end && std::equal(b.begin() + std::ptrdiff_t(body),
                                                            b.begin() + std::ptrdiff_t(body + 6), "Exif\0\0")) {
            return tiffOrientation(b, body + 6, end);
        }
        at += 2 + *length;
    }
    return 1;
}

RGBImage orientImage(const RGBImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width;
    const int h = image.height;
    const bool swaps = orientation >= 5;
    RGBImage out{.width = swaps ? h : w, .height = swaps ? w : h};
    out.pixels.resize(image.pixels.size());
    for (int oy = 0; oy < out.height; ++oy) {
        for (int ox = 0; ox < out.width; ++ox) {
            int ix = ox;
            int iy = oy;
            // Maps each output pixel back to its stored one. For orientation 6 and a 3 × 2 image,
            // output (0, 0) takes stored (0, 1): the bottom left corner moves to the top left.
            // Only 8 reaches the default.
            switch (orientation) {
                case 2: ix = w - 1 - ox; break;
                case 3: ix = w - 1 - ox; iy = h - 1 - oy; break;
                case 4: iy = h - 1 - oy; break;
                case 5: ix = oy; iy = ox; break;
                case 6: ix = oy; iy = h - 1 - ox; break;
                case 7: ix = w - 1 - oy; iy = h - 1 - ox; break;
                default: ix = w - 1 - oy; iy = ox; break;
            }
            const std::size_t from = (std::size_t(iy) * std::size_t(w) + std::size_t(ix)) * 3;
            const std::size_t to = (std::size_t(oy) * std::size_t(out.width) + std::size_t(ox)) * 3;
            std::copy_n(image.pixels.begin() + std::ptrdiff_t(from), 3, out.pixels.begin() + std::ptrdiff_t(to));
        }
    }
    return out;
}

}  // namespace platform
