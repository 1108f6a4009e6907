#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENNotebookFolder.hpp"

#include <vector>

namespace ploven {

// Where notebook folders are kept; offered by session repositories that also keep them.
class NotebookFolderRepository {
public:
    virtual ~NotebookFolderRepository() = default;
    virtual std::vector<PLOVENNotebookFolder> folders(const UUID& notebookID) = 0;
    virtual void save(const PLOVENNotebookFolder& folder) = 0;
    virtual void deleteFolder(const UUID& id) = 0;
};

}  // namespace ploven
