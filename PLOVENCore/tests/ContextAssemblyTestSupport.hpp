/*
 * Builds turns, attachments, a summary and a session whose identifiers, digests and dates are
 * fixed, so that two runs give equal values. Turns and attachments are made first, `referencing`
 * can record attachments on a turn, and `session` gathers the results. The small number passed in
 * tells objects of one kind apart, while a different family byte for each kind keeps their
 * identifiers from colliding.
 */
#pragma once

// Small sessions, turns and attachments for the context builder and the input-capacity estimate.

#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENSessionSummary.hpp"
#include "PLOVENCore/SessionData/PLOVENAttachmentReference.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven::contextTest {

// A fixed identifier per number, so expected texts and lists can name them.
inline UUID fixedID(std::uint8_t n, std::uint8_t family = 0x10) {
    UUID::Bytes bytes{};
    bytes.fill(family);
    // These two bytes carry the version 4 and variant marks of a random UUID. With the default
    // family, number 3 gives 10101010-1010-4010-8010-101010101003.
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[15] = n;
    return UUID(bytes);
}

// As long as a SHA-256 in hexadecimal, but not computed from any content: attachments differ in
// digest only if given different characters.
inline std::string digest(char c) { return std::string(64, c); }

inline PLOVENTurn turn(std::uint8_t n, PLOVENTurnRole role, std::string text,
                       PLOVENTurnState state = PLOVENTurnState::completed) {
    PLOVENTurn result;
    result.id = fixedID(n);
    // The same number in another family, so a turn and its request never share an identifier.
    result.requestID = fixedID(n, 0x20);
    result.role = role;
    result.text = std::move(text);
    result.state = state;
    return result;
}

inline PLOVENTurn user(std::uint8_t n, std::string text, PLOVENTurnState state = PLOVENTurnState::completed) {
    return turn(n, PLOVENTurnRole::user, std::move(text), state);
}

inline PLOVENTurn assistant(std::uint8_t n, std::string text, PLOVENTurnState state = PLOVENTurnState::completed) {
    return turn(n, PLOVENTurnRole::assistant, std::move(text), state);
}

inline PLOVENAcceptedAttachment textAttachment(std::uint8_t n, std::string displayName, std::string text,
                                               char digestChar,
                                               PLOVENAttachmentFormat format = PLOVENAttachmentFormat::plainText) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = fixedID(n, 0x30);
    attachment.displayName = std::move(displayName);
    attachment.format = format;
    // Both sizes are read before `text` is moved from below. They count bytes, which equals the
    // number of characters for ASCII text.
    attachment.byteCount = static_cast<std::int64_t>(text.size());
    attachment.extractedCharacterCount = static_cast<std::int64_t>(text.size());
    attachment.contentSHA256 = digest(digestChar);
    attachment.extractedText = std::move(text);
    return attachment;
}

inline PLOVENAcceptedAttachment mediaAttachment(std::uint8_t n, std::string displayName, PLOVENAttachmentFormat format,
                                                char digestChar, std::optional<PLOVENMediaMetadata> metadata) {
    PLOVENAcceptedAttachment attachment = textAttachment(n, std::move(displayName), "", digestChar, format);
    // The empty text made this 0. The extracted character count stays 0, as media carries no text
    // here.
    attachment.byteCount = 4096;
    attachment.mediaMetadata = std::move(metadata);
    return attachment;
}

// The turn as recorded with a request that transmitted these attachments.
inline PLOVENTurn referencing(PLOVENTurn turn, const std::vector<PLOVENAcceptedAttachment>& attachments) {
    // Works on its own copy of the turn and replaces any snapshot it already had. Only identifier
    // and name are taken over, not the text.
    PLOVENRequestSnapshot snapshot;
    for (const PLOVENAcceptedAttachment& attachment : attachments) {
        snapshot.attachmentReferences.push_back(
            {.id = attachment.id, .displayName = attachment.displayName, .transmissionState = "TRANSMITTED"});
    }
    turn.requestSnapshot = std::move(snapshot);
    return turn;
}

inline PLOVENSessionSummary summary(std::string text, std::vector<UUID> sourceTurnIDs) {
    return {.id = fixedID(1, 0x50),
            .text = std::move(text),
            .sourceTurnIDs = std::move(sourceTurnIDs),
            .createdAt = Date::fromSecondsSinceReferenceDate(700000000),
            .provenance = PLOVENSummaryProvenance::userAuthored};
}

// Stored attachments are not tied to any turn here; a turn mentions them only if it went through
// `referencing`. Sessions built by this function share one identifier.
inline PLOVENSession session(std::vector<PLOVENTurn> turns, std::optional<PLOVENSessionSummary> contextSummary = {},
                             std::vector<PLOVENAcceptedAttachment> stored = {}) {
    PLOVENSession result;
    result.id = fixedID(1, 0x60);
    result.turns = std::move(turns);
    result.contextSummary = std::move(contextSummary);
    result.attachments = std::move(stored);
    return result;
}

}  // namespace ploven::contextTest
