/*
 * Sorts a batch of input files into accepted and rejected ones. The entry point at the end walks
 * the inputs in order and passes each, with the running totals, to one examining function, which
 * answers either a refusal or the format and character count. That function runs the cheap size,
 * signature and name checks first and leaves the checker for the file's format until late. The
 * totals grow only with accepted files, so the order of the inputs can decide which of them still
 * fit. The checkers keep nothing from one file to the next.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentIngestion.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

// The system's expat is built with DTD support; this exposes its entity-amplification controls.
#define XML_DTD
#include <expat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ploven::PLOVENAttachmentIngestion {

namespace {

using Reason = PLOVENAttachmentReason;
using Format = PLOVENAttachmentFormat;

// Why a file was turned away. The messages below are views of string literals, which live as long
// as the program, so a refusal can be copied without owning its text.
struct Refusal {
    Reason reason;
    std::string_view message;
};

constexpr Refusal countLimit{Reason::attachmentCountLimit, "The configured attachment-count limit was reached."};
constexpr Refusal perFileLimit{Reason::perFileBytesLimit, "The file exceeds the configured per-file byte limit."};
constexpr Refusal aggregateLimit{Reason::aggregateBytesLimit,
                                 "Accepting this file would exceed the configured aggregate byte limit."};
constexpr Refusal emptyFile{Reason::emptyContent, "The selected file is empty."};
constexpr Refusal executable{Reason::executableContent, "Executable content is not accepted."};
constexpr Refusal archive{Reason::archiveContent, "Archive content is not accepted."};
constexpr Refusal unsupportedType{
    Reason::unsupportedType,
    "Unsupported file type. Supported: text, Markdown, JSON, YAML, XML, CSV, or searchable PDF."};
constexpr Refusal typeMismatch{Reason::typeMismatch, "The declared MIME type does not match the allow-listed file type."};
constexpr Refusal binary{Reason::binaryContent, "Binary content is not accepted."};
constexpr Refusal encoding{Reason::unsupportedEncoding, "Faldimere 1.0 currently requires UTF-8 textual attachments."};
constexpr Refusal malformed{Reason::malformedContent, "The selected file is malformed for its declared format."};
constexpr Refusal characterLimit{Reason::extractedCharacterLimit,
                                 "Accepting this file would exceed the configured extracted-character limit."};

// One literal is split after \x7F because a hexadecimal escape takes in every hexadecimal digit
// that follows, and the E would become part of it. A view made from a literal also ends at the
// first zero byte, so an entry containing one would need an explicit length.
constexpr std::string_view executableMagics[] = {"\xCF\xFA\xED\xFE", "\xCE\xFA\xED\xFE", "\xCA\xFE\xBA\xBE",
                                                 "\x7F" "ELF", "MZ"};
constexpr std::string_view archiveMagics[] = {"PK\x03\x04", "\x1F\x8B", "7z\xBC\xAF\x27\x1C"};

// Entity expansion beyond this factor of the input, once past the threshold, ends the check.
constexpr float maximumXMLAmplification = 100.0f;
// 8 << 20 is 8,388,608 bytes; below that the factor is not applied, so a small document may expand
// steeply and still pass.
constexpr unsigned long long xmlAmplificationThresholdBytes = 8ULL << 20;

// Only the start of the file counts, and a file shorter than a signature cannot match it.
bool hasMagic(std::string_view data, std::span<const std::string_view> magics) {
    return std::ranges::any_of(magics, [&](std::string_view magic) { return data.starts_with(magic); });
}

bool looksBinary(std::string_view data) {
    // A zero byte anywhere in the file is enough, while the share of control characters below is
    // taken from the first 4096 bytes only.
    if (data.find('\0') != std::string_view::npos) return true;
    const std::string_view prefix = data.substr(0, 4096);
    // Keeps the divisor below from being zero.
    if (prefix.empty()) return false;
    const auto controls = std::ranges::count_if(prefix, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x09 to 0x0D, the tab and the line breaks, are left out because ordinary text
        // holds them.
        return byte <= 0x08 || (byte >= 0x0E && byte <= 0x1F);
    });
    // In a full prefix of 4096 bytes, 40 control characters give 0.0098 and pass, while 41 give
    // 0.01001 and mark the file as binary. In a short file a single one can be enough: 1 in 50 is
    // 0.02.
    return static_cast<double>(controls) / static_cast<double>(prefix.size()) > 0.01;
}

// The text after the last dot of the name's last path component; a leading dot (".env") or a
// trailing one gives none.
std::optional<std::string> extensionOf(std::string_view displayName) {
    // "src/Main.CPP/" loses its trailing solidus, then its folder, and gives "cpp"; "notes.tar.gz"
    // gives "gz". Lower-casing makes the lookup independent of the name's case.
    const std::size_t end = displayName.find_last_not_of('/');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view name = displayName.substr(0, end + 1);
    if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return lowercased(name.substr(dot + 1));
}

// The declared type up to its parameters, trimmed and lower-cased; empty pieces before the first
// ";" are skipped.
std::string baseMediaType(std::string_view declared) {
    // ";; Text/Plain ; charset=utf-8" loses its two leading semicolons, is cut at the next one and
    // comes out as "text/plain".
    const std::size_t start = declared.find_first_not_of(';');
    if (start == std::string_view::npos) return {};
    declared.remove_prefix(start);
    return lowercased(trimmingWhitespaceAndNewlines(declared.substr(0, declared.find(';'))));
}

bool mimeTypeAgrees(const std::optional<std::string>& declaredMIMEType, Format format) {
    // A missing type contradicts nothing. A declared type that comes out empty is different: it
    // matches no format, so the file is refused.
    if (!declaredMIMEType) return true;
    const std::string base = baseMediaType(*declaredMIMEType);
    const auto isOneOf = [&](std::initializer_list<std::string_view> types) {
        return std::ranges::find(types, std::string_view(base)) != types.end();
    };
    switch (format) {
        case Format::plainText: return isOneOf({"text/plain"});
        case Format::sourceCode: return base.starts_with("text/") || isOneOf({"application/javascript", "application/sql"});
        case Format::markdown: return isOneOf({"text/markdown", "text/plain"});
        case Format::json: return isOneOf({"application/json", "text/json", "text/plain"});
        case Format::yaml: return isOneOf({"application/yaml", "text/yaml", "text/x-yaml", "text/plain"});
        case Format::xml: return isOneOf({"application/xml", "text/xml", "text/plain"});
        case Format::csv: return isOneOf({"text/csv", "application/csv", "text/plain"});
        case Format::searchablePDF:
        case Format::scannedPDF: return isOneOf({"application/pdf"});
        case Format::image: return base.starts_with("image/");
        case Format::audio: return base.starts_with("audio/");
        case Format::video: return base.starts_with("video/");
    }
    return false;
}

// Lines split at every line break (LF, VT, FF, CR, NEL, LS, PS), empty ones dropped. The text is
// valid UTF-8, so the multi-byte breaks can be matched byte for byte.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    const auto endLine = [&](std::size_t end, std::size_t breakLength) {
        // In "a\r\nb" the CR ends "a" and moves the start to the LF, which then closes an empty
        // span that is dropped. CR LF therefore needs no case of its own.
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + breakLength;
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        std::size_t breakLength = 0;
        if (const char c = rest.front(); c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            breakLength = 1;
        } else if (rest.starts_with("\xC2\x85")) {
            breakLength = 2;
        } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
        } else {
            endLine(i, breakLength);
            // The closure has already moved the start past the break, so the scan resumes there.
            i = start;
        }
    }
    // Takes in a last line that has no break after it.
    endLine(text.size(), 0);
    return lines;
}

// Quoting balanced on every line: a quoted field cannot span lines.
bool validateCSV(std::string_view text) {
    const std::vector<std::string_view> lines = nonEmptyLines(text);
    // A file made only of line breaks has no rows and is refused.
    if (lines.empty()) return false;
    for (const std::string_view line : lines) {
        bool insideQuotes = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '"') continue;
            // A doubled quote is an escape only inside a field; outside, the pair opens and closes
            // an empty one. In "b""c" the first quote opens, the middle pair is skipped and the
            // last closes, so the line is balanced.
            if (insideQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                ++i;  // an escaped quote; the field stays open
            } else {
                insideQuotes = !insideQuotes;
            }
        }
        if (insideQuotes) return false;
    }
    return true;
}

// No tabs, tags, anchors or aliases outside comment lines, and at least one line that is not a
// comment. Nothing else of YAML is parsed.
bool validateConservativeYAML(std::string_view text) {
    bool sawContent = false;
    for (const std::string_view line : nonEmptyLines(text)) {
        // Trimming first lets an indented # mark a comment line too.
        if (trimmingWhitespaceAndNewlines(line).starts_with('#')) continue;
        sawContent = true;
        // The characters are looked for anywhere in the line, quoted text included, so title:
        // "R&D" is refused.
        if (line.find_first_of("\t&*") != std::string_view::npos || line.find("!!") != std::string_view::npos) {
            return false;
        }
    }
    return sawContent;
}

// Walks the document without building values. The reader keeps its own stack, so a deeply nested
// file cannot exhaust the thread's stack; nesting past the shared limit counts as malformed.
class JSONStructureCheck final : public nlohmann::json_sax<Json> {
public:
    // A callback that answers false stops the parse, and the file counts as malformed. So [42]
    // passes, while a bare 42 arrives at depth 0 and fails.
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(); }
    // Keys are not compared, so a repeated key does not make the file malformed.
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Only an object or an array may stand at the top level.
    bool scalar() const { return depth_ > 0; }
    // The depth is raised before the test, so nesting exactly at the limit passes and one level
    // more stops the parse.
    bool open() { return ++depth_ <= maximumJSONNestingDepth; }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

bool isWellFormedJSON(std::string_view data) {
    JSONStructureCheck check;
    // The last two arguments refuse text after the document's end and treat comments as errors.
    return Json::sax_parse(data.begin(), data.end(), &check, nlohmann::detail::input_format_t::json, true, false);
}

// Non-validating, with external entities and external parameter entities never loaded and entity
// expansion bounded, so a hostile document can neither reach other files nor blow up in memory.
bool isWellFormedXML(std::string_view data) {
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser) return false;
    // This and the amplification limits have to be set before the first call to XML_Parse.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // If a limit cannot be set, the document is refused rather than parsed without it.
    if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), maximumXMLAmplification) ||
        !XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), xmlAmplificationThresholdBytes)) {
        return false;
    }
    // XML_Parse takes its length as an int, and 1 << 30 is 1,073,741,824, which fits in 32 bits.
    // An input of 2.5 GiB goes in as three chunks.
    constexpr std::size_t chunkBytes = std::size_t{1} << 30;
    do {
        const std::string_view chunk = data.substr(0, chunkBytes);
        // The chunk is taken off before the call, so data is empty exactly on the last one and
        // tells the parser that the document ends there.
        data.remove_prefix(chunk.size());
        if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(chunk.size()), data.empty()) != XML_STATUS_OK) {
            return false;
        }
    } while (!data.empty());
    return true;
}

bool isWellFormed(Format format, std::string_view text) {
    switch (format) {
        case Format::plainText:
        case Format::sourceCode:
        case Format::markdown: return !text.empty();
        case Format::json: return isWellFormedJSON(text);
        case Format::yaml: return validateConservativeYAML(text);
        case Format::xml: return isWellFormedXML(text);
        case Format::csv: return validateCSV(text);
        // No text check covers these formats, so a file mapped to one of them is malformed if it
        // gets this far.
        case Format::searchablePDF:
        case Format::scannedPDF:
        case Format::image:
        case Format::audio:
        case Format::video: return false;
    }
    return false;
}

// What is learned about a file that passed every check.
struct Examined {
    Format format;
    std::int64_t characters;
};

// The checks in their fixed order; the first that fails decides. Those that need no decoding come
// first, so a large or binary file is refused before it is decoded.
std::variant<Refusal, Examined> examine(const PLOVENAttachmentInput& input, std::size_t position,
                                        const PLOVENAttachmentLimits& limits, std::int64_t acceptedBytes,
                                        std::int64_t acceptedCharacters, const PLOVENAttachmentTypeRegistry& registry) {
    // UTF-8 decoding keeps the bytes as they are, so one view serves as data and as text.
    const std::string_view data(reinterpret_cast<const char*>(input.data.data()), input.data.size());
    const auto byteCount = static_cast<std::int64_t>(data.size());

    // The position counts refused inputs as well: with a maximum of 2, the third input is refused
    // even if the first was.
    if (position >= static_cast<std::uint64_t>(limits.maximumCount)) return countLimit;
    if (byteCount > limits.maximumPerFileBytes) return perFileLimit;
    // A sum that yields no value is treated as over the limit. With 900 bytes accepted and a limit
    // of 1000, a file of 100 still fits and one of 101 does not.
    const std::optional<std::int64_t> bytesAfter = checkedAdd(acceptedBytes, byteCount);
    if (!bytesAfter || *bytesAfter > limits.maximumAggregateBytes) return aggregateLimit;
    if (byteCount == 0) return emptyFile;
    if (hasMagic(data, executableMagics)) return executable;
    if (hasMagic(data, archiveMagics)) return archive;

    const std::optional<std::string> extension = extensionOf(input.displayName);
    const auto& formats = registry.formatsByExtension();
    // A name without an extension ends in the same refusal as an unknown one.
    const auto entry = extension ? formats.find(*extension) : formats.end();
    if (entry == formats.end()) return unsupportedType;
    const Format format = entry->second;
    if (!mimeTypeAgrees(input.declaredMIMEType, format)) return typeMismatch;
    if (looksBinary(data)) return binary;

    // Has to come before the format checks and the character count, because line splitting matches
    // multi-byte breaks on the assumption of valid UTF-8.
    if (!isValidUTF8(data)) return encoding;
    if (!isWellFormed(format, data)) return malformed;
    const auto characters = static_cast<std::int64_t>(characterCount(data));
    const std::optional<std::int64_t> charactersAfter = checkedAdd(acceptedCharacters, characters);
    if (!charactersAfter || *charactersAfter > limits.maximumExtractedCharacters) return characterLimit;
    return Examined{format, characters};
}

}  // namespace

PLOVENAttachmentAdmission admit(const std::vector<PLOVENAttachmentInput>& inputs, const PLOVENAttachmentLimits& limits,
                                const PLOVENAttachmentTypeRegistry& registry) {
    // Thrown before any input is looked at, so bad limits never give a partial result.
    if (!limits.isValid()) throw PLOVENAttachmentIngestionError(PLOVENAttachmentIngestionError::Code::invalidLimits);

    PLOVENAttachmentAdmission admission;
    for (std::size_t position = 0; position < inputs.size(); ++position) {
        const PLOVENAttachmentInput& input = inputs[position];
        const auto outcome = examine(input, position, limits, admission.aggregateBytes,
                                     admission.aggregateExtractedCharacters, registry);
        if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
            // A refusal does not end the batch. With 900 of 1000 bytes used, a file of 200 is
            // rejected and a later one of 50 can still be accepted.
            admission.rejected.push_back({input.id, input.displayName, refusal->reason, std::string(refusal->message)});
            continue;
        }
        const auto& examined = std::get<Examined>(outcome);
        admission.accepted.push_back({
            .id = input.id,
            .displayName = input.displayName,
            .format = examined.format,
            .declaredMIMEType = input.declaredMIMEType,
            .byteCount = static_cast<std::int64_t>(input.data.size()),
            .extractedCharacterCount = examined.characters,
            .contentSHA256 = SHA256::hex(std::span<const std::uint8_t>(input.data)),
            .extractedText = textFromBytes(input.data),
            .pageCount = std::nullopt,
            .searchablePageCount = std::nullopt,
            .pagesWithoutSearchableText = std::nullopt,
            .mediaMetadata = std::nullopt,
        });
        // Plain addition cannot overflow here, since the examination already made both sums with a
        // check and compared them with the limits.
        admission.aggregateBytes += admission.accepted.back().byteCount;
        admission.aggregateExtractedCharacters += examined.characters;
    }
    return admission;
}

}  // namespace ploven::PLOVENAttachmentIngestion
