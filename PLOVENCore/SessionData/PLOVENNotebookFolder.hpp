#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

// One folder of a notebook; folders nest, and sessions name theirs in `folderID`. `id`,
// `notebookID` and `createdAt` are fixed once made. The rules of the tree belong to the
// application.
struct PLOVENNotebookFolder {
    UUID id;
    // The project that holds the folder.
    UUID notebookID;
    // Absent for a folder at the top level of its notebook.
    std::optional<UUID> parentFolderID;
    std::string name;
    // Position among its siblings.
    std::int64_t sortOrder = 0;
    Date createdAt;
    Date updatedAt;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENNotebookFolder fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENNotebookFolder&, const PLOVENNotebookFolder&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENNotebookFolder> : ploven::RecordHash<ploven::PLOVENNotebookFolder> {};
