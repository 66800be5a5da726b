/*
 * Runs the patch tool as a child process and reduces its end to a yes or no. apply() blocks in
 * wait() while a timer thread and an optional cancellation handler can call terminate() on the
 * child. Both helpers live in an inner scope, so they are gone before the child object is.
 */
#include "Brenlo/updates/PatchTool.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Brenlo/platform/ChildProcess.h"

namespace brenlo {

namespace {

// Ends the tool at the limit from a thread of its own, and is disarmed once the tool has ended
// whichever way.
class Watchdog {
public:
    Watchdog(ChildProcess& tool, std::chrono::milliseconds limit)
        : thread_([this, &tool, limit] {
              std::unique_lock lock(mutex_);
              // The predicate is checked before waiting and after each wake-up, so an early disarm
              // is not missed and a spurious wake-up does not end the tool.
              if (!ended_.wait_for(lock, limit, [this] { return disarmed_; })) tool.terminate();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        ended_.notify_all();
        // The thread holds a reference to the tool, so it must have finished before the tool can
        // be destroyed.
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool disarmed_ = false;
    // Declared last because the thread starts during initialisation and uses the members above.
    std::thread thread_;
};

// Cancelling `stop` ends the tool early; the handler is gone before the tool is.
class StopHandler {
public:
    StopHandler(GCancellable* stop, ChildProcess& tool) : stop_(stop) {
        // An already cancelled stop runs the callback at once and returns 0, which leaves nothing
        // to disconnect.
        if (stop_)
            handler_ = g_cancellable_connect(
                stop_, G_CALLBACK(+[](GCancellable*, gpointer tool) { static_cast<ChildProcess*>(tool)->terminate(); }),
                &tool, nullptr);
    }
    ~StopHandler() {
        // Waits for a callback that is still running, so the tool is not touched afterwards.
        if (handler_) g_cancellable_disconnect(stop_, handler_);
    }
    StopHandler(const StopHandler&) = delete;
    StopHandler& operator=(const StopHandler&) = delete;

private:
    GCancellable* stop_;
    gulong handler_ = 0;
};

}  // namespace

PatchTool::PatchTool(std::filesystem::path path, std::chrono::milliseconds limit)
    : path_(std::move(path)), limit_(limit) {}

bool PatchTool::apply(const std::filesystem::path& base, const std::filesystem::path& out,
                      const std::filesystem::path& patch, GCancellable* stop) const {
    ChildProcess::Launch launch;
    launch.executable = path_;
    launch.arguments = {base.string(), out.string(), patch.string()};
    launch.environment = ChildProcess::environmentWithoutLoaderVariables();
    launch.input = ChildProcess::Stream::null;
    launch.output = ChildProcess::Stream::null;
    launch.error = ChildProcess::Stream::null;
    auto tool = ChildProcess::start(launch);
    ChildProcess::Status status;
    {
        Watchdog watchdog(*tool, limit_);
        StopHandler handler(stop, *tool);
        status = tool->wait();
    }
    return !status.signaled && status.code == 0;
}

}  // namespace brenlo
