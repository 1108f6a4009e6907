/*
 * Turns generated PDFs, images, audio and video into accepted records or refusals and checks both.
 * The fixture writes or finds a file, opens it as an AttachmentSourceFile and hands it, with a
 * separately chosen display name, to one extraction route; accepted() or expectRefused() then
 * unpacks the variant that comes back. PDFs, WAVs and PNG headers are made without outside
 * programs, while the MP3, Opus and video checks need ffmpeg and are skipped without it.
 */
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSourceFile.hpp"
#include "PLOVENFaldimere/tests/Attachments/AttachmentFixtures.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/RGBImage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace ploven::attachmentExtractionTests {
namespace {

namespace fs = std::filesystem;
using namespace attachmentFixtures;
using Result = AttachmentImportService::ExtractionResult;
using Reason = PLOVENAttachmentReason;

class AttachmentExtraction : public ::testing::Test {
protected:
    // Writes the bytes and runs `extract` over the opened file under `displayName`.
    template <typename Extract>
    Result extracted(const std::string& bytes, const std::string& displayName, Extract extract) {
        // A random name on disk keeps repeated calls in one test from overwriting each other, and
        // its .bin suffix gives no hint of the type.
        return extractedFrom(folder_.write(UUID::random().uuidString() + ".bin", bytes), displayName, extract);
    }
    template <typename Extract>
    Result extractedFrom(const fs::path& file, const std::string& displayName, Extract extract) {
        // The source lives only until `extract` returns, so a lambda must return a finished Result
        // and keep nothing that refers to the input.
        const AttachmentSourceFile source = AttachmentSourceFile::open(file);
        return extract(AttachmentImportService::ExtractionInput{UUID::random(), displayName, std::nullopt, source});
    }
    // Static so that the captureless lambdas in the tests can call it. The flag picks the route:
    // false gathers searchable text, true takes the document as visual media.
    static Result pdf(const AttachmentImportService::ExtractionInput& input, bool visual) {
        return AttachmentImportService::extractPDF(input, visual);
    }
    fs::path path(const std::string& name) const { return folder_.path() / name; }

    const testing::TemporaryFolder folder_{"AttachmentExtraction"};
};

// Throws on a refusal, which GoogleTest reports as a failure with the refusal's message. The
// reference points into `result`; for a temporary it is good only until the end of the full
// expression, so callers copy the attachment or read a field at once.
const PLOVENAcceptedAttachment& accepted(const Result& result) {
    if (const auto* refused = std::get_if<PLOVENRejectedAttachment>(&result)) {
        throw std::runtime_error("refused: " + refused->message);
    }
    return std::get<PLOVENAcceptedAttachment>(result);
}

// The ASSERT leaves only this helper, so a table loop goes on to its next case after a wrong
// acceptance. Matching by prefix leaves room for endings that vary, such as the text after "by
// FFmpeg: ".
void expectRefused(const Result& result, Reason reason, const std::string& messageStart) {
    const auto* refused = std::get_if<PLOVENRejectedAttachment>(&result);
    ASSERT_TRUE(refused) << "accepted";
    EXPECT_EQ(refused->reason, reason) << refused->message;
    EXPECT_TRUE(refused->message.starts_with(messageStart)) << refused->message;
}

}  // namespace

TEST_F(AttachmentExtraction, TextPDFsCarryTheirPagesWithMarkersAndTheirPageFacts) {
    // The middle page has no text but still gets a marker, so page numbers stay those of the
    // document: 3 pages, 2 searchable, page 2 listed. The spaces before Omega are expected to be
    // trimmed.
    const std::string bytes = pdfDocument({textPage("Alpha"), imagePage(), textPage("  Omega")});
    const auto text = [](const auto& input) { return pdf(input, false); };
    const PLOVENAcceptedAttachment attachment = accepted(extracted(bytes, "paper.pdf", text));
    EXPECT_EQ(attachment.format, PLOVENAttachmentFormat::searchablePDF);
    EXPECT_EQ(attachment.extractedText, "[Page 1]\nAlpha\n\n[Page 2: no searchable text]\n\n[Page 3]\nOmega");
    EXPECT_EQ(attachment.extractedCharacterCount, static_cast<std::int64_t>(attachment.extractedText.size()));
    EXPECT_EQ(attachment.pageCount, 3);
    EXPECT_EQ(attachment.searchablePageCount, 2);
    EXPECT_EQ(attachment.pagesWithoutSearchableText, std::vector<std::int64_t>{2});
    EXPECT_EQ(attachment.byteCount, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(attachment.contentSHA256, SHA256::hex(bytes));
    // Absent on the text route, whereas the visual route sets a metadata value that is present and
    // empty.
    EXPECT_FALSE(attachment.mediaMetadata);

    const auto everyPage = accepted(extracted(pdfDocument({textPage("One"), textPage("Two")}), "two.pdf", text));
    ASSERT_TRUE(everyPage.pagesWithoutSearchableText);
    EXPECT_TRUE(everyPage.pagesWithoutSearchableText->empty()) << "present and empty, not absent";
}

TEST_F(AttachmentExtraction, AVisualPDFIsTheDocumentItselfWithItsPageCountOnly) {
    const auto visual = [](const auto& input) { return pdf(input, true); };
    // The second document has a searchable page, yet must come out like the pure scan: the visual
    // route reports no text and no searchable pages.
    for (const auto& pages : {std::vector<std::string>{imagePage(), imagePage()}, {textPage("Searchable"), imagePage()}}) {
        const PLOVENAcceptedAttachment attachment = accepted(extracted(pdfDocument(pages), "scan.pdf", visual));
        EXPECT_EQ(attachment.format, PLOVENAttachmentFormat::scannedPDF);
        EXPECT_EQ(attachment.declaredMIMEType, "application/pdf");
        EXPECT_TRUE(attachment.extractedText.empty());
        EXPECT_EQ(attachment.extractedCharacterCount, 0);
        EXPECT_EQ(attachment.pageCount, 2);
        EXPECT_FALSE(attachment.searchablePageCount);
        EXPECT_FALSE(attachment.pagesWithoutSearchableText);
        EXPECT_EQ(attachment.mediaMetadata, PLOVENMediaMetadata{});
        const auto reference = attachment.runtimeMediaReference();
        ASSERT_TRUE(reference);
        EXPECT_TRUE(reference->validate());
        EXPECT_EQ(reference->kind, PLOVENMediaKind::pdf);
    }
}

// The route can change the outcome for the same bytes: a document without pages has no searchable
// text on one and is malformed on the other. Damaged and encrypted files get the same reason on
// both.
TEST_F(AttachmentExtraction, PDFRefusalsOnBothPaths) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string displayName;
        bool visual;
        Reason reason;
        std::string message;
    };
    // The visual route takes scans like this one, which leaves the file name as the cause of the
    // last two refusals.
    const std::string scanned = pdfDocument({imagePage()});
    const std::vector<Case> cases{
        {"not a PDF", "%PDF-1.4 nothing here", "broken.pdf", false, Reason::malformedContent, "The selected PDF is malformed."},
        {"not a PDF, visual", "garbage", "broken.pdf", true, Reason::malformedContent, "The selected PDF is malformed."},
        {"encrypted", pdfDocument({textPage("Secret")}, true), "locked.pdf", false, Reason::encryptedPDF,
         "Encrypted PDFs are not accepted."},
        {"encrypted, visual", pdfDocument({textPage("Secret")}, true), "locked.pdf", true, Reason::encryptedPDF,
         "Encrypted PDFs are not accepted."},
        {"only a scan", scanned, "scan.pdf", false, Reason::noSearchablePDFText,
         "This PDF contains no searchable text. Select the supported Qwen4 model to attach visual PDFs."},
        {"no pages", pdfDocument({}), "empty.pdf", false, Reason::noSearchablePDFText, "This PDF contains no searchable text."},
        {"no pages, visual", pdfDocument({}), "empty.pdf", true, Reason::malformedContent,
         "The selected PDF has no readable pages or exceeds the model's context limit."},
        {"name that climbs, visual", scanned, "..", true, Reason::mediaReferenceInvalid,
         "This PDF's name cannot be stored safely. Rename the file and attach it again."},
        {"name with a backslash, visual", scanned, "a\\b.pdf", true, Reason::mediaReferenceInvalid,
         "This PDF's name cannot be stored safely."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(extracted(c.bytes, c.displayName, [&](const auto& input) { return pdf(input, c.visual); }), c.reason,
                      c.message);
    }
}

TEST_F(AttachmentExtraction, AVisualPDFOverItsBoundIsRefusedBeforeItIsRead) {
    // Sparse: the file's size is past the bound, but nothing of it is ever read.
    const fs::path large = path("large.pdf");
    folder_.write("large.pdf", "%PDF-1.4\n");
    // One byte past the bound is the smallest size to refuse. The content is a bare header
    // followed by zeros, so a size refusal instead of a malformed one shows that the bound is
    // applied first.
    fs::resize_file(large, AttachmentImportService::maximumVisualPDFBytes + 1);
    expectRefused(extractedFrom(large, "large.pdf", [](const auto& input) { return pdf(input, true); }),
                  Reason::perFileBytesLimit, "A visual PDF may be at most 512 MiB.");
}

TEST_F(AttachmentExtraction, ImagesAreMeasuredFromTheirHeadersAgainstTheDecodeBounds) {
    const auto image = [](const auto& input) { return AttachmentImportService::extractImage(input); };
    platform::RGBImage picture;
    picture.width = 3;
    picture.height = 2;
    // Three bytes for each of 3 x 2 pixels, 18 in all. The unequal sides would expose a swapped
    // width and height.
    picture.pixels.assign(3 * 2 * 3, 0x80);
    const auto png = platform::encodePNG(picture);
    const auto jpeg = platform::encodeJPEG(picture, 80);
    const PLOVENAcceptedAttachment fromPNG = accepted(extracted(std::string(png.begin(), png.end()), "a.png", image));
    EXPECT_EQ(fromPNG.format, PLOVENAttachmentFormat::image);
    EXPECT_EQ(fromPNG.mediaMetadata, (PLOVENMediaMetadata{.pixelWidth = 3, .pixelHeight = 2}));
    EXPECT_EQ(fromPNG.contentSHA256, SHA256::hex(std::span<const std::uint8_t>(png)));
    EXPECT_EQ(accepted(extracted(std::string(jpeg.begin(), jpeg.end()), "a.jpg", image)).mediaMetadata->pixelWidth, 3);

    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::optional<std::string> refusal;
    };
    const std::string bound = "The selected image exceeds PLOVEN's 512 MiB decoded-image safety bound.";
    // 32768 x 4096 is 134217728 pixels, at four bytes each exactly 512 MiB, and is accepted; one
    // more row is over. 40000 x 10 needs only about 1.6 MB, so its refusal shows a limit on the
    // side length too, under the same message. A zero height is refused as undecodable, not as too
    // large.
    for (const Case& c : {Case{32768, 4096, std::nullopt}, Case{32768, 4097, bound}, Case{40000, 10, bound},
                          Case{10, 0, std::string("The selected image could not be positively decoded")}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Result result = extracted(pngHeader(c.width, c.height), "header.png", image);
        if (c.refusal) {
            expectRefused(result, Reason::mediaDecodeFailed, *c.refusal);
        } else {
            EXPECT_EQ(accepted(result).mediaMetadata->pixelHeight, c.height);
        }
    }
    expectRefused(extracted("not an image at all", "fake.png", image), Reason::mediaDecodeFailed,
                  "The selected image could not be positively decoded by the image decoder.");
    // The same bytes were accepted as "a.png", so only the backslash can cause this refusal.
    expectRefused(extracted(std::string(png.begin(), png.end()), "a\\b.png", image), Reason::mediaReferenceInvalid,
                  "This file's name cannot be stored safely.");
}

TEST_F(AttachmentExtraction, AudioIsBoundedToThirtySecondsFromItsStreamHeaders) {
    const auto audio = [](const auto& input) { return AttachmentImportService::extractAudio(input); };
    const PLOVENAcceptedAttachment short16k = accepted(extracted(wavFile(1000, 16000), "short.wav", audio));
    EXPECT_EQ(short16k.format, PLOVENAttachmentFormat::audio);
    EXPECT_EQ(short16k.mediaMetadata,
              (PLOVENMediaMetadata{.durationMilliseconds = 63, .sampleRateHz = 16000.0, .channelCount = 1}))
        << "62.5 ms rounds away from zero";
    // Duration counts frames, not samples: 240000 stereo frames at 8000 Hz last 30 seconds, which
    // the limit still allows. The 240008 frames below last 30.001 seconds and are refused.
    EXPECT_EQ(accepted(extracted(wavFile(240000, 8000, 2), "thirty.wav", audio)).mediaMetadata->durationMilliseconds, 30000);
    expectRefused(extracted(wavFile(240008, 8000), "longer.wav", audio), Reason::mediaDecodeFailed,
                  "Gemma 4 audio input is limited to 30 seconds.");
    expectRefused(extracted("RIFF nonsense", "broken.wav", audio), Reason::mediaDecodeFailed,
                  "The selected audio file could not be positively decoded by FFmpeg: ");

    // Placed after the WAV checks so that those run on machines without ffmpeg too.
    if (!hasFFmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed; MP3 and Opus files are not written";
    for (const auto& [name, codec, rate] : {std::tuple{"tone.mp3", "libmp3lame", 44100.0}, {"tone.opus", "libopus", 48000.0}}) {
        SCOPED_TRACE(name);
        const fs::path file = path(name);
        // The tone is generated at 48000 Hz and resampled by -ar, so the 44100 Hz expected for MP3
        // can come only from the encoded stream.
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=48000", "-c:a", codec, "-ar",
                            QString::number(rate)},
                           file));
        const auto metadata = *accepted(extractedFrom(file, name, audio)).mediaMetadata;
        EXPECT_EQ(metadata.sampleRateHz, rate);
        // Lossy encoders work in whole frames, 1152 samples or about 26 ms for MP3 at 44100 Hz, so
        // exactly one second cannot be demanded.
        EXPECT_NEAR(static_cast<double>(*metadata.durationMilliseconds), 1000.0, 80.0);
    }
}

TEST_F(AttachmentExtraction, VideoIsMeasuredAsDisplayedAndBoundedToSixtySeconds) {
    if (!hasFFmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed; no video is written";
    const auto video = [](const auto& input) { return AttachmentImportService::extractVideo(input); };
    // EXPECT is used because ASSERT needs a function that returns void. H.264 in yuv420p needs
    // even sides, so keep the test sizes even.
    const auto encode = [&](const std::string& name, const QString& source, QStringList extra = {}) {
        QStringList arguments{"-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p"};
        arguments += extra;
        EXPECT_TRUE(ffmpeg(arguments, path(name))) << name;
        return path(name);
    };
    const auto clip = accepted(extractedFrom(encode("clip.mp4", "testsrc=size=64x48:rate=10:duration=1"), "clip.mp4", video));
    EXPECT_EQ(clip.format, PLOVENAttachmentFormat::video);
    EXPECT_EQ(clip.mediaMetadata,
              (PLOVENMediaMetadata{.pixelWidth = 64, .pixelHeight = 48, .durationMilliseconds = 1000, .nominalFrameRate = 10.0}));

    // A quarter turn in the container's display matrix, as a phone held upright records it.
    ASSERT_TRUE(ffmpeg({"-i", QString::fromStdString(path("clip.mp4").string()), "-c", "copy", "-metadata:s:v:0", "rotate=90"},
                       path("portrait.mp4")));
    // The stream was copied, not encoded again, so its frames are still 64 x 48 and the swapped
    // sides can come only from applying the rotation.
    const auto portrait = accepted(extractedFrom(path("portrait.mp4"), "portrait.mp4", video));
    EXPECT_EQ(portrait.mediaMetadata->pixelWidth, 48);
    EXPECT_EQ(portrait.mediaMetadata->pixelHeight, 64);

    // One second over the limit; at one frame per second only 61 small frames have to be encoded.
    expectRefused(extractedFrom(encode("long.mp4", "testsrc=size=32x32:rate=1:duration=61"), "long.mp4", video),
                  Reason::mediaDecodeFailed, "Gemma 4 video input is limited to a decodable track of at most 60 seconds");
    // A readable container with an audio track but no video gets the undecodable message, not the
    // one about length.
    const fs::path soundOnly = path("sound.m4a");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}, soundOnly));
    expectRefused(extractedFrom(soundOnly, "sound.m4a", video), Reason::mediaDecodeFailed,
                  "The selected video file could not be positively decoded by FFmpeg: ");
}

}  // namespace ploven::attachmentExtractionTests
