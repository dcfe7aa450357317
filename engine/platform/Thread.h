#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lrx::platform
{

using Mutex = std::mutex;
using ScopedLock = std::lock_guard<std::mutex>;

// A named worker thread that runs one function. Message-thread operations; the function runs on
// the new thread.
class Thread
{
public:
    Thread() = default;
    ~Thread();

    Thread (const Thread&) = delete;
    Thread& operator= (const Thread&) = delete;

    // Starts the thread; false when it is already running or could not be created.
    bool start (std::string name, std::function<void()> body);

    bool isRunning() const noexcept;

    // Waits up to the given time for the function to return; true when it has (the thread is then
    // joined). A thread that does not end in time keeps running: call join() to wait for it.
    bool waitForExit (int milliseconds);

    // Waits without limit.
    void join();

    static void sleep (int milliseconds);

private:
    std::thread thread;
    std::mutex exitLock;
    std::condition_variable exitSignal;
    bool exited = true;
};

} // namespace lrx::platform
