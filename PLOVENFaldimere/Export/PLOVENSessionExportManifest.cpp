/*
 * Maps the session export manifest and its nested records to and from JSON, and produces the final
 * text of the manifest. A constant table for each record type ties JSON keys to members, and the
 * toJSON and fromJSON pairs are thin calls into those tables. Reading passes through
 * exportDocumentContext, which fixes the date form; encoded() and decode() add the step between
 * JSON values and text.
 */
#include "PLOVENFaldimere/Export/PLOVENSessionExportManifest.hpp"

namespace ploven {

namespace {

using Manifest = PLOVENSessionExportManifest;

// The nested shared records carry ISO 8601 dates.
JSONDecodingContext exportDocumentContext(const JSONDecodingContext& context) {
    // Works on a copy, so the caller's context keeps its own form while its other settings carry
    // over. Whatever form the caller asked for is replaced.
    JSONDecodingContext document = context;
    document.form = JSONForm::document;
    return document;
}

}  // namespace

// The quoted keys belong to the export format: changing one stops manifests already written from
// decoding, whereas renaming a C++ member has no effect on them.
constexpr auto fileRecordFields = jsonFields(jsonField("relativePath", &Manifest::FileRecord::relativePath),
                                             jsonField("byteCount", &Manifest::FileRecord::byteCount),
                                             jsonField("sha256", &Manifest::FileRecord::sha256));

constexpr auto sessionFields = jsonFields(
    jsonField("id", &Manifest::Session::id), jsonField("title", &Manifest::Session::title),
    jsonField("createdAtUTC", &Manifest::Session::createdAtUTC),
    jsonField("updatedAtUTC", &Manifest::Session::updatedAtUTC), jsonField("isPinned", &Manifest::Session::isPinned),
    jsonField("isArchived", &Manifest::Session::isArchived), jsonField("projectID", &Manifest::Session::projectID),
    jsonField("projectName", &Manifest::Session::projectName), jsonField("summary", &Manifest::Session::summary));

// The two times of a turn are plain strings, so a malformed one survives decoding unchanged; the
// document form matters for dates inside the nested snapshot and metrics.
constexpr auto turnFields = jsonFields(
    jsonField("id", &Manifest::Turn::id), jsonField("requestID", &Manifest::Turn::requestID),
    jsonField("role", &Manifest::Turn::role), jsonField("text", &Manifest::Turn::text),
    jsonField("state", &Manifest::Turn::state), jsonField("modelID", &Manifest::Turn::modelID),
    jsonField("modelRevision", &Manifest::Turn::modelRevision),
    jsonField("createdAtUTC", &Manifest::Turn::createdAtUTC),
    jsonField("completedAtUTC", &Manifest::Turn::completedAtUTC), jsonField("errorCode", &Manifest::Turn::errorCode),
    jsonField("errorMessage", &Manifest::Turn::errorMessage),
    jsonField("requestSnapshot", &Manifest::Turn::requestSnapshot),
    jsonField("generationMetrics", &Manifest::Turn::generationMetrics));

// Six of the ten members are optional, from displayName to modelPage, so a model can be recorded
// with just its four required texts.
constexpr auto modelFields = jsonFields(
    jsonField("modelID", &Manifest::Model::modelID),
    jsonField("immutableRevision", &Manifest::Model::immutableRevision),
    jsonField("classification", &Manifest::Model::classification),
    jsonField("metadataStatus", &Manifest::Model::metadataStatus),
    jsonField("displayName", &Manifest::Model::displayName), jsonField("publisher", &Manifest::Model::publisher),
    jsonField("repository", &Manifest::Model::repository), jsonField("licence", &Manifest::Model::licence),
    jsonField("commercialUse", &Manifest::Model::commercialUse), jsonField("modelPage", &Manifest::Model::modelPage));

// Nothing here ties copied to the optional members: an entry with copied true and no relativePath
// still decodes, so consistency has to be judged elsewhere.
constexpr auto attachmentFields = jsonFields(
    jsonField("id", &Manifest::Attachment::id), jsonField("requestID", &Manifest::Attachment::requestID),
    jsonField("displayName", &Manifest::Attachment::displayName),
    jsonField("expectedSHA256", &Manifest::Attachment::expectedSHA256),
    jsonField("copied", &Manifest::Attachment::copied), jsonField("relativePath", &Manifest::Attachment::relativePath),
    jsonField("byteCount", &Manifest::Attachment::byteCount),
    jsonField("actualSHA256", &Manifest::Attachment::actualSHA256), jsonField("error", &Manifest::Attachment::error));

// The files and artifacts lists share one record type, so a change to fileRecordFields alters
// both.
constexpr auto manifestFields = jsonFields(
    jsonField("schema", &Manifest::schema), jsonField("exportedAtUTC", &Manifest::exportedAtUTC),
    jsonField("application", &Manifest::application), jsonField("applicationVersion", &Manifest::applicationVersion),
    jsonField("applicationBuild", &Manifest::applicationBuild), jsonField("session", &Manifest::session),
    jsonField("files", &Manifest::files), jsonField("models", &Manifest::models), jsonField("turns", &Manifest::turns),
    jsonField("attachments", &Manifest::attachments), jsonField("artifacts", &Manifest::artifacts),
    jsonField("notes", &Manifest::notes));

// Here and in the pairs below, writing follows the form the caller passes, while fromJSON reads
// the document form whatever its context says. JSON that is to be read back should therefore be
// written with the default form.
Json Manifest::FileRecord::toJSON(JSONForm form) const { return fileRecordFields.encode(*this, form); }

Manifest::FileRecord Manifest::FileRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return fileRecordFields.decode(json, exportDocumentContext(context));
}

Json Manifest::Session::toJSON(JSONForm form) const { return sessionFields.encode(*this, form); }

Manifest::Session Manifest::Session::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return sessionFields.decode(json, exportDocumentContext(context));
}

Json Manifest::Turn::toJSON(JSONForm form) const { return turnFields.encode(*this, form); }

Manifest::Turn Manifest::Turn::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return turnFields.decode(json, exportDocumentContext(context));
}

Json Manifest::Model::toJSON(JSONForm form) const { return modelFields.encode(*this, form); }

Manifest::Model Manifest::Model::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return modelFields.decode(json, exportDocumentContext(context));
}

Json Manifest::Attachment::toJSON(JSONForm form) const { return attachmentFields.encode(*this, form); }

Manifest::Attachment Manifest::Attachment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return attachmentFields.decode(json, exportDocumentContext(context));
}

Json Manifest::toJSON(JSONForm form) const { return manifestFields.encode(*this, form); }

Manifest Manifest::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return manifestFields.decode(json, exportDocumentContext(context));
}

std::string Manifest::encoded() const {
    // A solidus appears in JSON text only inside strings, so escaping every one escapes exactly those.
    const std::string text = documentText(toJSON(JSONForm::document));
    std::string escaped;
    // Leaves room for one solidus in sixteen characters: 1600 characters reserve 1700, enough for
    // 100 escapes. A text with more of them merely reallocates.
    escaped.reserve(text.size() + text.size() / 16);
    for (const char character : text) {
        // Turns image/png into image\/png, which a JSON parser reads back as image/png. This must
        // run once only: a second pass would make it image\\/png, which reads back with a real
        // backslash in it.
        if (character == '/') escaped += '\\';
        escaped += character;
    }
    return escaped;
}

// Needs no unescaping step, since the parser undoes what encoded() added. The schema text is not
// compared with formatTag, so a caller that depends on the version has to look at it.
Manifest Manifest::decode(std::string_view bytes) { return fromJSON(parseJSON(bytes)); }

}  // namespace ploven
