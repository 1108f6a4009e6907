/*
 * Keeps two maps in step under one mutex: the requests of each open client, and the client of each
 * request. open() creates the entry that record() requires, forget() drops a single request from
 * both maps, and close() drops a client with all it still holds.
 */
#include "PLOVENDORUravuza/Service/RuntimeClientRequests.hpp"

namespace ploven {

RuntimeClientRequests::ClientID RuntimeClientRequests::open() {
    const std::lock_guard lock(mutex_);
    const ClientID client = nextClient_++;
    requestsByClient_.emplace(client, std::unordered_set<UUID>{});
    return client;
}

bool RuntimeClientRequests::record(ClientID client, const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    const auto found = requestsByClient_.find(client);
    if (found == requestsByClient_.end()) return false;
    // A request prepared again by another client now belongs to that one.
    if (const auto earlier = clientByRequest_.find(requestID); earlier != clientByRequest_.end()) {
        // The earlier client is still open, because close() removes its requests from both maps.
        // The lookup therefore never inserts, and `found` stays valid. Recording again for the
        // same client just erases and reinserts.
        requestsByClient_[earlier->second].erase(requestID);
    }
    found->second.insert(requestID);
    clientByRequest_[requestID] = client;
    return true;
}

bool RuntimeClientRequests::holds(ClientID client) {
    const std::lock_guard lock(mutex_);
    const auto found = requestsByClient_.find(client);
    return found != requestsByClient_.end() && !found->second.empty();
}

void RuntimeClientRequests::forget(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    const auto found = clientByRequest_.find(requestID);
    if (found == clientByRequest_.end()) return;
    requestsByClient_[found->second].erase(requestID);
    clientByRequest_.erase(found);
}

std::vector<UUID> RuntimeClientRequests::close(ClientID client) {
    const std::lock_guard lock(mutex_);
    const auto found = requestsByClient_.find(client);
    if (found == requestsByClient_.end()) return {};
    // Copied out first, because the set dies with the client's entry. Closing an unknown or
    // already closed client answers an empty list.
    std::vector<UUID> left(found->second.begin(), found->second.end());
    for (const UUID& requestID : left) clientByRequest_.erase(requestID);
    requestsByClient_.erase(found);
    return left;
}

}  // namespace ploven
