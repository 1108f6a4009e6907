#pragma once

// The portable export of one stored session: a new folder inside a folder the user chose, holding
// the conversation in the chosen document formats, byte copies of the attachments its requests
// carried (checked against their intake digests), a reserved artifacts folder, the manifest's JSON
// Schema and the manifest, which lists every file with its size and SHA-256. The folder is checked
// against the manifest before the export reports success. Synchronous and thread-safe (it holds no
// state between calls): the application runs it off the GUI thread on a copy of the session.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportManifest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class PLOVENSessionExportFormat { markdown, html, pdf };

constexpr std::string_view displayName(PLOVENSessionExportFormat format) {
    switch (format) {
    case PLOVENSessionExportFormat::markdown: return "Markdown";
    case PLOVENSessionExportFormat::html: return "HTML";
    case PLOVENSessionExportFormat::pdf: return "PDF";
    }
    return {};
}
constexpr std::string_view fileExtension(PLOVENSessionExportFormat format) {
    switch (format) {
    case PLOVENSessionExportFormat::markdown: return "md";
    case PLOVENSessionExportFormat::html: return "html";
    case PLOVENSessionExportFormat::pdf: return "pdf";
    }
    return {};
}

// What the export options ask of the user: where, and in which formats (never empty when made by
// the options panel).
struct PLOVENSessionExportRequest {
    std::filesystem::path parentDirectory;
    std::set<PLOVENSessionExportFormat> formats;
};

struct PLOVENSessionExportResult {
    std::filesystem::path exportDirectory;
    // Always filled; a file exists only for a format that was chosen.
    std::filesystem::path htmlURL;
    std::filesystem::path markdownURL;
    std::filesystem::path pdfURL;
    std::set<PLOVENSessionExportFormat> exportedFormats;
    std::filesystem::path schemaURL;
    std::filesystem::path manifestURL;
    int copiedAttachmentCount = 0;
    // Listed by the session's requests but missing, unreadable as a regular file, or changed since intake.
    int unavailableAttachmentCount = 0;
};

class PLOVENSessionExportError final : public std::runtime_error {
public:
    enum class Case { invalidManifest, invalidExportBundle, noFormatsSelected, cannotCreatePDF, cannotPaginatePDF,
                      cannotCreateExportFolder };

    // `messages`: the manifest's or the folder's problems, for the two invalid cases.
    explicit PLOVENSessionExportError(Case errorCase, std::vector<std::string> messages = {});
    Case errorCase() const { return case_; }
    const std::vector<std::string>& messages() const { return messages_; }

private:
    Case case_;
    std::vector<std::string> messages_;
};

class PLOVENSessionExportService {
public:
    // Writes `text` as a paginated PDF document at the path; throws PLOVENSessionExportError on failure.
    using PDFWriter = std::function<void(const std::string& text, const std::filesystem::path& destination)>;

    static constexpr std::string_view readmeText =
        "PLOVEN Faldimere 1.0 does not yet persist generated output artifacts. This directory is reserved for "
        "portable artifact export.\n";
    static constexpr std::string_view unavailableAttachmentMessage = "The managed attachment file is unavailable.";
    static constexpr std::string_view integrityMismatchMessage =
        "The managed attachment failed its stored SHA-256 integrity check.";
    static constexpr std::string_view applicationName = "PLOVEN Faldimere";
    static constexpr std::string_view unknownApplicationValue = "UNKNOWN";
    static constexpr std::string_view schemaFileName = "session-export.schema.json";
    static constexpr std::string_view manifestFileName = "manifest.json";
    // A folder name stays well inside the file system's 255-byte limit with the prefix, the time
    // stamp and a unique suffix around it.
    static constexpr std::size_t safeNameCharacterLimit = 96;
    static constexpr std::size_t safeNameByteLimit = 160;

    // Replaces the managed attachment root; none: the application's own (the import's storage).
    std::optional<std::filesystem::path> managedStorageRoot;
    // Needed only when PDF is chosen; without one a PDF export fails with cannotCreatePDF.
    PDFWriter pdfWriter;
    // The application's version text and build number, as its information dictionary gives them;
    // none: "UNKNOWN" in the manifest.
    std::optional<std::string> applicationVersion;
    std::optional<std::string> applicationBuild;

    // Creates the export folder inside `parentDirectory` and fills it. The catalogue names the models
    // of the turns in the manifest. Throws PLOVENSessionExportError, or the file-system error that
    // stopped it; nothing written before a failure is removed.
    PLOVENSessionExportResult exportSession(const PLOVENSession& session, const std::filesystem::path& parentDirectory,
                                            const std::optional<CuratedModelCatalogue>& catalogue,
                                            const std::optional<std::string>& projectName,
                                            const std::set<PLOVENSessionExportFormat>& formats,
                                            const Date& exportedAt) const;

    // "YYYY-MM-DDTHH:MM:SS.sssZ".
    static std::string utc(const Date& date);
    // A file-name-safe form of a title or attachment name: letters, marks and digits of any script,
    // ".", "_", "-" and the space; "Session" when nothing is left.
    static std::string safeName(std::string_view text);
    // "PLOVEN-Session-" + safe title + "-" + the export time as YYYY-MM-DDTHH-MM-SS.
    static std::string exportDirectoryBaseName(const PLOVENSession& session, const Date& exportedAt);
    // Creates the first of the base name, then "-2", "-3", ... that does not exist yet. Each try is
    // one mkdir that fails on any existing entry (a link too), so nothing existing is ever reused.
    static std::filesystem::path createUniqueExportDirectory(const std::filesystem::path& parentDirectory,
                                                             const std::string& baseName);

    // The readable renderings: the conversation, each turn's text as it was stored (the Markdown
    // unfenced) and the attachments each request first sent, linked to their copies in the folder.
    static std::string markdown(const PLOVENSession& session, const std::optional<std::string>& projectName,
                                const Date& exportedAt, const std::vector<PLOVENSessionExportManifest::Attachment>& attachments);
    static std::string html(const PLOVENSession& session, const std::optional<std::string>& projectName,
                            const Date& exportedAt, const std::vector<PLOVENSessionExportManifest::Attachment>& attachments);
    static std::string plainText(const PLOVENSession& session, const std::optional<std::string>& projectName,
                                 const Date& exportedAt, const std::vector<PLOVENSessionExportManifest::Attachment>& attachments);
    // One record per model id and revision of the turns, in order of first use.
    static std::vector<PLOVENSessionExportManifest::Model> modelRecords(const PLOVENSession& session,
                                                                      const std::optional<CuratedModelCatalogue>& catalogue);

private:
    std::vector<PLOVENSessionExportManifest::Attachment> copyAttachments(const PLOVENSession& session,
                                                                        const std::filesystem::path& destination) const;
    PLOVENSessionExportManifest::Attachment copyAttachment(const PLOVENAttachmentReference& reference, const UUID& sessionID,
                                                           const UUID& requestID, const std::filesystem::path& destination) const;
    PLOVENSessionExportManifest manifest(const PLOVENSession& session, const std::optional<CuratedModelCatalogue>& catalogue,
                                         const std::optional<std::string>& projectName, const Date& exportedAt) const;
};

}  // namespace ploven
