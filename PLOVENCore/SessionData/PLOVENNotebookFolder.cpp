#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"

namespace ploven {

Json PLOVENNotebookFolder::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("notebookID", notebookID)
        .set("parentFolderID", parentFolderID)
        .set("name", name)
        .set("sortOrder", sortOrder)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .take();
}

PLOVENNotebookFolder PLOVENNotebookFolder::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .id = reader.required<UUID>("id"),
        .notebookID = reader.required<UUID>("notebookID"),
        .parentFolderID = reader.optional<UUID>("parentFolderID"),
        .name = reader.required<std::string>("name"),
        .sortOrder = reader.required<std::int64_t>("sortOrder"),
        .createdAt = reader.required<Date>("createdAt"),
        .updatedAt = reader.required<Date>("updatedAt"),
    };
}

}  // namespace ploven
