/*
 * Runs one function on a named thread and lets the owner wait for it, with or without a time
 * limit. start clears the exited flag under exitLock; the thread sets it and notifies exitSignal
 * once the function returns. waitForExit waits on that signal before joining, so a timed wait
 * never blocks in join.
 */
#include "Thread.h"

#include <chrono>

#if defined (__linux__)
 #include <pthread.h>
#endif

namespace lrx::platform
{

Thread::~Thread()
{
    join();
}

bool Thread::start (std::string name, std::function<void()> body)
{
    if (thread.joinable())
        return false;

    {
        std::lock_guard<std::mutex> lock (exitLock);
        exited = false;
    }

    try
    {
        thread = std::thread ([this, name = std::move (name), body = std::move (body)]
        {
           #if defined (__linux__)
            // Linux allows thread names of at most 15 characters plus the terminator, so longer
            // names are cut.
            pthread_setname_np (pthread_self(), name.substr (0, 15).c_str());
           #else
            (void) name;
           #endif

            body();

            std::lock_guard<std::mutex> lock (exitLock);
            exited = true;
            exitSignal.notify_all();
        });
    }
    catch (...)
    {
        std::lock_guard<std::mutex> lock (exitLock);
        exited = true;
        return false;
    }

    return true;
}

bool Thread::isRunning() const noexcept
{
    return thread.joinable();
}

bool Thread::waitForExit (int milliseconds)
{
    if (! thread.joinable())
        return true;

    {
        std::unique_lock<std::mutex> lock (exitLock);

        // Waiting on the flag rather than joining lets a timeout return while the thread keeps
        // running.
        if (! exitSignal.wait_for (lock, std::chrono::milliseconds (milliseconds), [this] { return exited; }))
            return false;
    }

    thread.join();
    return true;
}

void Thread::join()
{
    if (thread.joinable())
        thread.join();
}

void Thread::sleep (int milliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

} // namespace lrx::platform
