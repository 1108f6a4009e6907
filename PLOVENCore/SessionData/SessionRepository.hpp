#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <vector>

namespace ploven {

// Where sessions are kept. Every operation is synchronous, thread-safe and may throw the store's
// error; the application calls it off its main thread.
class SessionRepository {
public:
    virtual ~SessionRepository() = default;
    virtual std::vector<PLOVENSession> sessions() = 0;
    // Replaces the stored session with the same id, or adds it.
    virtual void save(const PLOVENSession& session) = 0;
    // Removes every stored session with that id; an unknown id is no error.
    virtual void deleteSession(const UUID& id) = 0;
};

}  // namespace ploven
