#include "PLOVENDORUravuza/Flash/PLOVENFlashMediaPreparation.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashPreparationSupport.hpp"
#include "Platform/Media/MediaSource.hpp"
#include "Platform/tests/MediaTestWriter.hpp"
#include "Platform/tests/PDFTestWriter.hpp"

#include <gtest/gtest.h>

namespace ploven::flashMediaPreparationTests {

using flashPreparation::bytesOf;
using flashPreparation::MediaFolder;
using flashPreparation::outcome;
using flashPreparation::pngPicture;
using platform::testing::imagePage;
using platform::testing::pdfDocument;
using platform::testing::textPage;

constexpr int imageMarker = PLOVENFlashMediaPreparation::imageMarkerTokenID;
constexpr int videoMarker = PLOVENFlashMediaPreparation::videoMarkerTokenID;

Json text(const std::string& value) { return Json{{"type", "text"}, {"text", value}}; }
const Json imageItem{{"type", "image"}};
const Json videoItem{{"type", "video"}};

// One medium collected on a calm host.
struct Collection {
    flashhost::FakeHost host;
    PLOVENFlashHostEnvironment environment = host.environment();
    PLOVENFlashPreparationHooks hooks{nullptr, environment};
    PLOVENFlashMediaPreparation preparation;

    explicit Collection(std::int64_t contextLimit = flashPreparation::contextLimit) : preparation(hooks, contextLimit) {}

    std::string refusal(const PLOVENFlashMedia& media) {
        return outcome([&] { preparation.collect(media); });
    }
    // The texts of the items, "<image>" or "<video>" for the others.
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const Json& item : preparation.contentItems()) {
            all.push_back(item.at("type") == "text" ? item.at("text").get<std::string>() : "<" + item.at("type").get<std::string>() + ">");
        }
        return all;
    }
};

platform::ImageSize pictureSize(const std::vector<std::uint8_t>& encoded) {
    return platform::imageSize(platform::MediaSource::bytes(encoded));
}

PLOVENPDFProcessingPlan plan(PLOVENPDFProcessingMode mode, std::vector<std::int64_t> text, std::vector<std::int64_t> images) {
    return {.mode = mode, .pageCount = 3, .textPageNumbers = std::move(text), .imagePageNumbers = std::move(images)};
}

// Pages 1 and 3 carry text, page 2 only a picture.
const std::string report = pdfDocument({textPage("Alpha"), imagePage(), textPage("Gamma")});

TEST(FlashMediaPreparation, PictureGoesOnAsItsFile) {
    MediaFolder folder;
    const std::vector<std::uint8_t> png = pngPicture(20, 10);
    Collection c;
    c.preparation.collect(folder.add(PLOVENMediaKind::image, "a.png", png));
    EXPECT_EQ(c.preparation.contentItems(), std::vector<Json>{imageItem});
    ASSERT_EQ(c.preparation.entries().size(), 1U);
    EXPECT_EQ(c.preparation.entries()[0].frames, std::vector<std::vector<std::uint8_t>>{png});
    EXPECT_EQ(c.preparation.entries()[0].markerTokenID, imageMarker);
    EXPECT_EQ(c.hooks.budget().retainedBytes(), png.size());
}

TEST(FlashMediaPreparation, PDFPagesFollowTheProcessingPlan) {
    struct Case {
        PLOVENPDFProcessingMode mode;
        std::vector<std::int64_t> textPages;
        std::vector<std::int64_t> imagePages;
        std::string noteEnd;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {PLOVENPDFProcessingMode::auto_, {1, 3}, {2}, "Page images excluded on searchable-text pages: 1, 3.\n",
         {"PDF report.pdf page 1:\nAlpha\n", "PDF report.pdf page 2:\n\n", "<image>", "PDF report.pdf page 3:\nGamma\n"}},
        {PLOVENPDFProcessingMode::text, {1, 3}, {},
         "Pages with no supplied content because searchable text is unavailable: 2.\n",
         {"PDF report.pdf page 1:\nAlpha\n", "PDF report.pdf page 3:\nGamma\n"}},
        {PLOVENPDFProcessingMode::visual, {1, 3}, {1, 2, 3}, "",
         {"PDF report.pdf page 1:\nAlpha\n", "<image>", "PDF report.pdf page 2:\n\n", "<image>",
          "PDF report.pdf page 3:\nGamma\n", "<image>"}},
    };
    for (const Case& k : cases) {
        const std::string name(enumText(k.mode));
        MediaFolder folder;
        const PLOVENPDFProcessingPlan p = plan(k.mode, k.textPages, k.imagePages);
        Collection c;
        c.preparation.collect(folder.add(PLOVENMediaKind::pdf, "report.pdf", bytesOf(report), p));
        std::vector<std::string> expected{"PDF source: report.pdf\nRepresentation: " + p.coverageDescription() + "\n" +
                                          k.noteEnd};
        expected.insert(expected.end(), k.items.begin(), k.items.end());
        EXPECT_EQ(c.texts(), expected) << name;
        EXPECT_EQ(c.preparation.entries().size(), k.imagePages.size()) << name;
        for (const PLOVENFlashMediaEntry& entry : c.preparation.entries()) {
            EXPECT_EQ(entry.markerTokenID, imageMarker);
            // Letter pages, 612 × 792 points, at the largest scale of 2.
            EXPECT_EQ(pictureSize(entry.frames.at(0)), (platform::ImageSize{1224, 1584})) << name;
        }
    }
}

TEST(FlashMediaPreparation, PDFWithoutPlanGivesEveryPageAsTextAndImage) {
    MediaFolder folder;
    Collection c;
    c.preparation.collect(folder.add(PLOVENMediaKind::pdf, "report.pdf", bytesOf(report)));
    const std::vector<std::string> items = c.texts();
    EXPECT_EQ(items, (std::vector<std::string>{"PDF page 1:\nAlpha\n", "<image>", "PDF page 2:\n\n", "<image>",
                                                "PDF page 3:\nGamma\n", "<image>"}));
    EXPECT_EQ(c.preparation.entries().size(), 3U);

    // The page image is the page drawn over white: the picture's corner is dark, the margin white.
    const platform::RGBImage page = platform::decodeImage(platform::MediaSource::bytes(c.preparation.entries()[1].frames[0]));
    const auto grey = [&](int x, int y) { return page.pixels[(static_cast<std::size_t>(y) * page.width + x) * 3]; };
    EXPECT_EQ(grey(10, 10), 255);
    // The 2 × 2 picture spans points 72 to 272 across and 92 to 292 down; its top-left sample is 0x10.
    EXPECT_LT(grey(2 * 100, 2 * 120), 64);

    // The open document's charge is given back after its last page: only texts and PNGs stay counted.
    std::uint64_t kept = 0;
    for (const std::string& item : items) kept += item == "<image>" ? 0 : 8 * item.size();
    for (const PLOVENFlashMediaEntry& entry : c.preparation.entries()) kept += entry.frames[0].size();
    EXPECT_EQ(c.hooks.budget().retainedBytes(), kept);
}

TEST(FlashMediaPreparation, PDFRefusalsNameTheirReason) {
    using Mode = PLOVENPDFProcessingMode;
    struct Case {
        const char* name;
        std::string document;
        std::optional<PLOVENPDFProcessingPlan> plan;
        std::string expected;
        std::int64_t contextLimit = flashPreparation::contextLimit;
    };
    const Case cases[] = {
        {"not a PDF", "%PDF-1.4 nonsense", std::nullopt, "invalid_or_encrypted_pdf"},
        {"encrypted", pdfDocument({textPage("Alpha")}, true), std::nullopt, "invalid_or_encrypted_pdf"},
        {"as many pages as the context", report, std::nullopt, "invalid_or_encrypted_pdf", 3},
        {"a page without searchable text listed as text", report, plan(Mode::auto_, {1, 2, 3}, {}), "pdf_processing_plan_mismatch"},
        {"a searchable page left out", report, plan(Mode::auto_, {1}, {2, 3}), "pdf_processing_plan_mismatch"},
        {"page count", report, [] {
             auto p = plan(Mode::auto_, {1, 3}, {2});
             p.pageCount = 4;
             p.imagePageNumbers = {2, 4};
             return p;
         }(), "pdf_processing_plan_mismatch"},
        {"invalid plan", report, plan(Mode::auto_, {3, 1}, {2}), "pdf_processing_plan_mismatch"},
        {"page of no width", pdfDocument({imagePage()}, false, "0 0 0 792"), std::nullopt, "invalid_pdf_page"},
    };
    for (const Case& k : cases) {
        MediaFolder folder;
        Collection c(k.contextLimit);
        EXPECT_EQ(c.refusal(folder.add(PLOVENMediaKind::pdf, "r.pdf", bytesOf(k.document), k.plan)), k.expected) << k.name;
        if (k.plan) {
            EXPECT_TRUE(c.preparation.contentItems().empty()) << k.name << ": refused before any item";
        }
    }
}

TEST(FlashMediaPreparation, FileRewrittenAfterItsVerificationIsRefused) {
    for (const auto& [kind, name, bytes] :
         {std::tuple{PLOVENMediaKind::image, "a.png", pngPicture(8, 8)},
          std::tuple{PLOVENMediaKind::pdf, "r.pdf", bytesOf(report)}}) {
        MediaFolder folder;
        const PLOVENFlashMedia media = folder.add(kind, name, bytes);
        std::vector<std::uint8_t> changed = bytes;
        changed[changed.size() / 2] ^= 0xff;
        MediaFolder::write(media.url, changed);
        Collection c;
        EXPECT_EQ(c.refusal(media), "digestMismatch") << name;

        // The path is never read again: a file swapped in under its name changes nothing.
        const PLOVENFlashMedia kept = folder.add(kind, std::string("kept-") + name, bytes);
        std::filesystem::remove(kept.url);
        MediaFolder::write(kept.url, changed);
        Collection d;
        EXPECT_EQ(d.refusal(kept), "") << name;

        PLOVENFlashMedia unopened = kept;
        unopened.descriptor.reset();
        EXPECT_EQ(d.refusal(unopened), "invalidReference") << name;
    }
}

TEST(FlashMediaPreparation, OversizedFilesAreRefusedUnread) {
    MediaFolder folder;
    for (const PLOVENMediaKind kind : {PLOVENMediaKind::image, PLOVENMediaKind::pdf}) {
        PLOVENFlashMedia media = folder.add(kind, "big", {1});
        media.reference.byteCount = 536870913;
        media.descriptor.reset();
        Collection c;
        EXPECT_EQ(c.refusal(media), "media_preparation_budget_exceeded_shorten_attachments");
    }
}

// A video of `frames` frames at ten a second, frame i grey level 8 × i.
PLOVENFlashMedia video(MediaFolder& folder, int frames) {
    const platform::testing::TestVideo clip{.frameCount = frames, .framesPerSecond = 10, .width = 64, .height = 48};
    return folder.add(PLOVENMediaKind::video, "clip.mp4", platform::testing::encodeMedia("mp4", clip, std::nullopt));
}

TEST(FlashMediaPreparation, VideoFramesTwoASecondInLabelledPairs) {
    struct Case {
        int frames;
        std::vector<std::string> labels;
        // The source frame each extracted JPEG shows, group by group.
        std::vector<std::vector<int>> shown;
    };
    const Case cases[] = {
        {30, {"<0.2 seconds>", "<1.2 seconds>", "<2.2 seconds>"}, {{0, 5}, {10, 15}, {20, 25}}},
        {22, {"<0.2 seconds>", "<1.2 seconds>", "<2.0 seconds>"}, {{0, 5}, {10, 15}, {20}}},
        {2, {"<0.0 seconds>"}, {{0}}},
    };
    for (const Case& k : cases) {
        MediaFolder folder;
        Collection c;
        c.preparation.collect(video(folder, k.frames));
        std::vector<Json> expected;
        for (const std::string& label : k.labels) {
            expected.push_back(text(label));
            expected.push_back(videoItem);
        }
        EXPECT_EQ(c.preparation.contentItems(), expected) << k.frames;
        std::vector<std::vector<int>> shown;
        for (const PLOVENFlashMediaEntry& entry : c.preparation.entries()) {
            EXPECT_EQ(entry.markerTokenID, videoMarker);
            std::vector<int> group;
            for (const auto& jpeg : entry.frames) {
                group.push_back(platform::testing::testFrameIndex(platform::decodeImage(platform::MediaSource::bytes(jpeg))));
            }
            shown.push_back(group);
        }
        EXPECT_EQ(shown, k.shown) << k.frames;
    }
}

TEST(FlashMediaPreparation, VideoRefusals) {
    MediaFolder folder;
    Collection c;
    EXPECT_EQ(c.refusal(video(folder, 605)), "invalid_video_duration");
    EXPECT_TRUE(c.preparation.entries().empty()) << "no frame is taken from a video that is too long";
    EXPECT_EQ(c.refusal(folder.add(PLOVENMediaKind::audio, "a.wav", {1})), "audio_unsupported");
}

}  // namespace ploven::flashMediaPreparationTests
