/*
 * Writes one session out as a folder that can be verified on its own. exportSession drives the
 * work: it reserves a new folder, collects the turns into a manifest, copies the attachments,
 * renders the chosen documents, and then hashes what it wrote. Attachments are copied before
 * rendering because the renderings link to the copies' relative paths, and files are hashed only
 * after they are written. The manifest comes last, since it holds those sizes and digests, and it
 * is validated both before and after it reaches the disk. An attachment that is missing or altered
 * is recorded and the export goes on, while a failed read or write throws and ends it.
 */
#include "PLOVENFaldimere/Export/PLOVENSessionExportService.hpp"

#include "PLOVENCore/Catalogue/ModelHub.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportValidator.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelAuditMetadata.hpp"

#include <QChar>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

namespace ploven {
namespace fs = std::filesystem;

namespace {

using Manifest = PLOVENSessionExportManifest;

// The separator depends on the text gathered so far, not on the position, so leading empty
// messages leave no stray separator: {"", "a", "b"} with "; " gives "a; b". Use joinedLines where
// empty entries must survive.
std::string joined(const std::vector<std::string>& messages, std::string_view separator) {
    std::string text;
    for (const auto& message : messages) {
        if (!text.empty()) text += separator;
        text += message;
    }
    return text;
}

// Builds the what() text for the error's constructor. The messages appear only in the two invalid
// cases and are ignored by the fixed sentences.
std::string descriptionOf(PLOVENSessionExportError::Case errorCase, const std::vector<std::string>& messages) {
    switch (errorCase) {
    case PLOVENSessionExportError::Case::invalidManifest:
        return "PLOVEN could not validate the portable export manifest: " + joined(messages, "; ");
    case PLOVENSessionExportError::Case::invalidExportBundle:
        return "PLOVEN could not verify the portable export files: " + joined(messages, "; ");
    case PLOVENSessionExportError::Case::noFormatsSelected: return "Select at least one Session export format.";
    case PLOVENSessionExportError::Case::cannotCreatePDF: return "PLOVEN could not create the PDF export.";
    case PLOVENSessionExportError::Case::cannotPaginatePDF: return "PLOVEN could not paginate the PDF export.";
    case PLOVENSessionExportError::Case::cannotCreateExportFolder:
        return "PLOVEN could not create a new Session export folder.";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new case lacks its text.
    return {};
}

// The four listed characters are punctuation or separators by Unicode category, so the category
// test below would reject them. Everything else is judged by category: letters, marks and numbers
// of any script pass, while slashes, colons, control characters and symbols do not.
bool isAllowedInSafeName(char32_t scalar) {
    if (scalar == U'.' || scalar == U'_' || scalar == U'-' || scalar == U' ') return true;
    switch (QChar::category(static_cast<char32_t>(scalar))) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return false;
    }
}

// safeName calls this after its replacements, when the space is the only white space left, since
// tabs, newlines and other Unicode spaces have already become dashes.
bool isDashOrWhitespace(char32_t scalar) { return scalar == U'-' || isWhitespaceOrNewline(scalar); }

// The longest prefix of whole characters that fits `byteLimit` bytes of UTF-8.
std::string characterPrefixWithinBytes(std::string_view text, std::size_t characterLimit, std::size_t byteLimit) {
    std::string prefix = characterPrefix(text, characterLimit);
    // Drops one whole character at a time instead of cutting bytes, so a multi-byte sequence is
    // never split. With 96 characters of three bytes each, the prefix starts at 288 bytes and
    // shrinks to 53 characters, 159 bytes, for a limit of 160.
    for (std::size_t count = characterCount(prefix); prefix.size() > byteLimit && count > 0;) {
        prefix = characterPrefix(prefix, --count);
    }
    return prefix;
}

// Loads the complete file into memory, so its cost grows with the largest attachment. A file that
// cannot be opened throws std::system_error, which exportSession lets through to its caller.
std::string readWholeFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::system_error(errno, std::generic_category(), "PLOVEN could not read " + path.string());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw std::system_error(EIO, std::generic_category(), "PLOVEN could not read " + path.string());
    return bytes;
}

// Gives a turn without text a visible body in the readable documents. The manifest takes
// exportText() directly, so the marker never appears there and an empty text stays empty.
std::string exportTextOrEmptyMarker(const PLOVENTurn& turn) {
    std::string text = turn.exportText();
    return text.empty() ? std::string("(empty)") : text;
}

std::string_view speakerOf(const PLOVENTurn& turn) {
    return turn.role == PLOVENTurnRole::user ? std::string_view("You") : std::string_view("PLOVEN");
}

// Both kinds of quote are escaped too, so the result fits a quoted attribute such as the href in
// html() as well as element text. Going byte by byte is sound for UTF-8, because the bytes of
// multi-byte characters never equal these ASCII ones. Each input byte is handled once, so an
// ampersand added by an escape is not escaped again.
std::string escapedHTML(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        switch (character) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += character;
        }
    }
    return escaped;
}

// Separators go by index, so empty entries become blank lines: {"a", "", "b"} gives a, a blank
// line, then b. A final empty entry makes the text end with a newline.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) text += '\n';
        text += lines[index];
    }
    return text;
}

// The heading of a turn; a reply that did not end normally says so.
std::string turnHeading(const PLOVENTurn& turn) {
    std::string heading(speakerOf(turn));
    // Only replies get a suffix; the state of a user turn is not shown in this heading.
    if (turn.role == PLOVENTurnRole::assistant) {
        switch (turn.state) {
        case PLOVENTurnState::completed: break;
        case PLOVENTurnState::streaming: heading += " (unfinished)"; break;
        case PLOVENTurnState::cancelled: heading += " (stopped)"; break;
        case PLOVENTurnState::failed: heading += " (failed)"; break;
        }
    }
    return heading;
}

// The attachments first sent with the request of `turn`, once per request: with its first turn,
// normally the prompt. Later requests that send them again are the manifest's to tell.
std::vector<const Manifest::Attachment*> attachmentsIntroducedBy(const PLOVENTurn& turn, const std::vector<Manifest::Attachment>& attachments,
                                                                 std::unordered_set<UUID>& namedRequests) {
    // The pointers refer to elements of the caller's vector, so that vector must stay alive and
    // unchanged while they are used.
    std::vector<const Manifest::Attachment*> introduced;
    // The request is marked even when it turns out to have no attachments. For a prompt and a
    // reply that share a request, the prompt's call returns the list and the reply's call returns
    // nothing, so turns must be passed in session order with the same set.
    if (!namedRequests.insert(turn.requestID).second) return introduced;
    for (const Manifest::Attachment& attachment : attachments) {
        if (attachment.requestID == turn.requestID) introduced.push_back(&attachment);
    }
    return introduced;
}

// Why an attachment is named without its file.
std::string notExportedNote(const Manifest::Attachment& attachment) {
    return " (not exported: " + attachment.error.value_or(std::string(PLOVENSessionExportService::unavailableAttachmentMessage)) + ")";
}

// The backslash is in the escaped set itself, so one in a name stays literal. A name such as
// a_b[1].txt gets a backslash before the underscore and before each bracket, which stops it from
// ending the link label early.
std::string markdownEscaped(std::string_view text) {
    std::string escaped;
    for (const char character : text) {
        if (std::string_view("\\`*_[]<>#").find(character) != std::string_view::npos) escaped += '\\';
        escaped += character;
    }
    return escaped;
}

// The slash is excluded from encoding so that it still separates folders: "attachments/my
// file.txt" becomes "attachments/my%20file.txt". Other reserved characters, such as # and ?, are
// encoded and so cannot start a fragment or a query.
std::string percentEncodedPath(const std::string& path) {
    return QUrl::toPercentEncoding(QString::fromStdString(path), "/").toStdString();
}

}  // namespace

// The base class is initialised before the members, so descriptionOf reads the messages before
// they are moved into messages_.
PLOVENSessionExportError::PLOVENSessionExportError(Case errorCase, std::vector<std::string> messages)
    : std::runtime_error(descriptionOf(errorCase, messages)), case_(errorCase), messages_(std::move(messages)) {}

// Times in the manifest and in the readable documents go through here and keep their fractional
// seconds. The folder name's stamp uses the shorter form instead.
std::string PLOVENSessionExportService::utc(const Date& date) { return date.iso8601(true); }

// Works in four steps whose order matters: replace, collapse, trim, cut. "Q3: plan / v2" first
// becomes "Q3- plan - v2", then "Q3-plan-v2". Text that yields no scalars ends up as "Session".
std::string PLOVENSessionExportService::safeName(std::string_view text) {
    std::u32string scalars = unicodeScalars(text).value_or(std::u32string());
    for (char32_t& scalar : scalars) {
        // One scalar replaces one scalar here, so that neighbouring replacements and spaces form
        // the runs that the next step shortens.
        if (!isAllowedInSafeName(scalar)) scalar = U'-';
    }
    // Runs of two or more dashes or white space become one dash; a single space stays.
    std::u32string collapsed;
    // Each pass consumes either a whole run or exactly one scalar, so the loop always advances. A
    // lone dash or space counts as a run of one and is copied unchanged.
    for (std::size_t index = 0; index < scalars.size();) {
        std::size_t end = index;
        while (end < scalars.size() && isDashOrWhitespace(scalars[end])) ++end;
        if (end - index >= 2) {
            collapsed += U'-';
            index = end;
        } else {
            collapsed += scalars[index++];
        }
    }
    // Dots are trimmed as well, so a name cannot begin with one and be treated as hidden, and "."
    // or ".." can never come out as a path component. Underscores are kept.
    const auto isTrimmed = [](char32_t scalar) { return scalar == U'.' || scalar == U'-' || scalar == U' '; };
    const auto first = std::find_if_not(collapsed.begin(), collapsed.end(), isTrimmed);
    // The backward search stops at first. If everything was trimmed, first is the end, the reverse
    // range is empty and last equals first, which the next line takes as nothing left.
    const auto last = std::find_if_not(collapsed.rbegin(), std::make_reverse_iterator(first), isTrimmed).base();
    if (first == last) return "Session";
    const std::string trimmed = utf8FromScalars(std::u32string(first, last));
    // The limits come last, so they measure the cleaned name and not characters that would have
    // been removed anyway.
    return characterPrefixWithinBytes(trimmed, safeNameCharacterLimit, safeNameByteLimit);
}

std::string PLOVENSessionExportService::exportDirectoryBaseName(const PLOVENSession& session, const Date& exportedAt) {
    // The time of day 09:30:00Z becomes 09-30-00, which avoids colons in the folder name. At its
    // longest the base name has 15 bytes of prefix, 160 of title, a dash and 19 of stamp, 195 in
    // all, which leaves room for the numeric suffix. Exports of one title within the same second
    // get the same name and are told apart only by that suffix.
    std::string stamp = exportedAt.iso8601(false);
    if (!stamp.empty() && stamp.back() == 'Z') stamp.pop_back();
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return "PLOVEN-Session-" + safeName(session.title) + "-" + stamp;
}

// The parent must already exist, because mkdir creates a single level; a missing parent is
// reported as std::system_error.
fs::path PLOVENSessionExportService::createUniqueExportDirectory(const fs::path& parentDirectory,
                                                                 const std::string& baseName) {
    constexpr int attemptLimit = 10'000;
    for (int attempt = 1; attempt <= attemptLimit; ++attempt) {
        const fs::path candidate = parentDirectory / (attempt == 1 ? baseName : baseName + "-" + std::to_string(attempt));
        // Creating the folder is also the test for whether the name is free, so two exports
        // running at once cannot both claim it, as they could with a separate existence check. The
        // umask narrows the mode.
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        // Only a taken name is worth another try. Other failures, such as a missing permission or
        // a full disk, would repeat for each suffix, so they are thrown at once.
        if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(),
                                    "PLOVEN could not create the export folder " + candidate.string());
        }
    }
    // Reached when the base name and the suffixes from -2 to -10000 are all taken.
    throw PLOVENSessionExportError(PLOVENSessionExportError::Case::cannotCreateExportFolder);
}

PLOVENSessionExportResult PLOVENSessionExportService::exportSession(const PLOVENSession& session,
                                                                    const fs::path& parentDirectory,
                                                                    const std::optional<CuratedModelCatalogue>& catalogue,
                                                                    const std::optional<std::string>& projectName,
                                                                    const std::set<PLOVENSessionExportFormat>& formats,
                                                                    const Date& exportedAt) const {
    // Checked before anything touches the disk, so an empty selection leaves no folder behind.
    if (formats.empty()) throw PLOVENSessionExportError(PLOVENSessionExportError::Case::noFormatsSelected);
    const fs::path directory = createUniqueExportDirectory(parentDirectory, exportDirectoryBaseName(session, exportedAt));
    fs::create_directories(directory / "attachments");
    fs::create_directories(directory / "artifacts");
    // Fills in all but the attachments and the file records, which depend on what is written
    // below.
    Manifest contents = manifest(session, catalogue, projectName, exportedAt);
    // Has to precede the renderings, which use each record's relativePath to choose between a link
    // and a note that the file was not exported.
    contents.attachments = copyAttachments(session, directory / "attachments");
    // An export is the user's to share: its files follow the umask, as any file they save.
    writeFileAtomically(directory / "artifacts" / "README.txt", readmeText, umaskedFileMode(), umaskedFolderMode());

    PLOVENSessionExportResult result;
    result.exportDirectory = directory;
    result.htmlURL = directory / "session.html";
    result.markdownURL = directory / "session.md";
    result.pdfURL = directory / "session.pdf";
    // The document paths above are set whatever was chosen, so this set is what tells a caller
    // which of them exist.
    result.exportedFormats = formats;
    result.schemaURL = directory / schemaFileName;
    result.manifestURL = directory / manifestFileName;
    if (formats.contains(PLOVENSessionExportFormat::markdown)) {
        writeFileAtomically(result.markdownURL, markdown(session, projectName, exportedAt, contents.attachments),
                            umaskedFileMode(), umaskedFolderMode());
    }
    if (formats.contains(PLOVENSessionExportFormat::html)) {
        writeFileAtomically(result.htmlURL, html(session, projectName, exportedAt, contents.attachments), umaskedFileMode(),
                            umaskedFolderMode());
    }
    if (formats.contains(PLOVENSessionExportFormat::pdf)) {
        // Tested only when the PDF's turn comes, so the attachments and any Markdown or HTML
        // document are already in the folder when this throws.
        if (!pdfWriter) throw PLOVENSessionExportError(PLOVENSessionExportError::Case::cannotCreatePDF);
        const std::string text = plainText(session, projectName, exportedAt, contents.attachments);
        pdfWriter(text.empty() ? std::string("Empty Session.") : text, result.pdfURL);
    }
    // Written for every export, whichever formats were chosen.
    writeFileAtomically(result.schemaURL, PLOVENSessionExportValidator::schemaV2Data(), umaskedFileMode(), umaskedFolderMode());

    // The documents in format order, then the schema and the README; the files as written, read back.
    const auto fileRecord = [&directory](const fs::path& file) {
        // Size and digest come from a single read of the file on disk, so they agree with each
        // other and also cover the PDF, whose bytes this class never holds.
        const std::string bytes = readWholeFile(file);
        // The path is stored relative to the export folder and with forward slashes, as in
        // "artifacts/README.txt", so the manifest stays valid when the folder is moved.
        return Manifest::FileRecord{file.lexically_relative(directory).generic_string(),
                                    static_cast<std::int64_t>(bytes.size()), SHA256::hex(bytes)};
    };
    // The order of this list fixes the order of the records. Unchosen formats must be skipped,
    // because their files do not exist and reading them would throw.
    for (const auto& [format, file] : {std::pair{PLOVENSessionExportFormat::markdown, result.markdownURL},
                                       std::pair{PLOVENSessionExportFormat::html, result.htmlURL},
                                       std::pair{PLOVENSessionExportFormat::pdf, result.pdfURL}}) {
        if (formats.contains(format)) contents.files.push_back(fileRecord(file));
    }
    contents.files.push_back(fileRecord(result.schemaURL));
    // Copied attachments are not added here; their own records carry size and digest. The manifest
    // is absent too, since it cannot contain its own digest.
    contents.files.push_back(fileRecord(directory / "artifacts" / "README.txt"));

    // Encoded once, so the bytes that are validated, written and compared with the folder are the
    // same.
    const std::string bytes = contents.encoded();
    // Runs before the write, so a manifest that fails validation is never saved.
    if (auto problems = PLOVENSessionExportValidator::validateV2(bytes); !problems.empty()) {
        throw PLOVENSessionExportError(PLOVENSessionExportError::Case::invalidManifest, std::move(problems));
    }
    writeFileAtomically(result.manifestURL, bytes, umaskedFileMode(), umaskedFolderMode());
    // Needs the finished folder, so it comes after the last write. If it throws, the folder and
    // its manifest remain on disk.
    if (auto problems = PLOVENSessionExportValidator::validateBundle(bytes, directory); !problems.empty()) {
        throw PLOVENSessionExportError(PLOVENSessionExportError::Case::invalidExportBundle, std::move(problems));
    }
    result.copiedAttachmentCount = static_cast<int>(std::ranges::count(contents.attachments, true, &Manifest::Attachment::copied));
    // Everything not copied counts here, whether the file was missing or its digest differed:
    // three records with one copied give two.
    result.unavailableAttachmentCount = static_cast<int>(contents.attachments.size()) - result.copiedAttachmentCount;
    return result;
}

// Covers what can be told from the session alone and writes nothing. exportSession adds the
// attachments and file records before encoding.
Manifest PLOVENSessionExportService::manifest(const PLOVENSession& session, const std::optional<CuratedModelCatalogue>& catalogue,
                                              const std::optional<std::string>& projectName, const Date& exportedAt) const {
    Manifest manifest;
    manifest.exportedAtUTC = utc(exportedAt);
    manifest.application = applicationName;
    manifest.applicationVersion = applicationVersion.value_or(std::string(unknownApplicationValue));
    manifest.applicationBuild = applicationBuild.value_or(std::string(unknownApplicationValue));
    // Initialised by position, so the order must follow the fields of the manifest's session
    // record; swapping two values of the same type, such as the two times, would still compile.
    manifest.session = {session.id,           session.title,     utc(session.createdAt), utc(session.updatedAt),
                        session.isPinned,     session.isArchived, session.projectID,     projectName,
                        session.contextSummary};
    manifest.models = modelRecords(session, catalogue);
    for (const PLOVENTurn& turn : session.turns) {
        // Stays empty for a turn without a completion time, so the manifest does not invent one.
        std::optional<std::string> completedAtUTC;
        if (turn.completedAt) completedAtUTC = utc(*turn.completedAt);
        // Also positional. This carries what the readable documents leave out, such as error
        // details, the request snapshot and the generation metrics.
        manifest.turns.push_back({turn.id, turn.requestID, turn.role, turn.exportText(), turn.state, turn.modelID,
                                  turn.modelRevision, utc(turn.createdAt), completedAtUTC, turn.errorCode,
                                  turn.errorMessage, turn.requestSnapshot, turn.generationMetrics});
    }
    manifest.notes = {"This export is independent of PLOVEN's Session database.",
                      "Third-party Local model output is exported as stored and is not reviewed, approved, or guaranteed by "
                      "PLOVEN.",
                      "Output artifact persistence is not implemented in this development increment."};
    return manifest;
}

std::vector<Manifest::Model> PLOVENSessionExportService::modelRecords(const PLOVENSession& session,
                                                                     const std::optional<CuratedModelCatalogue>& catalogue) {
    std::vector<Manifest::Model> records;
    std::set<std::string> seen;
    for (const PLOVENTurn& turn : session.turns) {
        // The key joins id and revision, so turns using A@1, A@1 and A@2 give two records: a new
        // revision of a known model is listed separately.
        if (!seen.insert(turn.modelID + "@" + turn.modelRevision).second) continue;
        // Starts from the fallback, which stands when no metadata is found for this exact
        // revision. The publisher, licence and the other catalogue fields then stay unset.
        Manifest::Model record{turn.modelID, turn.modelRevision, "Third-party model", "unavailableForExactSavedRevision"};
        if (const auto metadata = LocalModelAuditMetadata::resolve(turn.modelID, turn.modelRevision, catalogue)) {
            record.metadataStatus = "exactCuratedCatalogueMatch";
            record.displayName = metadata->displayName;
            record.publisher = metadata->publisher;
            record.repository = metadata->repository;
            record.licence = metadata->licence;
            record.commercialUse = metadata->commercialUse;
            record.modelPage = "https://" + std::string(modelHubHost) + "/" + metadata->repository;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Manifest::Attachment> PLOVENSessionExportService::copyAttachments(const PLOVENSession& session,
                                                                             const fs::path& destination) const {
    std::vector<Manifest::Attachment> records;
    // Spans the whole session. An attachment sent again by a later request is copied once and
    // credited to the first request in turn order, which is what lets the documents name it only
    // there.
    std::unordered_set<UUID> handled;
    for (const PLOVENTurn& turn : session.turns) {
        if (!turn.requestSnapshot) continue;
        for (const PLOVENAttachmentReference& reference : turn.requestSnapshot->attachmentReferences) {
            // Compares ids, not contents, so two attachments with identical bytes are both copied.
            if (!handled.insert(reference.id).second) continue;
            // Records the snapshot's request id, while the documents look attachments up by the
            // turn's requestID. The two must agree for an attachment to be named beside its turn.
            records.push_back(copyAttachment(reference, session.id, turn.requestSnapshot->requestID, destination));
        }
    }
    return records;
}

// Has three outcomes. With no file, the record holds only an error. With a differing digest, it
// holds an error plus the size and digest found. Otherwise the file is written, and copied and
// relativePath are set.
Manifest::Attachment PLOVENSessionExportService::copyAttachment(const PLOVENAttachmentReference& reference,
                                                                const UUID& sessionID, const UUID& requestID,
                                                                const fs::path& destination) const {
    Manifest::Attachment record{reference.id, requestID, reference.displayName, reference.contentSHA256};
    const fs::path folder = PLOVENManagedAttachmentStorage::applicationRoot(managedStorageRoot, true) / "Sessions" /
                            sessionID.uuidString() / "Attachments" / reference.id.uuidString();
    std::error_code error;
    // The error_code overload turns a missing or unreadable folder into an ordinary unavailable
    // record instead of an exception that would end the export.
    fs::directory_iterator entries(folder, error);
    std::optional<fs::path> file;
    if (!error) {
        for (const fs::directory_entry& entry : entries) {
            // Hidden entries, such as the .DS_Store files macOS leaves behind, must not be taken
            // for the attachment.
            if (entry.path().filename().string().starts_with('.')) continue;
            // A link is not the managed copy, whatever it points at.
            std::error_code statusError;
            // The status call stands first so that statusError is set before it is tested. The
            // loop takes the first match, and directory order is unspecified, so the folder is
            // expected to hold a single visible regular file.
            if (entry.symlink_status(statusError).type() == fs::file_type::regular && !statusError) {
                file = entry.path();
                break;
            }
        }
    }
    if (!file) {
        record.error = std::string(unavailableAttachmentMessage);
        return record;
    }
    const std::string bytes = readWholeFile(*file);
    const std::string digest = SHA256::hex(bytes);
    // Size and digest are recorded before the comparison, so a mismatch still shows in the
    // manifest what was actually found.
    record.byteCount = static_cast<std::int64_t>(bytes.size());
    record.actualSHA256 = digest;
    // Without a stored digest there is nothing to compare, so the file is copied and only the
    // digest computed now is recorded.
    if (reference.contentSHA256 && digest != *reference.contentSHA256) {
        record.error = std::string(integrityMismatchMessage);
        return record;
    }
    // The id keeps two attachments with the same display name from overwriting each other. Its 36
    // characters, a dash and at most 160 bytes of name make 197 bytes.
    const std::string name = reference.id.uuidString() + "-" + safeName(reference.displayName);
    // Writes the bytes that were hashed above instead of reading the file again, so the copy
    // matches the recorded digest even if the source changes meanwhile.
    writeFileAtomically(destination / name, bytes, umaskedFileMode(), umaskedFolderMode());
    record.copied = true;
    // The folder name is spelled out here and again where exportSession passes the destination;
    // the two must change together or the links and the bundle check will point elsewhere.
    record.relativePath = "attachments/" + name;
    return record;
}

std::string PLOVENSessionExportService::markdown(const PLOVENSession& session, const std::optional<std::string>& projectName,
                                                 const Date& exportedAt, const std::vector<Manifest::Attachment>& attachments) {
    std::vector<std::string> lines{
        "# " + session.title,
        "",
        "- Session ID: `" + session.id.uuidString() + "`",
        "- Notebook: " + projectName.value_or("None"),
        "- Created: " + utc(session.createdAt),
        "- Updated: " + utc(session.updatedAt),
        "- Exported: " + utc(exportedAt),
        "",
    };
    // Each message as its own Markdown, the way it reads in the Session; identifiers, states and
    // revisions are the manifest's.
    std::unordered_set<UUID> namedRequests;
    for (const PLOVENTurn& turn : session.turns) {
        lines.push_back("## " + turnHeading(turn));
        // Markdown needs the blank line so that the heading and the message remain separate
        // blocks.
        lines.emplace_back();
        lines.push_back(exportTextOrEmptyMarker(turn));
        lines.emplace_back();
        const auto introduced = attachmentsIntroducedBy(turn, attachments, namedRequests);
        if (introduced.empty()) continue;
        std::string named;
        for (const Manifest::Attachment* attachment : introduced) {
            if (!named.empty()) named += ", ";
            const std::string name = markdownEscaped(attachment->displayName);
            // The angle brackets let the link target contain spaces. The target cannot close them
            // early, because safeName has turned any bracket in the copy's name into a dash. The
            // label is the original display name, so it is escaped.
            named += attachment->relativePath ? "[" + name + "](<" + *attachment->relativePath + ">)" : name + notExportedNote(*attachment);
        }
        lines.push_back("Attached: " + named);
        lines.emplace_back();
    }
    // The last entry is always empty, so the document ends with a newline.
    return joinedLines(lines);
}

std::string PLOVENSessionExportService::html(const PLOVENSession& session, const std::optional<std::string>& projectName,
                                             const Date& exportedAt, const std::vector<Manifest::Attachment>& attachments) {
    std::string document =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\">\n<title>";
    // Titles, notebook and model names, messages and attachment names are free text, so each
    // passes through escapedHTML before it joins the markup.
    document += escapedHTML(session.title);
    document +=
        " \u2014 PLOVEN Session Export</title>\n<style>\n"
        "body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;margin:40px;background:#f5f6f8;"
        "color:#18202a}\n"
        "main{max-width:980px;margin:auto}.turn{background:white;border:1px solid #d8dee6;border-radius:14px;"
        "padding:18px;margin:16px 0}\n"
        ".turn.user{background:#edf5ff}header{display:flex;justify-content:space-between;gap:16px}.meta{font-size:12px;"
        "color:#667085;margin-top:5px}\n"
        "pre{white-space:pre-wrap;overflow-wrap:anywhere;font:13px/1.45 ui-monospace,SFMono-Regular,Menlo,monospace}\n"
        "</style></head><body><main>\n<h1>";
    document += escapedHTML(session.title);
    document += "</h1>\n<p>Exported " + escapedHTML(utc(exportedAt)) + " \u00b7 " + std::to_string(session.turns.size()) +
                " turns \u00b7 Notebook: " + (projectName ? escapedHTML(*projectName) : std::string("None")) + "</p>\n";
    if (session.turns.empty()) {
        document += "<p>No turns recorded.</p>";
    } else {
        // Each rendering starts with its own empty set. One shared between renderings would
        // already hold the requests, and the later document would name no attachments.
        std::unordered_set<UUID> namedRequests;
        for (std::size_t index = 0; index < session.turns.size(); ++index) {
            const PLOVENTurn& turn = session.turns[index];
            const bool isUser = turn.role == PLOVENTurnRole::user;
            if (index > 0) document += "\n";
            // Unlike the Markdown headings, this shows the state of every turn, with the model and
            // the request id that ties a prompt to its reply. The pre element keeps the message's
            // line breaks and spacing.
            document += "<section class=\"turn " + std::string(isUser ? "user" : "assistant") +
                        "\">\n  <header><strong>" + std::string(isUser ? "You" : "PLOVEN") + "</strong><span>" +
                        escapedHTML(enumText(turn.state)) + " \u00b7 " + escapedHTML(turn.modelID) +
                        "</span></header>\n  <div class=\"meta\">" + escapedHTML(utc(turn.createdAt)) +
                        " \u00b7 request " + turn.requestID.uuidString() + "</div>\n  <pre>" +
                        escapedHTML(exportTextOrEmptyMarker(turn)) + "</pre>";
            const auto introduced = attachmentsIntroducedBy(turn, attachments, namedRequests);
            if (!introduced.empty()) {
                document += "\n  <div class=\"meta\">Attached: ";
                for (std::size_t at = 0; at < introduced.size(); ++at) {
                    const Manifest::Attachment& attachment = *introduced[at];
                    if (at > 0) document += ", ";
                    const std::string name = escapedHTML(attachment.displayName);
                    // Two encodings for two layers: percent-encoding makes the path a valid URL,
                    // then HTML escaping makes it fit the attribute. The order must not be
                    // reversed, or the entities themselves would be percent-encoded.
                    document += attachment.relativePath
                                    ? "<a href=\"" + escapedHTML(percentEncodedPath(*attachment.relativePath)) + "\">" + name + "</a>"
                                    : name + escapedHTML(notExportedNote(attachment));
                }
                document += "</div>";
            }
            document += "\n</section>";
        }
    }
    document += "\n</main></body></html>";
    return document;
}

// Supplies the text that exportSession hands to the PDF writer, so it uses no markup and escapes
// nothing.
std::string PLOVENSessionExportService::plainText(const PLOVENSession& session, const std::optional<std::string>& projectName,
                                                  const Date& exportedAt, const std::vector<Manifest::Attachment>& attachments) {
    std::vector<std::string> lines{
        session.title,
        "Session ID: " + session.id.uuidString(),
        "Notebook: " + projectName.value_or("None"),
        "Exported: " + utc(exportedAt),
        "",
    };
    std::unordered_set<UUID> namedRequests;
    for (const PLOVENTurn& turn : session.turns) {
        lines.push_back((turn.role == PLOVENTurnRole::user ? std::string("YOU") : std::string("PLOVEN")) + " \u00b7 " +
                        std::string(enumText(turn.state)) + " \u00b7 " + turn.modelID);
        lines.push_back(exportTextOrEmptyMarker(turn));
        const auto introduced = attachmentsIntroducedBy(turn, attachments, namedRequests);
        if (!introduced.empty()) {
            std::string named;
            for (const Manifest::Attachment* attachment : introduced) {
                if (!named.empty()) named += ", ";
                // Plain text has no links, so a copied attachment is given by name alone and one
                // that was not copied also gets the reason.
                named += attachment->displayName + (attachment->relativePath ? "" : notExportedNote(*attachment));
            }
            lines.push_back("Attached: " + named);
        }
        lines.emplace_back();
    }
    return joinedLines(lines);
}

}  // namespace ploven
