#include "PLOVENFaldimere/Export/PLOVENSessionExportValidator.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportManifest.hpp"
#include "PLOVENFaldimere/Export/VisibleFileWalk.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

namespace ploven {
namespace fs = std::filesystem;

namespace {

using Manifest = PLOVENSessionExportManifest;

constexpr std::string_view undecodableMessage = "The document does not decode as a v2 PLOVEN export manifest.";

Json stringProperty() { return {{"type", "string"}}; }
Json nullable(std::string_view type) { return {{"type", Json::array({std::string(type), "null"})}}; }
Json with(Json property, std::string_view key, Json value) {
    property[std::string(key)] = std::move(value);
    return property;
}
Json arrayOf(std::string_view definition) {
    return {{"type", "array"}, {"items", {{"$ref", "#/$defs/" + std::string(definition)}}}};
}

Json buildSchema() {
    const Json dateTime = with(stringProperty(), "format", "date-time");
    const Json uuid = with(stringProperty(), "format", "uuid");
    const Json nonEmpty = with(stringProperty(), "minLength", 1);
    Json schema;
    schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    schema["$id"] = "https://ploven.app/schemas/ploven/session-export-v2.schema.json";
    schema["title"] = "PLOVEN Faldimere portable Session export manifest";
    schema["type"] = "object";
    schema["additionalProperties"] = false;
    schema["required"] = {"schema", "exportedAtUTC", "application", "applicationVersion", "session", "files",
                          "models", "turns", "attachments", "artifacts", "notes"};
    schema["properties"] = {
        {"schema", {{"const", std::string(Manifest::formatTag)}}},
        {"exportedAtUTC", dateTime},
        {"application", nonEmpty},
        {"applicationVersion", nonEmpty},
        {"applicationBuild", nonEmpty},
        {"session", {{"$ref", "#/$defs/session"}}},
        {"files", arrayOf("fileRecord")},
        {"models", arrayOf("model")},
        {"turns", arrayOf("turn")},
        {"attachments", arrayOf("attachment")},
        {"artifacts", arrayOf("fileRecord")},
        {"notes", {{"type", "array"}, {"items", stringProperty()}}},
    };
    Json definitions;
    definitions["session"] = {
        {"type", "object"},
        {"required", {"id", "title", "createdAtUTC", "updatedAtUTC", "isPinned", "isArchived"}},
        {"properties",
         {{"id", uuid},
          {"title", stringProperty()},
          {"createdAtUTC", dateTime},
          {"updatedAtUTC", dateTime},
          {"isPinned", {{"type", "boolean"}}},
          {"isArchived", {{"type", "boolean"}}},
          {"projectID", with(nullable("string"), "format", "uuid")},
          {"projectName", nullable("string")},
          {"summary", nullable("object")}}}};
    definitions["fileRecord"] = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", {"relativePath", "byteCount", "sha256"}},
        {"properties",
         {{"relativePath", nonEmpty},
          {"byteCount", {{"type", "integer"}, {"minimum", 0}}},
          {"sha256", with(stringProperty(), "pattern", "^[0-9a-f]{64}$")}}}};
    definitions["model"] = {
        {"type", "object"},
        {"required", {"modelID", "immutableRevision", "classification", "metadataStatus"}},
        {"properties",
         {{"modelID", nonEmpty},
          {"immutableRevision", nonEmpty},
          {"classification", nonEmpty},
          {"metadataStatus", nonEmpty},
          {"displayName", nullable("string")},
          {"publisher", nullable("string")},
          {"repository", nullable("string")},
          {"licence", nullable("string")},
          {"commercialUse", nullable("string")},
          {"modelPage", with(nullable("string"), "format", "uri")}}}};
    definitions["turn"] = {
        {"type", "object"},
        {"required", {"id", "requestID", "role", "text", "state", "modelID", "modelRevision", "createdAtUTC"}},
        {"properties",
         {{"id", uuid},
          {"requestID", uuid},
          {"role", stringProperty()},
          {"text", stringProperty()},
          {"state", stringProperty()},
          {"modelID", stringProperty()},
          {"modelRevision", stringProperty()},
          {"createdAtUTC", dateTime},
          {"completedAtUTC", with(nullable("string"), "format", "date-time")},
          {"errorCode", nullable("string")},
          {"errorMessage", nullable("string")},
          {"requestSnapshot", nullable("object")},
          {"generationMetrics", nullable("object")}}}};
    definitions["attachment"] = {
        {"type", "object"},
        {"required", {"id", "requestID", "displayName", "copied"}},
        {"properties",
         {{"id", uuid},
          {"requestID", uuid},
          {"displayName", stringProperty()},
          {"expectedSHA256", nullable("string")},
          {"actualSHA256", nullable("string")},
          {"copied", {{"type", "boolean"}}},
          {"relativePath", nullable("string")},
          {"error", nullable("string")},
          {"byteCount", with(nullable("integer"), "minimum", 0)}}}};
    schema["$defs"] = std::move(definitions);
    return schema;
}

std::optional<Manifest> decoded(std::string_view bytes) {
    try {
        return Manifest::decode(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void appendFileRecordMessages(const Manifest::FileRecord& record, std::vector<std::string>& messages) {
    if (!PLOVENSessionExportValidator::isPortableRelativePath(record.relativePath)) {
        messages.push_back("A file path is not a portable relative path: " + record.relativePath);
    }
    if (record.byteCount < 0) messages.emplace_back("A file byte count is negative.");
    if (!SHA256::isLowerHexDigest(record.sha256)) messages.emplace_back("A file SHA-256 value is malformed.");
}

// The folder as one text that every path inside it begins with.
std::string rootText(const fs::path& folder) {
    std::string text = folder.lexically_normal().string();
    if (!text.ends_with('/')) text += '/';
    return text;
}

std::optional<std::string> readBytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return bytes;
}

// The folder check's walk over the manifest's records and then the folder.
class BundleCheck {
public:
    BundleCheck(const fs::path& exportDirectory, std::vector<std::string>& messages)
        : folder_(exportDirectory.lexically_normal()), root_(rootText(exportDirectory)), messages_(messages) {
        // Links above the folder are the user's business; a link inside it must not lead out of it.
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(folder_, error);
        resolvedRoot_ = error ? root_ : rootText(resolved);
    }

    void fileRecord(const Manifest::FileRecord& record) {
        const auto bytes = recordedFile(record.relativePath, "file");
        if (!bytes) return;
        if (static_cast<std::int64_t>(bytes->size()) != record.byteCount) {
            messages_.push_back("The file byte count does not match: " + record.relativePath);
        }
        if (SHA256::hex(*bytes) != record.sha256) messages_.push_back("The file SHA-256 does not match: " + record.relativePath);
    }

    void copiedAttachment(const Manifest::Attachment& attachment) {
        if (!attachment.relativePath) return;
        const std::string& path = *attachment.relativePath;
        const auto bytes = recordedFile(path, "attachment");
        if (!bytes) return;
        if (!attachment.byteCount || *attachment.byteCount != static_cast<std::int64_t>(bytes->size())) {
            messages_.push_back("The attachment byte count does not match: " + path);
        }
        const std::string digest = SHA256::hex(*bytes);
        if (attachment.actualSHA256 != digest) messages_.push_back("The attachment SHA-256 does not match: " + path);
        if (attachment.expectedSHA256 && *attachment.expectedSHA256 != digest) {
            messages_.push_back("The attachment differs from its captured SHA-256: " + path);
        }
    }

    void unrecordedFiles() {
        const VisibleFileWalk walk = walkVisibleFiles(folder_, [&](const fs::path& entry) {
            const std::string& text = entry.string();
            if (!text.starts_with(root_)) {
                messages_.emplace_back("An enumerated export entry escapes the bundle.");
                return;
            }
            const std::string relative = text.substr(root_.size());
            if (!recorded_.contains(relative)) messages_.push_back("The export contains an unrecorded file: " + relative);
        });
        // A walk cut short may have passed over an unrecorded file: the export is not known to be whole.
        if (walk != VisibleFileWalk::complete) messages_.emplace_back("The export directory could not be enumerated.");
    }

private:
    // The bytes of a recorded path that passes every test up to reading; none after a message, or
    // for a path that is not portable (the manifest check reports those).
    std::optional<std::string> recordedFile(const std::string& path, std::string_view kind) {
        if (!PLOVENSessionExportValidator::isPortableRelativePath(path)) return std::nullopt;
        const std::string noun(kind);
        if (!recorded_.insert(path).second) {
            messages_.push_back("The path " + path + " is recorded more than once.");
            return std::nullopt;
        }
        const fs::path target = (folder_ / path).lexically_normal();
        if (!target.string().starts_with(root_)) {
            messages_.push_back("The " + noun + " path escapes the export directory: " + path);
            return std::nullopt;
        }
        std::error_code error;
        if (fs::symlink_status(target, error).type() != fs::file_type::regular || error) {
            messages_.push_back("The recorded " + noun + " is missing or is not a regular file: " + path);
            return std::nullopt;
        }
        const fs::path resolved = fs::weakly_canonical(target, error);
        if (error || !resolved.string().starts_with(resolvedRoot_)) {
            messages_.push_back("The " + noun + " resolves outside the export directory: " + path);
            return std::nullopt;
        }
        auto bytes = readBytes(target);
        if (!bytes) messages_.push_back("The recorded " + noun + " could not be read: " + path);
        return bytes;
    }

    fs::path folder_;
    std::string root_;
    std::string resolvedRoot_;
    std::set<std::string> recorded_{"manifest.json"};
    std::vector<std::string>& messages_;
};

}  // namespace

const std::string& PLOVENSessionExportValidator::schemaV2Data() {
    static const std::string schema = buildSchema().dump(2) + "\n";
    return schema;
}

bool PLOVENSessionExportValidator::isPortableRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::vector<std::string> PLOVENSessionExportValidator::validateV2(std::string_view manifestBytes) {
    const auto manifest = decoded(manifestBytes);
    if (!manifest) return {std::string(undecodableMessage)};
    if (manifest->schema != Manifest::formatTag) return {"The schema identifier is not ploven.session-export.v2."};
    std::vector<std::string> messages;
    if (manifest->application.empty()) messages.emplace_back("The application name is empty.");
    if (manifest->applicationVersion.empty()) messages.emplace_back("The application version is empty.");
    if (manifest->applicationBuild && manifest->applicationBuild->empty()) messages.emplace_back("The application build is empty.");
    for (const auto& model : manifest->models) {
        if (model.modelID.empty() || model.immutableRevision.empty()) {
            messages.emplace_back("A model identity or immutable revision is empty.");
            break;
        }
    }
    for (const auto& record : manifest->files) appendFileRecordMessages(record, messages);
    for (const auto& record : manifest->artifacts) appendFileRecordMessages(record, messages);
    for (const auto& attachment : manifest->attachments) {
        if (attachment.expectedSHA256 && !SHA256::isLowerHexDigest(*attachment.expectedSHA256)) {
            messages.emplace_back("An expected attachment SHA-256 is malformed.");
        }
        if (attachment.actualSHA256 && !SHA256::isLowerHexDigest(*attachment.actualSHA256)) {
            messages.emplace_back("An actual attachment SHA-256 is malformed.");
        }
        if (!attachment.copied) continue;
        if (!attachment.relativePath || !isPortableRelativePath(*attachment.relativePath)) {
            messages.emplace_back("A copied attachment has no portable relative path.");
        }
        if (!attachment.byteCount || !attachment.actualSHA256) {
            messages.emplace_back("A copied attachment lacks byte or integrity metadata.");
        }
    }
    return messages;
}

std::vector<std::string> PLOVENSessionExportValidator::validateBundle(std::string_view manifestBytes,
                                                                      const fs::path& exportDirectory) {
    std::vector<std::string> messages = validateV2(manifestBytes);
    if (!messages.empty()) return messages;
    const auto manifest = decoded(manifestBytes);
    if (!manifest) return {std::string(undecodableMessage)};
    BundleCheck check(exportDirectory, messages);
    for (const auto& record : manifest->files) check.fileRecord(record);
    for (const auto& record : manifest->artifacts) check.fileRecord(record);
    for (const auto& attachment : manifest->attachments) {
        if (attachment.copied) check.copiedAttachment(attachment);
    }
    check.unrecordedFiles();
    return messages;
}

}  // namespace ploven
