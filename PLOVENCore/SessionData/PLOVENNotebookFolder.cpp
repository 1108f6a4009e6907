/*
 * Encodes, decodes and hashes a notebook folder through one constant field table, which has to
 * list each data member of the struct. Defaulted equality does not use the table, so a member left
 * out of it would still make folders unequal while being lost from their JSON form.
 */
#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"

namespace ploven {

constexpr auto plovenNotebookFolderFields = jsonFields(
    jsonField("id", &PLOVENNotebookFolder::id),
    jsonField("notebookID", &PLOVENNotebookFolder::notebookID),
    jsonField("parentFolderID", &PLOVENNotebookFolder::parentFolderID),
    jsonField("name", &PLOVENNotebookFolder::name),
    jsonField("sortOrder", &PLOVENNotebookFolder::sortOrder),
    jsonField("createdAt", &PLOVENNotebookFolder::createdAt),
    jsonField("updatedAt", &PLOVENNotebookFolder::updatedAt));

void PLOVENNotebookFolder::hash(Hasher& hasher) const { plovenNotebookFolderFields.hash(*this, hasher); }

Json PLOVENNotebookFolder::toJSON(JSONForm form) const {
    return plovenNotebookFolderFields.encode(*this, form);
}

PLOVENNotebookFolder PLOVENNotebookFolder::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenNotebookFolderFields.decode(json, context);
}

}  // namespace ploven
