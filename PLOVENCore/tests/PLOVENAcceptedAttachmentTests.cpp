/*
 * Checks how accepted and rejected attachments are written to JSON, read back, compared and
 * hashed, and how an accepted attachment becomes a runtime media reference. Two builders feed most
 * tests: one gives a complete text attachment, the other turns that into an image by overwriting
 * the fields that differ. A test then changes the one or two fields it is about, so a failure
 * points at those fields. All attachments share one fixed ID, which lets the managed path be
 * compared as literal text.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::plovenAcceptedAttachmentTests {

namespace {

// The parse result is dereferenced during static initialisation, so this literal must stay a valid
// UUID. Its upper-case spelling reappears in the expected managed paths.
const UUID attachmentID = *UUID::parse("D1D1D1D1-D1D1-4D1D-8D1D-D1D1D1D1D1D1");

// Returns keys in iteration order. The expected lists below are not alphabetical, so comparing
// against them pins the order in which toJSON writes keys, not just which keys exist.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

// Both counts are 5 because "notes" is five ASCII characters. Every optional field is left empty,
// so toJSON should write the seven required keys and nothing else.
PLOVENAcceptedAttachment textAttachment() {
    return {.id = attachmentID,
            .displayName = "notes.txt",
            .format = PLOVENAttachmentFormat::plainText,
            .declaredMIMEType = std::nullopt,
            .byteCount = 5,
            .extractedCharacterCount = 5,
            .contentSHA256 = std::string(64, 'c'),
            .extractedText = "notes",
            .pageCount = std::nullopt,
            .searchablePageCount = std::nullopt,
            .pagesWithoutSearchableText = std::nullopt,
            .mediaMetadata = std::nullopt};
}

// Keeps declaredMIMEType empty, which the media type fallback test relies on. The non-zero
// byteCount and the metadata are both needed, since runtimeMediaReference returns nothing for an
// image of 0 bytes.
PLOVENAcceptedAttachment image(std::string displayName = "holiday.png") {
    PLOVENAcceptedAttachment attachment = textAttachment();
    attachment.displayName = std::move(displayName);
    attachment.format = PLOVENAttachmentFormat::image;
    attachment.byteCount = 2048;
    attachment.extractedCharacterCount = 0;
    attachment.extractedText = "";
    attachment.mediaMetadata = PLOVENMediaMetadata{.pixelWidth = 640, .pixelHeight = 480};
    return attachment;
}

}  // namespace

TEST(PLOVENAcceptedAttachmentTests, TextAttachmentWritesItsSevenKeys) {
    EXPECT_EQ(keysOf(textAttachment().toJSON()),
              (std::vector<std::string>{"id", "displayName", "format", "byteCount", "extractedCharacterCount",
                                        "contentSHA256", "extractedText"}));
    PLOVENAcceptedAttachment declared = textAttachment();
    declared.declaredMIMEType = "text/plain";
    // Index 3 is the place between format and byteCount: an optional key appears at its own
    // position, not at the end.
    EXPECT_EQ(keysOf(declared.toJSON())[3], "declaredMIMEType");
    EXPECT_EQ(PLOVENAcceptedAttachment::fromJSON(declared.toJSON()), declared);
}

TEST(PLOVENAcceptedAttachmentTests, PDFFactsRoundTripAndNullsReadAsAbsent) {
    PLOVENAcceptedAttachment pdf = textAttachment();
    pdf.format = PLOVENAttachmentFormat::searchablePDF;
    pdf.pageCount = 4;
    pdf.searchablePageCount = 2;
    pdf.pagesWithoutSearchableText = std::vector<std::int64_t>{2, 4};
    // Goes through printed text and the parser, so the numbers and the page array must survive
    // serialisation and not just the in-memory Json value.
    const Json json = parseJSON(plainText(pdf.toJSON()));
    EXPECT_EQ(PLOVENAcceptedAttachment::fromJSON(json), pdf);
    EXPECT_EQ(std::hash<PLOVENAcceptedAttachment>{}(PLOVENAcceptedAttachment::fromJSON(json)),
              std::hash<PLOVENAcceptedAttachment>{}(pdf));

    // Assigning null also adds declaredMIMEType and mediaMetadata, which toJSON had left out, so
    // all five optional keys are present as null here.
    Json nulls = json;
    for (const char* key : {"declaredMIMEType", "pageCount", "searchablePageCount", "pagesWithoutSearchableText",
                            "mediaMetadata"}) {
        nulls[key] = nullptr;
    }
    // The format stays searchablePDF although its page facts are gone: decoding does not require
    // them for that format.
    PLOVENAcceptedAttachment bare = pdf;
    bare.pageCount.reset();
    bare.searchablePageCount.reset();
    bare.pagesWithoutSearchableText.reset();
    EXPECT_EQ(PLOVENAcceptedAttachment::fromJSON(nulls), bare);
}

TEST(PLOVENAcceptedAttachmentTests, DecodingRefusesMissingKeysAndUnknownFormats) {
    const Json json = textAttachment().toJSON();
    for (const char* key : {"id", "displayName", "format", "byteCount", "extractedCharacterCount", "contentSHA256",
                            "extractedText"}) {
        // A fresh copy for each key keeps the other six present, so the exception can be blamed on
        // the erased one.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENAcceptedAttachment::fromJSON(missing), JSONDecodingError) << key;
    }
    Json pdfKind = json;
    pdfKind["format"] = "pdf";
    EXPECT_THROW(PLOVENAcceptedAttachment::fromJSON(pdfKind), JSONDecodingError);
}

TEST(PLOVENAcceptedAttachmentTests, MediaReferenceOfAnImage) {
    const auto reference = image().runtimeMediaReference();
    // A fatal assertion, because the lines below dereference the optional.
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->attachmentID, attachmentID);
    EXPECT_EQ(reference->kind, PLOVENMediaKind::image);
    EXPECT_EQ(reference->managedRelativePath, "D1D1D1D1-D1D1-4D1D-8D1D-D1D1D1D1D1D1/holiday.png");
    EXPECT_EQ(reference->mediaType, "application/octet-stream");
    EXPECT_EQ(reference->byteCount, 2048u);
    EXPECT_EQ(reference->sha256, std::string(64, 'c'));
    EXPECT_EQ(reference->metadata, *image().mediaMetadata);
    EXPECT_EQ(reference->pdfProcessingPlan, std::nullopt);
    EXPECT_TRUE(reference->validate());

    PLOVENAcceptedAttachment declared = image();
    // An empty declared type is still a declared type and passes through as "". The
    // application/octet-stream fallback applies when the optional has no value.
    declared.declaredMIMEType = "";
    EXPECT_EQ(declared.runtimeMediaReference()->mediaType, "");
    PLOVENAcceptedAttachment scanned = image("scan.pdf");
    scanned.format = PLOVENAttachmentFormat::scannedPDF;
    // Metadata with no field set is enough for a reference; leaving the optional itself empty is
    // not, as a later test shows.
    scanned.mediaMetadata = PLOVENMediaMetadata{};
    EXPECT_EQ(scanned.runtimeMediaReference()->kind, PLOVENMediaKind::pdf);
}

// Trailing slashes are dropped before the last component is taken, so "holiday.png/" gives
// "holiday.png". A name made of slashes alone collapses to "/", making the path end in two
// slashes, and an empty name leaves just the folder and its slash.
TEST(PLOVENAcceptedAttachmentTests, ManagedPathTakesTheLastComponentOfTheName) {
    const std::string folder = attachmentID.uuidString() + "/";
    const std::pair<std::string, std::string> cases[] = {
        {"photos/2024/holiday.png", "holiday.png"},
        {"holiday.png/", "holiday.png"},
        {"/", "/"},
        {"///", "/"},
        {"", ""},
    };
    for (const auto& [name, last] : cases) {
        EXPECT_EQ(image(name).runtimeMediaReference()->managedRelativePath, folder + last) << name;
    }
}

TEST(PLOVENAcceptedAttachmentTests, AttachmentsThatAreNotMediaHaveNoReference) {
    // Still carries the metadata and 2048 bytes from image(), so the format alone must rule out a
    // reference.
    PLOVENAcceptedAttachment searchable = image("paper.pdf");
    searchable.format = PLOVENAttachmentFormat::searchablePDF;
    PLOVENAcceptedAttachment scannedWithoutMetadata = image("scan.pdf");
    scannedWithoutMetadata.format = PLOVENAttachmentFormat::scannedPDF;
    scannedWithoutMetadata.mediaMetadata.reset();
    PLOVENAcceptedAttachment emptyImage = image();
    emptyImage.byteCount = 0;
    for (const auto& attachment : {textAttachment(), searchable, scannedWithoutMetadata, emptyImage}) {
        EXPECT_EQ(attachment.runtimeMediaReference(), std::nullopt) << attachment.displayName;
    }
}

TEST(PLOVENAcceptedAttachmentTests, RejectedAttachmentJSONAndEquality) {
    const PLOVENRejectedAttachment rejected{attachmentID, "tool.exe", PLOVENAttachmentReason::executableContent,
                                            "This file looks like a program."};
    const Json json = rejected.toJSON();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "displayName", "reason", "message"}));
    EXPECT_EQ(json["reason"], "EXECUTABLE_CONTENT");
    EXPECT_EQ(PLOVENRejectedAttachment::fromJSON(json), rejected);
    for (const char* key : {"id", "displayName", "reason", "message"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENRejectedAttachment::fromJSON(missing), JSONDecodingError) << key;
    }
    Json unknown = json;
    // This is the spelling of the C++ enumerator. Decoding accepts the upper-case code and must
    // refuse this one.
    unknown["reason"] = "executableContent";
    EXPECT_THROW(PLOVENRejectedAttachment::fromJSON(unknown), JSONDecodingError);
    PLOVENRejectedAttachment reworded = rejected;
    reworded.message = "Refused.";
    EXPECT_NE(reworded, rejected);
    // Requires the message to take part in the hash; the two values differ in nothing else.
    EXPECT_NE(std::hash<PLOVENRejectedAttachment>{}(reworded), std::hash<PLOVENRejectedAttachment>{}(rejected));
}

}  // namespace ploven::plovenAcceptedAttachmentTests
