// Fuzzes what a session worker and the application read from each other: the line framing, request
// lines, message lines and the handshake. Documented errors: JSONDecodingError from decoding and
// RuntimeContractError from a decoded command's rules; the framing, the request-line reader and the
// handshake check throw nothing. Seeds are encoded here from records of every part of the protocol,
// so they follow the records when fields change.

#include "tools/Fuzz/FuzzHarness.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerLineBuffer.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"

#include <algorithm>

namespace {

using namespace ploven;

// The session and process the seed lines speak for.
const UUID fuzzSession = *UUID::parse("9B2F6C1E-3D4A-4B5C-8E7F-1A2B3C4D5E6F");
// The dictionary in main spells out this number and the session's UUID as text, so that mutations
// can put the right identity into a line. Change them together.
constexpr std::int32_t fuzzProcess = 4242;
// Small, so that oversized lines are reached.
constexpr std::size_t fuzzLineCap = 4096;

// Tries one line both as a request and as a message, since the bytes do not say which side sent
// them. The result is true when either decoder takes the line; a command that decodes but breaks
// the contract's rules still counts as accepted.
bool readLine(const std::string& line) {
    bool accepted = false;
    // The reader reports a bad line through the variant instead of throwing, so this call stands
    // outside any try block and an exception from it reaches the harness.
    const auto request = readSessionWorkerRequestLine(line, fuzzSession);
    if (const auto* read = std::get_if<SessionWorkerRequest>(&request)) {
        accepted = true;
        try {
            // Only RuntimeContractError is expected here. The encoding after the catch also runs
            // for a command that was refused, so the encoder meets values that validate() rejects.
            read->command.validate();
        } catch (const RuntimeContractError&) {
        }
        (void)encodeSessionWorkerLine(read->toJSON());
    }
    // Parsing the text and decoding the record share one try block, because both report bad input
    // as JSONDecodingError.
    try {
        const SessionWorkerMessage message = SessionWorkerMessage::fromJSON(parseJSON(line));
        // Set straight after decoding, so the verdict does not depend on whether the line belongs
        // to the fuzz session and process.
        accepted = true;
        (void)message.belongsTo(fuzzSession, fuzzProcess);
        (void)encodeSessionWorkerLine(message.toJSON());
    } catch (const JSONDecodingError&) {
    }
    return accepted;
}

// Builds one seed for each record and one seed that joins them all. The path goes unused; the
// parameter is there because the harness passes a folder to its seed functions.
std::vector<fuzz::FuzzSeed> sessionWorkerSeeds(const std::filesystem::path&) {
    const UUID requestID = *UUID::parse("0C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5");
    const UUID lineID = *UUID::parse("11111111-2222-4333-8444-555555555555");
    auto command = [&](RuntimeCommandKind kind) {
        return RuntimeCommand{.protocolVersion = RuntimeContract::protocolVersion, .requestID = requestID, .kind = kind,
                              .sessionID = fuzzSession};
    };
    RuntimeCommand generate = command(RuntimeCommandKind::generate);
    generate.modelID = "CM-L32-3B-4B";
    generate.revision = "0123456789abcdef0123456789abcdef01234567";
    // The line feed must leave the encoder escaped, or this one record would split into two lines.
    // The last two characters take two and four bytes in UTF-8.
    generate.prompt = "Hello\nthere \u00e9\U0001f642";
    generate.maxTokens = 256;
    // The managed path begins with the attachment's own ID, and the digest has 64 hex digits, the
    // length of a SHA-256, so the reference is well formed before mutation.
    generate.media = std::vector<RuntimeMediaReference>{
        {.attachmentID = requestID, .kind = PLOVENMediaKind::image, .managedRelativePath = requestID.uuidString() + "/photo.png",
         .mediaType = "image/png", .byteCount = 1024, .sha256 = std::string(64, 'a'),
         .metadata = {.pixelWidth = 64, .pixelHeight = 48}}};
    generate.reasoning = RuntimeReasoningRequest{true, 1, true};
    generate.instructions = "Answer briefly.";
    generate.zuvozEvor = RuntimeZuvozEvorRequest(R"({"enableThinking":true,"temperature":1})", true);
    RuntimeCommand load = command(RuntimeCommandKind::load);
    load.modelID = generate.modelID;
    load.revision = generate.revision;
    load.keepInMemory = true;
    RuntimeCommand memory = command(RuntimeCommandKind::configureMemory);
    // 8 GiB, which does not fit in 32 bits, so the seeds include a number that needs a 64-bit
    // field.
    memory.configuredMemoryBytes = 8589934592ULL;
    memory.externalMemoryHeadroomBytes = 1073741824ULL;

    // The callers number their events 1 to 4 in the order in which they later stand in the joined
    // stream.
    auto event = [&](RuntimeEventKind kind, std::int64_t sequence) {
        return RuntimeEvent{.protocolVersion = RuntimeContract::protocolVersion, .requestID = requestID,
                            .sequence = sequence, .kind = kind};
    };
    RuntimeEvent token = event(RuntimeEventKind::token, 1);
    token.text = "Hi";
    token.reasoningUpdate = RuntimeReasoningOutputUpdate{true, {PLOVENReasoningSegment{PLOVENReasoningSegmentKind::reasoning, "hm"}}};
    RuntimeEvent progress = event(RuntimeEventKind::requestProgress, 2);
    progress.requestProgress = RuntimeRequestProgress{RuntimeRequestProgressStage::readingInput, 2, 9, 0.5};
    RuntimeEvent completed = event(RuntimeEventKind::completed, 3);
    completed.generationMetrics = RuntimeGenerationMetrics{12, 3, 0.25, 1.5, RuntimeGenerationStopReason::length};
    RuntimeEvent failed = event(RuntimeEventKind::failed, 4);
    failed.errorCode = RuntimeErrorCode::insufficientMemory;
    failed.message = "Not enough memory.";
    failed.loadStoppedAt = Date::fromSecondsSinceReferenceDate(786000000.5);
    failed.loadRecovery = RuntimeLoadRecovery::retryAfterWarning;

    // The position in this list becomes the seed's name: line-0 is the negotiate request, line-4
    // the ready message and line-10 the failure without a request ID. Inserting a record renames
    // those after it.
    const std::vector<Json> records{
        SessionWorkerRequest{lineID, command(RuntimeCommandKind::negotiate), false}.toJSON(),
        SessionWorkerRequest{lineID, generate, true}.toJSON(),
        SessionWorkerRequest{lineID, load, false}.toJSON(),
        SessionWorkerRequest{lineID, memory, false}.toJSON(),
        SessionWorkerMessage::ready(fuzzSession, fuzzProcess).toJSON(),
        SessionWorkerMessage::eventLine(fuzzSession, fuzzProcess, lineID, token).toJSON(),
        SessionWorkerMessage::eventLine(fuzzSession, fuzzProcess, lineID, progress).toJSON(),
        SessionWorkerMessage::eventLine(fuzzSession, fuzzProcess, lineID, completed).toJSON(),
        SessionWorkerMessage::eventLine(fuzzSession, fuzzProcess, lineID, failed).toJSON(),
        SessionWorkerMessage::finished(fuzzSession, fuzzProcess, lineID).toJSON(),
        SessionWorkerMessage::failedLine(fuzzSession, fuzzProcess, std::nullopt,
                                         std::string(SessionWorkerMessage::rejectedRequestMessage)).toJSON(),
    };
    std::vector<fuzz::FuzzSeed> seeds;
    std::string stream;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The result is dereferenced unchecked, so every record above must be one that the encoder
        // can turn into a line.
        const std::string line = *encodeSessionWorkerLine(records[i]);
        seeds.push_back({"line-" + std::to_string(i), line});
        stream += line;
    }
    // After the valid records come a line of 4097 spaces, one byte over the cap, then an empty
    // object, an array where an object is expected, and a tail with no line feed behind it.
    seeds.push_back({"stream", stream + "\n" + std::string(fuzzLineCap + 1, ' ') + "\n{}\n[1]\npartial"});
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::FuzzReader reader;
    reader.name = "session-worker-lines";
    // Each line that does not decode costs exceptions, some 100 us under the sanitizers: a bound that
    // a long run of empty lines cannot reach, and inputs of a few capped lines.
    reader.timeoutSeconds = 20;
    // 65536 bytes, room for sixteen lines of 4096.
    reader.maximumBytes = 64u << 10;
    // The last entries aim at the JSON parser's limits: 1e400 is beyond a double, and the two
    // escapes stand for a NUL character and a surrogate without its partner.
    reader.dictionary = {"\n", "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "\"requestID\":",
                         "\"command\":", "\"streamsEvents\":", "\"kind\":", "\"sessionID\":", "\"processID\":",
                         "\"protocolVersion\":", "\"event\":", "\"message\":", "\"sequence\":", "\"text\":",
                         "\"prompt\":", "\"maxTokens\":", "\"media\":", "\"reasoning\":", "\"zuvozEvor\":",
                         "\"configurationJSON\":", "\"ready\"", "\"event\"", "\"finished\"", "\"failed\"",
                         "\"9B2F6C1E-3D4A-4B5C-8E7F-1A2B3C4D5E6F\"", "4242", "1e400", "\\u0000", "\\ud800"};
    reader.runtimeSeeds = sessionWorkerSeeds;
    reader.run = [](std::string_view input, const fuzz::FuzzScratch&) {
        (void)isValidSessionWorkerHandshake(input, fuzzSession, fuzzProcess);
        // Bytes arrive in pieces of every size, as they do from a pipe.
        SessionWorkerLineBuffer buffer(fuzzLineCap);
        // Stays true once any line of the input has decoded, so a single good line among bad ones
        // makes the whole input accepted.
        bool accepted = false;
        // Pieces grow 1, 3, 7 and so on up to 16383, then start again at 1. The position advances
        // by the old piece before the piece grows. Ten bytes arrive as 1, 3 and 6: the third piece
        // would be 7, but the minimum cuts it to what is left.
        for (std::size_t at = 0, piece = 1; at < input.size(); at += piece, piece = piece >= 8192 ? 1 : piece * 2 + 1) {
            for (const auto& line : buffer.append(input.substr(at, std::min(piece, input.size() - at)))) {
                // readLine stands left of the || on purpose: the other way round, lines after the
                // first accepted one would no longer be decoded. Oversized lines are not decoded
                // at all.
                if (!line.oversized) accepted = readLine(line.text) || accepted;
            }
        }
        return accepted;
    };
    return fuzz::fuzzMain(argc, argv, reader);
}
