#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENProject.hpp"

#include <vector>

namespace ploven {

// Where notebooks are kept; offered by session repositories that also keep them.
class ProjectRepository {
public:
    virtual ~ProjectRepository() = default;
    virtual std::vector<PLOVENProject> projects() = 0;
    virtual void save(const PLOVENProject& project) = 0;
    virtual void deleteProject(const UUID& id) = 0;
};

}  // namespace ploven
