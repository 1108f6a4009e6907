#include "PLOVENFaldimere/Export/PLOVENSessionExportManifest.hpp"

namespace ploven {

namespace {

using Manifest = PLOVENSessionExportManifest;

// The nested shared records carry ISO 8601 dates.
JSONDecodingContext exportDocumentContext(const JSONDecodingContext& context) {
    JSONDecodingContext document = context;
    document.form = JSONForm::document;
    return document;
}

JSONObjectReader objectReader(const Json& json, const JSONDecodingContext& context) {
    if (!json.is_object()) context.fail("expected an object");
    return JSONObjectReader(json, exportDocumentContext(context));
}

}  // namespace

Json Manifest::FileRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("relativePath", relativePath).set("byteCount", byteCount).set("sha256", sha256).take();
}

Manifest::FileRecord Manifest::FileRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader = objectReader(json, context);
    return {reader.required<std::string>("relativePath"), reader.required<std::int64_t>("byteCount"),
            reader.required<std::string>("sha256")};
}

Json Manifest::Session::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("title", title)
        .set("createdAtUTC", createdAtUTC)
        .set("updatedAtUTC", updatedAtUTC)
        .set("isPinned", isPinned)
        .set("isArchived", isArchived)
        .set("projectID", projectID)
        .set("projectName", projectName)
        .set("summary", summary)
        .take();
}

Manifest::Session Manifest::Session::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader = objectReader(json, context);
    return {reader.required<UUID>("id"),
            reader.required<std::string>("title"),
            reader.required<std::string>("createdAtUTC"),
            reader.required<std::string>("updatedAtUTC"),
            reader.required<bool>("isPinned"),
            reader.required<bool>("isArchived"),
            reader.optional<UUID>("projectID"),
            reader.optional<std::string>("projectName"),
            reader.optional<PLOVENSessionSummary>("summary")};
}

Json Manifest::Turn::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("requestID", requestID)
        .set("role", role)
        .set("text", text)
        .set("state", state)
        .set("modelID", modelID)
        .set("modelRevision", modelRevision)
        .set("createdAtUTC", createdAtUTC)
        .set("completedAtUTC", completedAtUTC)
        .set("errorCode", errorCode)
        .set("errorMessage", errorMessage)
        .set("requestSnapshot", requestSnapshot)
        .set("generationMetrics", generationMetrics)
        .take();
}

Manifest::Turn Manifest::Turn::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader = objectReader(json, context);
    return {reader.required<UUID>("id"),
            reader.required<UUID>("requestID"),
            reader.required<PLOVENTurnRole>("role"),
            reader.required<std::string>("text"),
            reader.required<PLOVENTurnState>("state"),
            reader.required<std::string>("modelID"),
            reader.required<std::string>("modelRevision"),
            reader.required<std::string>("createdAtUTC"),
            reader.optional<std::string>("completedAtUTC"),
            reader.optional<RuntimeErrorCode>("errorCode"),
            reader.optional<std::string>("errorMessage"),
            reader.optional<PLOVENRequestSnapshot>("requestSnapshot"),
            reader.optional<PLOVENGenerationMetrics>("generationMetrics")};
}

Json Manifest::Model::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("modelID", modelID)
        .set("immutableRevision", immutableRevision)
        .set("classification", classification)
        .set("metadataStatus", metadataStatus)
        .set("displayName", displayName)
        .set("publisher", publisher)
        .set("repository", repository)
        .set("licence", licence)
        .set("commercialUse", commercialUse)
        .set("modelPage", modelPage)
        .take();
}

Manifest::Model Manifest::Model::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader = objectReader(json, context);
    return {reader.required<std::string>("modelID"),           reader.required<std::string>("immutableRevision"),
            reader.required<std::string>("classification"),    reader.required<std::string>("metadataStatus"),
            reader.optional<std::string>("displayName"),       reader.optional<std::string>("publisher"),
            reader.optional<std::string>("repository"),        reader.optional<std::string>("licence"),
            reader.optional<std::string>("commercialUse"),     reader.optional<std::string>("modelPage")};
}

Json Manifest::Attachment::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("requestID", requestID)
        .set("displayName", displayName)
        .set("expectedSHA256", expectedSHA256)
        .set("copied", copied)
        .set("relativePath", relativePath)
        .set("byteCount", byteCount)
        .set("actualSHA256", actualSHA256)
        .set("error", error)
        .take();
}

Manifest::Attachment Manifest::Attachment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader = objectReader(json, context);
    return {reader.required<UUID>("id"),
            reader.required<UUID>("requestID"),
            reader.required<std::string>("displayName"),
            reader.optional<std::string>("expectedSHA256"),
            reader.required<bool>("copied"),
            reader.optional<std::string>("relativePath"),
            reader.optional<std::int64_t>("byteCount"),
            reader.optional<std::string>("actualSHA256"),
            reader.optional<std::string>("error")};
}

Json Manifest::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schema", schema)
        .set("exportedAtUTC", exportedAtUTC)
        .set("application", application)
        .set("applicationVersion", applicationVersion)
        .set("applicationBuild", applicationBuild)
        .set("session", session)
        .set("files", files)
        .set("models", models)
        .set("turns", turns)
        .set("attachments", attachments)
        .set("artifacts", artifacts)
        .set("notes", notes)
        .take();
}

Manifest Manifest::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader = objectReader(json, context);
    Manifest manifest;
    manifest.schema = reader.required<std::string>("schema");
    manifest.exportedAtUTC = reader.required<std::string>("exportedAtUTC");
    manifest.application = reader.required<std::string>("application");
    manifest.applicationVersion = reader.required<std::string>("applicationVersion");
    manifest.applicationBuild = reader.optional<std::string>("applicationBuild");
    manifest.session = reader.required<Session>("session");
    manifest.files = reader.required<std::vector<FileRecord>>("files");
    manifest.models = reader.required<std::vector<Model>>("models");
    manifest.turns = reader.required<std::vector<Turn>>("turns");
    manifest.attachments = reader.required<std::vector<Attachment>>("attachments");
    manifest.artifacts = reader.required<std::vector<FileRecord>>("artifacts");
    manifest.notes = reader.required<std::vector<std::string>>("notes");
    return manifest;
}

std::string Manifest::encoded() const {
    // A solidus appears in JSON text only inside strings, so escaping every one escapes exactly those.
    const std::string text = documentText(toJSON(JSONForm::document));
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 16);
    for (const char character : text) {
        if (character == '/') escaped += '\\';
        escaped += character;
    }
    return escaped;
}

Manifest Manifest::decode(std::string_view bytes) { return fromJSON(parseJSON(bytes)); }

}  // namespace ploven
