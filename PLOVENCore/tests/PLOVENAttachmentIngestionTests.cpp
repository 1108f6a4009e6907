/*
 * Runs attachment admission over small in-memory inputs and checks which are accepted, which are
 * refused, and with what reason, message and totals. Most tests go through one helper that
 * supplies the shared textual registry and, unless told otherwise, limits too large to matter. A
 * long table offers its inputs one at a time, so no case can use up another's count or byte
 * budget. The later tests put several inputs into one call, where position matters, to check
 * counting, running totals and output order.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentIngestion.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ploven::plovenAttachmentIngestionTests {

namespace {

using Reason = PLOVENAttachmentReason;
using Format = PLOVENAttachmentFormat;

// 2^40 is far above any size used here, yet small enough that eight files of that size add up to
// 2^43 and stay well inside a signed 64-bit total.
constexpr std::int64_t unlimited = std::int64_t{1} << 40;
// The per-file and aggregate limits may be equal, so these limits pass the validity check that
// admission makes first.
const PLOVENAttachmentLimits generous{8, unlimited, unlimited, unlimited};

// Each call draws a new random ID, so a test that checks identity must keep the returned input. A
// bare literal converted to string_view ends at its first NUL; data containing NULs must be passed
// as a std::string that knows its length.
PLOVENAttachmentInput input(std::string displayName, std::string_view data,
                            std::optional<std::string> declaredMIMEType = std::nullopt) {
    return {UUID::random(), std::move(displayName), std::move(declaredMIMEType), bytesFromText(data)};
}

PLOVENAttachmentAdmission admitAll(const std::vector<PLOVENAttachmentInput>& inputs,
                                   const PLOVENAttachmentLimits& limits = generous) {
    return PLOVENAttachmentIngestion::admit(inputs, limits, PLOVENAttachmentTypeRegistry::textualV1());
}

// The sentence of every refusal ingestion gives, spelled out independently of the code.
const std::map<Reason, std::string> messages{
    {Reason::attachmentCountLimit, "The configured attachment-count limit was reached."},
    {Reason::perFileBytesLimit, "The file exceeds the configured per-file byte limit."},
    {Reason::aggregateBytesLimit, "Accepting this file would exceed the configured aggregate byte limit."},
    {Reason::emptyContent, "The selected file is empty."},
    {Reason::executableContent, "Executable content is not accepted."},
    {Reason::archiveContent, "Archive content is not accepted."},
    {Reason::unsupportedType,
     "Unsupported file type. Supported: text, Markdown, JSON, YAML, XML, CSV, or searchable PDF."},
    {Reason::typeMismatch, "The declared MIME type does not match the allow-listed file type."},
    {Reason::binaryContent, "Binary content is not accepted."},
    {Reason::unsupportedEncoding, "Faldimere 1.0 currently requires UTF-8 textual attachments."},
    {Reason::malformedContent, "The selected file is malformed for its declared format."},
    {Reason::extractedCharacterLimit, "Accepting this file would exceed the configured extracted-character limit."},
};

// nested(2) gives "[[]]": the depth counts how many arrays are open at the innermost point.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Puts the control bytes at indices 0, 10, 20 and so on, so (controls - 1) * 10 must be below
// length. With 4000 and 41 the last one lands at index 400, well inside the examined prefix.
std::string withControlBytes(std::size_t length, std::size_t controls) {
    std::string text(length, 'a');
    for (std::size_t i = 0; i < controls; ++i) text[i * 10] = '\x01';
    return text;
}

// Each level repeats the one before ten times, so lol9 stands for 10^9 copies of "lol", about 3 GB
// from roughly a kilobyte of XML. The parser has to stop the expansion early; a parser that
// carried it out would exhaust memory or time instead of reporting malformed content.
const std::string billionLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<lolz>&lol9;</lolz>)";

// The two builders below fill this by position, so reordering the fields means changing both of
// them.
struct Case {
    // Printed with every failed expectation, since all cases share one test and a line number
    // alone would not tell them apart.
    std::string label;
    // The extension comes from the last path component: "some.dir/notes.md" gives md and not a
    // piece of the folder name. ".env" and "notes." count as having no extension and are refused
    // as unsupported.
    std::string displayName;
    // A literal with embedded NULs needs the s suffix. Without it the UTF-16 case would shrink to
    // "h" and be accepted.
    std::string data;
    // Absent and empty differ: no declared type skips the comparison, while "" is a mismatch.
    // Otherwise the first non-empty piece between semicolons is used, without surrounding white
    // space and ignoring case. "Text/YAML; charset=utf-8" therefore counts as text/yaml and
    // ";text/plain" as text/plain, but ";;" has no piece to use and is refused.
    std::optional<std::string> declaredMIMEType;
    // Absent when the input is accepted.
    std::optional<Reason> reason;
    // The format of an accepted input.
    Format format = Format::plainText;
};

Case accepts(std::string label, std::string displayName, std::string data, Format format,
             std::optional<std::string> mime = std::nullopt) {
    return {std::move(label), std::move(displayName), std::move(data), std::move(mime), std::nullopt, format};
}

// Leaves format at its default, which the loop does not read for a refused case.
Case refuses(std::string label, std::string displayName, std::string data, Reason reason,
             std::optional<std::string> mime = std::nullopt) {
    return {std::move(label), std::move(displayName), std::move(data), std::move(mime), reason};
}

}  // namespace

// An input can break several rules, and the reported reason shows which check ran first. A ZIP
// signature in a file called README gives archiveContent and not unsupportedType, so signatures
// are examined before the extension. The gzip bytes are not valid UTF-8 either, yet the archive
// reason wins. Moving a check in ingestion changes these reasons even when the same files are
// refused.
TEST(PLOVENAttachmentIngestionTests, EachInputIsAcceptedOrRefusedByTheFirstFailingCheck) {
    using namespace std::string_literals;
    // Pairs of cases sit on either side of a limit. Control bytes may make up one percent of the
    // first 4096 bytes: 40 in 4000 pass, 41 do not, and 100 of them after byte 4096 are ignored. A
    // NUL is refused even at index 5000. JSON may nest 256 deep but not 257. Some literals are
    // split, as in "\x7F" "ELF", because a hex escape would otherwise swallow the E that follows.
    const std::vector<Case> cases{
        accepts("plain text", "notes.txt", "hello", Format::plainText),
        accepts("upper-case extension", "Notes.TXT", "hello", Format::plainText),
        accepts("extension of the last component", "some.dir/notes.md", "# Title", Format::markdown),
        accepts("source code", "main.cpp", "int main() {}", Format::sourceCode),
        refuses("empty text file", "notes.txt", "", Reason::emptyContent),
        refuses("MZ letters", "notes.txt", "MZ is a fine start", Reason::executableContent),
        refuses("ELF object", "tool.sh", "\x7F" "ELF....", Reason::executableContent),
        refuses("Mach-O 64", "a.txt", "\xCF\xFA\xED\xFE" "x", Reason::executableContent),
        refuses("Mach-O 32", "a.txt", "\xCE\xFA\xED\xFE" "x", Reason::executableContent),
        refuses("universal binary", "a.txt", "\xCA\xFE\xBA\xBE" "x", Reason::executableContent),
        refuses("ZIP whatever the extension", "data.json", "PK\x03\x04{}", Reason::archiveContent),
        refuses("ZIP without an extension", "README", "PK\x03\x04", Reason::archiveContent),
        refuses("gzip", "notes.txt", "\x1F\x8B" "abc", Reason::archiveContent),
        refuses("7z", "notes.txt", "7z\xBC\xAF\x27\x1C" "abc", Reason::archiveContent),
        refuses("no extension", "README", "hello", Reason::unsupportedType),
        refuses("image extension", "photo.png", "hello", Reason::unsupportedType),
        refuses("hidden file name", ".env", "A=1", Reason::unsupportedType),
        refuses("trailing dot", "notes.", "hello", Reason::unsupportedType),
        refuses("pdf is not textual", "paper.pdf", "hello", Reason::unsupportedType),
        refuses("yaml declared x-yaml", "data.yml", "a: 1", Reason::typeMismatch, "application/x-yaml"),
        accepts("yaml declared with parameters", "data.yml", "a: 1", Format::yaml, "Text/YAML; charset=utf-8"),
        refuses("empty declared type", "data.yml", "a: 1", Reason::typeMismatch, ""),
        refuses("only semicolons", "notes.txt", "hello", Reason::typeMismatch, ";;"),
        accepts("leading empty piece skipped", "notes.txt", "hello", Format::plainText, ";text/plain"),
        accepts("surrounding white space", "notes.txt", "hello", Format::plainText, " \ttext/plain\n"),
        refuses("shell declared as x-sh", "script.sh", "echo hi", Reason::typeMismatch, "application/x-sh"),
        accepts("shell declared as text", "script.sh", "echo hi", Format::sourceCode, "text/x-sh"),
        accepts("javascript", "app.js", "let a", Format::sourceCode, "application/javascript"),
        refuses("plain text declared as markdown", "notes.txt", "hello", Reason::typeMismatch, "text/markdown"),
        accepts("markdown declared as plain text", "notes.md", "hello", Format::markdown, "text/plain"),
        accepts("csv declared as application/csv", "t.csv", "a,b", Format::csv, "application/csv"),
        refuses("UTF-16 Latin text", "notes.txt", "h\0e\0l\0l\0o\0"s, Reason::binaryContent),
        refuses("NUL past the prefix", "notes.txt", std::string(5000, 'a') + '\0', Reason::binaryContent),
        accepts("exactly one percent control bytes", "notes.txt", withControlBytes(4000, 40), Format::plainText),
        refuses("just over one percent", "notes.txt", withControlBytes(4000, 41), Reason::binaryContent),
        accepts("controls past the prefix do not count", "notes.txt",
                std::string(4096, 'a') + std::string(100, '\x02'), Format::plainText),
        refuses("Latin-1 accents", "notes.txt", "caf\xE9 cr\xE8me", Reason::unsupportedEncoding),
        refuses("overlong UTF-8", "notes.txt", "a\xC0\xAF", Reason::unsupportedEncoding),
        refuses("encoded surrogate", "notes.txt", "a\xED\xA0\x80", Reason::unsupportedEncoding),
        accepts("json object", "data.json", "{}", Format::json),
        accepts("json array", "data.json", " [1, {\"a\": null}] ", Format::json),
        refuses("json number", "data.json", "42", Reason::malformedContent),
        refuses("json string", "data.json", "\"text\"", Reason::malformedContent),
        refuses("json trailing comma", "data.json", "[1,]", Reason::malformedContent),
        refuses("json two values", "data.json", "{} {}", Reason::malformedContent),
        refuses("json unterminated", "data.json", "{\"a\": [1, 2}", Reason::malformedContent),
        accepts("json at the nesting limit", "data.json", nested(256), Format::json),
        refuses("json past the nesting limit", "data.json", nested(257), Reason::malformedContent),
        refuses("json nested far too deep", "data.json", std::string(200000, '['), Reason::malformedContent),
        accepts("csv with escaped quotes", "t.csv", "a,\"b\"\"c\"\"d\",e\n1,2,3", Format::csv),
        refuses("csv field across lines", "t.csv", "a,\"b\nc\",d", Reason::malformedContent),
        refuses("csv quote never closed", "t.csv", "a,\"b,c", Reason::malformedContent),
        refuses("csv escaped quote at line end", "t.csv", "a,\"b\"\"", Reason::malformedContent),
        refuses("csv only line breaks", "t.csv", "\n\r\n", Reason::malformedContent),
        accepts("yaml mapping", "c.yaml", "name: demo\nitems:\n  - one\n", Format::yaml),
        refuses("yaml comments only", "c.yaml", "# one\n  # two\n", Reason::malformedContent),
        refuses("yaml ampersand in trailing comment", "c.yaml", "key: value # a & b", Reason::malformedContent),
        accepts("yaml comment indented by a tab", "c.yaml", "\t# note\nkey: value", Format::yaml),
        refuses("yaml tab in content", "c.yaml", "key:\tvalue", Reason::malformedContent),
        refuses("yaml explicit tag", "c.yaml", "key: !!str 1", Reason::malformedContent),
        refuses("yaml alias", "c.yaml", "key: *anchor", Reason::malformedContent),
        accepts("yaml comment after a line separator", "c.yaml", "key: v\xE2\x80\xA8# & c", Format::yaml),
        accepts("yaml comment after a next-line break", "c.yaml", "key: v\xC2\x85# * c", Format::yaml),
        accepts("xml document", "d.xml", "<?xml version=\"1.0\"?><a><b x=\"1\"/>text</a>", Format::xml),
        refuses("xml badly nested", "d.xml", "<a><b></a></b>", Reason::malformedContent),
        refuses("xml two roots", "d.xml", "<a/><b/>", Reason::malformedContent),
        refuses("xml undefined entity", "d.xml", "<a>&nope;</a>", Reason::malformedContent),
        refuses("xml entity amplification", "d.xml", billionLaughs, Reason::malformedContent),
        accepts("xml external entity is never loaded", "d.xml",
                "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY % p SYSTEM \"http://127.0.0.1:9/x\"> %p;]>"
                "<a>&e;</a>",
                Format::xml),
    };
    // In the YAML cases a comment is skipped when it is the first thing on its line after white
    // space, so a tab or ampersand there is harmless, while the ampersand in "key: value # a & b"
    // refuses the file. U+2028 and U+0085 end a line as well, which is why "# & c" after one of
    // them passes. CSV is also judged by line: a quoted field must close on the line where it
    // opened.
    for (const Case& c : cases) {
        // Kept in a variable because its random ID is compared with the ID in the result.
        const PLOVENAttachmentInput offered = input(c.displayName, c.data, c.declaredMIMEType);
        const PLOVENAttachmentAdmission admission = admitAll({offered});
        if (!c.reason) {
            // Fatal, since accepted[0] is read next. The message looks at rejected only when it
            // has an entry, so a wrong refusal reports its own sentence.
            ASSERT_EQ(admission.accepted.size(), 1u) << c.label << ": "
                                                     << (admission.rejected.empty() ? "" : admission.rejected[0].message);
            EXPECT_EQ(admission.accepted[0].format, c.format) << c.label;
            EXPECT_EQ(admission.accepted[0].id, offered.id) << c.label;
            continue;
        }
        ASSERT_EQ(admission.rejected.size(), 1u) << c.label;
        const PLOVENRejectedAttachment& rejection = admission.rejected[0];
        EXPECT_EQ(rejection.reason, *c.reason) << c.label << ": " << rejection.message;
        // at() throws for a reason that has no entry in the table of sentences, so a case with a
        // new reason needs its sentence added there too.
        EXPECT_EQ(rejection.message, messages.at(*c.reason)) << c.label;
        EXPECT_EQ(rejection.id, offered.id) << c.label;
        // The name comes back exactly as offered, folders and letter case included, even though
        // the extension lookup lower-cases and shortens it.
        EXPECT_EQ(rejection.displayName, c.displayName) << c.label;
    }
}

TEST(PLOVENAttachmentIngestionTests, AcceptedAttachmentCarriesTheRawDigestAndUnchangedText) {
    // Has a byte order mark, leading and trailing spaces and mixed line ends, so trimming or
    // normalising in any form would show. It is 26 bytes long: 3 for the mark, 10, 2 for CR LF, 10
    // and 1.
    const std::string text = "\xEF\xBB\xBF  line one\r\nline two  \n";
    const PLOVENAttachmentInput offered = input("notes.txt", text, "text/plain");
    const PLOVENAttachmentAdmission admission = admitAll({offered});
    ASSERT_EQ(admission.accepted.size(), 1u);
    const PLOVENAcceptedAttachment& accepted = admission.accepted[0];
    EXPECT_EQ(accepted.displayName, "notes.txt");
    EXPECT_EQ(accepted.declaredMIMEType, "text/plain");
    EXPECT_EQ(accepted.byteCount, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(accepted.extractedText, text);
    // The digest covers the raw bytes with the byte order mark included, so it matches a digest of
    // the file as it was offered.
    EXPECT_EQ(accepted.contentSHA256, SHA256::hex(text));
    // Tests whether the optionals hold a value, not what they hold: a page count of 0 on a text
    // file would fail here as well.
    EXPECT_FALSE(accepted.pageCount || accepted.searchablePageCount || accepted.pagesWithoutSearchableText ||
                 accepted.mediaMetadata);
    EXPECT_EQ(admission.aggregateBytes, accepted.byteCount);
    EXPECT_EQ(admission.aggregateExtractedCharacters, accepted.extractedCharacterCount);
}

TEST(PLOVENAttachmentIngestionTests, InvalidLimitsFailBeforeAnyInputIsExamined) {
    // One entry for each way to be invalid: a zero in each of the count, per-file and character
    // limits, a per-file limit of 10 above an aggregate of 9, and a negative count.
    const PLOVENAttachmentLimits invalid[] = {
        {0, 10, 10, 10}, {1, 0, 10, 10}, {1, 10, 9, 10}, {1, 10, 10, 0}, {-1, 10, 10, 10},
    };
    for (const PLOVENAttachmentLimits& limits : invalid) {
        // Runs with no input and with one good input. The empty list must throw too, so the limits
        // cannot be checked lazily inside the loop over inputs.
        for (const auto& inputs : {std::vector<PLOVENAttachmentInput>{}, {input("notes.txt", "hello")}}) {
            try {
                admitAll(inputs, limits);
                // Reached when admit returns normally; without this line a missing exception would
                // pass unnoticed.
                ADD_FAILURE() << "limits " << limits.toJSON().dump() << " were accepted";
            } catch (const PLOVENAttachmentIngestionError& error) {
                EXPECT_EQ(error.code(), PLOVENAttachmentIngestionError::Code::invalidLimits);
                EXPECT_STREQ(error.what(), "The attachment limits are invalid.");
            }
        }
    }
    // With the smallest valid limits an empty list is no error and gives a default-constructed
    // admission.
    EXPECT_EQ(admitAll({}, {1, 1, 1, 1}), PLOVENAttachmentAdmission{});
}

TEST(PLOVENAttachmentIngestionTests, CountLimitCountsEveryEarlierInputWhateverItsOutcome) {
    const PLOVENAttachmentAdmission admission = admitAll(
        {input("photo.png", "x"), input("notes.txt", "fine"), input("notes.txt", "fine")}, {1, 100, 100, 100});
    // The count limit is 1 and photo.png uses it up although it is refused for its type. Both text
    // files then meet the count limit, so nothing is accepted at all. The limit bounds how many
    // inputs are offered, not how many succeed.
    EXPECT_TRUE(admission.accepted.empty());
    ASSERT_EQ(admission.rejected.size(), 3u);
    EXPECT_EQ(admission.rejected[0].reason, Reason::unsupportedType);
    EXPECT_EQ(admission.rejected[1].reason, Reason::attachmentCountLimit);
    EXPECT_EQ(admission.rejected[2].reason, Reason::attachmentCountLimit);
}

TEST(PLOVENAttachmentIngestionTests, ByteLimitsBoundEachFileAndTheAcceptedTotal) {
    // Per file: exactly the limit passes, one byte more does not.
    const PLOVENAttachmentAdmission perFile =
        admitAll({input("a.txt", "12345"), input("b.txt", "123456")}, {8, 5, 100, 100});
    ASSERT_EQ(perFile.accepted.size(), 1u);
    EXPECT_EQ(perFile.accepted[0].displayName, "a.txt");
    // Uses at(0) so that a missing rejection throws and fails the test instead of reading past the
    // end of the vector.
    EXPECT_EQ(perFile.rejected.at(0).reason, Reason::perFileBytesLimit);

    // Aggregate: a refused file (binary) does not use up the budget; accepted ones do.
    const PLOVENAttachmentAdmission aggregate = admitAll(
        {input("bin.txt", std::string("\0\0\0\0", 4)), input("a.txt", "1234"), input("b.txt", "12"), input("c.txt", "1")},
        {8, 5, 5, 100});
    // The budget is 5 bytes. bin.txt has 4 but is refused as binary and adds nothing; a.txt brings
    // the total to 4; b.txt would make it 6 and is refused; c.txt brings it to exactly 5. A
    // refusal for size does not end the run, so a later, smaller file can still fit.
    ASSERT_EQ(aggregate.accepted.size(), 2u);
    EXPECT_EQ(aggregate.accepted[0].displayName, "a.txt");
    EXPECT_EQ(aggregate.accepted[1].displayName, "c.txt");
    ASSERT_EQ(aggregate.rejected.size(), 2u);
    EXPECT_EQ(aggregate.rejected[0].reason, Reason::binaryContent);
    EXPECT_EQ(aggregate.rejected[1].reason, Reason::aggregateBytesLimit);
    EXPECT_EQ(aggregate.aggregateBytes, 5);

    // The size checks come before the empty-file check: an empty file never exceeds them.
    const PLOVENAttachmentAdmission empty = admitAll({input("a.txt", "")}, {8, 1, 1, 1});
    EXPECT_EQ(empty.rejected.at(0).reason, Reason::emptyContent);
}

TEST(PLOVENAttachmentIngestionTests, CharactersAreGraphemeClustersSummedAgainstTheLimit) {
    const PLOVENAttachmentAdmission admission =
        admitAll({input("a.txt", "a\r\nb"), input("b.txt", "e\xCC\x81"), input("c.txt", "x")}, {8, 100, 100, 4});
    // The character limit is 4 for all files together. "a\r\nb" counts 3, because CR LF forms one
    // grapheme cluster, and "e" with a combining acute accent counts 1 although it takes 3 bytes.
    // The total is then exactly 4, and the single "x" in c.txt would make it 5.
    ASSERT_EQ(admission.accepted.size(), 2u);
    EXPECT_EQ(admission.accepted[0].extractedCharacterCount, 3);
    EXPECT_EQ(admission.accepted[1].extractedCharacterCount, 1);
    EXPECT_EQ(admission.aggregateExtractedCharacters, 4);
    ASSERT_EQ(admission.rejected.size(), 1u);
    EXPECT_EQ(admission.rejected[0].reason, Reason::extractedCharacterLimit);
    EXPECT_EQ(admission.rejected[0].displayName, "c.txt");
}

TEST(PLOVENAttachmentIngestionTests, TheSameFileTwiceIsAcceptedTwiceInInputOrder) {
    const PLOVENAttachmentInput first = input("notes.txt", "same");
    PLOVENAttachmentInput second = first;
    // A different ID on otherwise equal content makes the two results distinguishable, so their
    // order can be checked.
    second.id = UUID::random();
    const PLOVENAttachmentAdmission admission = admitAll({first, input("x.png", "x"), second});
    // The refused x.png sits between the two copies and must not disturb the order of the accepted
    // ones.
    ASSERT_EQ(admission.accepted.size(), 2u);
    EXPECT_EQ(admission.accepted[0].id, first.id);
    EXPECT_EQ(admission.accepted[1].id, second.id);
    EXPECT_EQ(admission.accepted[0].contentSHA256, admission.accepted[1].contentSHA256);
    // 4 + 4 bytes: equal content is charged twice, with no merging by digest.
    EXPECT_EQ(admission.aggregateBytes, 8);
}

TEST(PLOVENAttachmentIngestionTests, ARegistryMappingToANonTextualFormatRefusesAsMalformed) {
    const PLOVENAttachmentTypeRegistry registry({{"PDF", Format::searchablePDF}, {"png", Format::image}});
    const PLOVENAttachmentAdmission admission = PLOVENAttachmentIngestion::admit(
        {input("paper.pdf", "%PDF-1.7"), input("a.png", "x", "image/png"), input("a.txt", "x")}, generous, registry);
    // Both mapped extensions pass the lookup, "PDF" after lower-casing, and the declared image/png
    // causes no typeMismatch. They are refused as malformed because the registry gives them
    // formats that are not textual. Widening a registry is therefore not enough to admit such
    // files here. The text file fails earlier, as this registry does not know txt.
    ASSERT_EQ(admission.rejected.size(), 3u);
    EXPECT_EQ(admission.rejected[0].reason, Reason::malformedContent);
    EXPECT_EQ(admission.rejected[1].reason, Reason::malformedContent);
    EXPECT_EQ(admission.rejected[2].reason, Reason::unsupportedType);

    const PLOVENAttachmentAdmission empty =
        PLOVENAttachmentIngestion::admit({input("a.txt", "x")}, generous, PLOVENAttachmentTypeRegistry({}));
    // An empty registry is allowed and simply refuses the file by type; it is not treated as a
    // configuration error the way invalid limits are.
    EXPECT_EQ(empty.rejected.at(0).reason, Reason::unsupportedType);
}

}  // namespace ploven::plovenAttachmentIngestionTests
