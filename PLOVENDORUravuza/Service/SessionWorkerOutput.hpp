#pragma once

#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"

#include <mutex>

namespace ploven {

// Writes a worker's lines to standard output, whole and flushed, one writer at a time. Once the
// reader has gone (EPIPE; the process ignores SIGPIPE) every later line is dropped.
class SessionWorkerOutput {
public:
    explicit SessionWorkerOutput(int fileDescriptor = 1) : fileDescriptor_(fileDescriptor) {}

    // A message without a line form is dropped.
    void send(const SessionWorkerMessage& message);

private:
    const int fileDescriptor_;
    std::mutex lock_;
    bool closed_ = false;
};

}  // namespace ploven
