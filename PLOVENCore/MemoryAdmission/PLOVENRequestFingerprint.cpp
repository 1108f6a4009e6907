/*
 * Computes the digests that identify a request, and checks the form of a digest. The payload
 * digest streams the text, then each media reference in order, then the instructions into one
 * SHA-256 through `PayloadWriter`, whose separators and byte counts keep neighbouring fields
 * apart. Any change to the order, tags or separators changes the resulting digests.
 */
#include "PLOVENCore/MemoryAdmission/PLOVENRequestFingerprint.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"

#include <algorithm>
#include <cstdint>

namespace ploven {

namespace {

// Every field is separated by a zero byte, and every field whose text is not from a fixed
// vocabulary of zero-free words is preceded by its byte count, so two different payloads can
// never produce the same byte string: no text can imitate a media section or the instructions.
class PayloadWriter {
public:
    // The explicit length of 1 is needed: built from the literal alone, the view would stop at the
    // zero byte and be empty.
    void separator() { hash_.update(std::string_view("\0", 1)); }
    void word(std::string_view text) { hash_.update(text); }
    void number(std::int64_t value) { hash_.update(std::to_string(value)); }
    void number(std::uint64_t value) { hash_.update(std::to_string(value)); }
    // Writes the byte count, a zero byte, then the text: "hi" becomes 2, zero byte, hi. Zero bytes
    // inside the text are covered by the count.
    void countedText(std::string_view text) {
        number(static_cast<std::uint64_t>(text.size()));
        separator();
        hash_.update(text);
    }
    void numberList(const std::vector<std::int64_t>& values) {
        // The list 1, 2, 3 is written as "1,2,3". An empty list writes nothing, so the caller's
        // separators alone hold its place.
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) word(",");
            number(values[i]);
        }
    }
    std::string finalizeHex() { return hash_.finalizeHex(); }

private:
    SHA256 hash_;
};

// Plain range checks depend on no locale and accept a negative `char`, unlike `std::isxdigit`.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string PLOVENRequestFingerprint::transmittedTextSHA256(std::string_view text) { return SHA256::hex(text); }

std::string PLOVENRequestFingerprint::transmittedPayloadSHA256(std::string_view text,
                                                               const std::vector<RuntimeMediaReference>& media,
                                                               const std::optional<std::string>& instructions) {
    PayloadWriter payload;
    // The text is counted even without media or instructions, so this digest is taken over
    // different bytes than `transmittedTextSHA256` hashes for the same text.
    payload.countedText(text);
    for (const RuntimeMediaReference& reference : media) {
        payload.separator();
        payload.word(reference.attachmentID.uuidString());
        payload.separator();
        payload.word(enumText(reference.kind));
        payload.separator();
        payload.countedText(reference.sha256);
        payload.separator();
        payload.number(reference.byteCount);
        if (const auto& plan = reference.pdfProcessingPlan) {
            payload.separator();
            payload.word("PLOVEN-PDF-plan-v1");
            payload.separator();
            payload.word(enumText(plan->mode));
            payload.separator();
            payload.number(plan->pageCount);
            payload.separator();
            payload.numberList(plan->textPageNumbers);
            payload.separator();
            payload.numberList(plan->imagePageNumbers);
        }
    }
    // Tests presence, not content: empty instructions still add the tag and a count of 0, while
    // absent ones add nothing.
    if (instructions) {
        payload.separator();
        payload.word("PLOVEN-Companion-instructions-v1");
        payload.separator();
        payload.countedText(*instructions);
    }
    return payload.finalizeHex();
}

bool PLOVENRequestFingerprint::isValidSHA256(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, isHexDigit);
}

}  // namespace ploven
