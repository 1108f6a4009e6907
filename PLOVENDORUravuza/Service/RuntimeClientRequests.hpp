#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ploven {

// The requests each client of the shared service has prepared (queued or admitted) and not yet
// handed to a stream, so that what a client leaves behind when it goes can be given back.
// Thread-safe.
class RuntimeClientRequests {
public:
    using ClientID = std::uint64_t;

    ClientID open();
    // False when the client has already gone: the caller gives the request back itself.
    [[nodiscard]] bool record(ClientID client, const UUID& requestID);
    // Whether the client has a request prepared.
    bool holds(ClientID client);
    // A stream took the request over (its closing releases it), or a cancel ended it.
    void forget(const UUID& requestID);
    // The client has gone; answers what it left prepared.
    std::vector<UUID> close(ClientID client);

private:
    std::mutex mutex_;
    ClientID nextClient_ = 1;
    std::unordered_map<ClientID, std::unordered_set<UUID>> requestsByClient_;
    std::unordered_map<UUID, ClientID> clientByRequest_;
};

}  // namespace ploven
