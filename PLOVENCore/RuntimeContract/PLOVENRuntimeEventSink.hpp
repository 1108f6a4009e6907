#pragma once

#include "PLOVENCore/Foundation/ByteBuffer.hpp"

#include <functional>

namespace ploven {

// Receives the events of one streamed request, one at a time: the service sends the next event
// only after the answer to the previous one.
class PLOVENRuntimeEventSink {
public:
    virtual ~PLOVENRuntimeEventSink() = default;

    // `eventData` is the JSON of one `RuntimeEvent`. `reply` is called exactly once, from any
    // thread: true takes the event and accepts more; false refuses it and every later event of
    // the request.
    virtual void receive(Bytes eventData, std::function<void(bool)> reply) = 0;
};

}  // namespace ploven
