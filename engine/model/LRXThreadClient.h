#pragma once

namespace lrx
{

// What the engine thread calls on every registered instrument after each wake-up.
class LRXThreadClient
{
public:
    virtual ~LRXThreadClient() = default;

    // Engine thread: serve the stream refills that the client's voices asked for.
    virtual void serviceStreams() = 0;
};

} // namespace lrx
