#include "Brenlo/passwords/LockwynClient.h"

#include <cerrno>

#include <gio/gio.h>
#include <unistd.h>

#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/PlatformError.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using Child = LockwynClient::Child;

// Runs the exchange's cancellation handler when the awaiting task is cancelled, for as long as
// it lives.
class CancellationHandler {
public:
    CancellationHandler(GCancellable* cancellable, std::shared_ptr<Child> child) : cancellable_(cancellable) {
        if (!cancellable_) return;
        // Runs at once when the task is already cancelled.
        id_ = g_cancellable_connect(cancellable_, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                        (*static_cast<std::shared_ptr<Child>*>(data))->cancel();
                                    }),
                                    new std::shared_ptr<Child>(std::move(child)),
                                    [](gpointer data) { delete static_cast<std::shared_ptr<Child>*>(data); });
    }
    CancellationHandler(const CancellationHandler&) = delete;
    CancellationHandler& operator=(const CancellationHandler&) = delete;
    ~CancellationHandler() {
        if (id_) g_cancellable_disconnect(cancellable_, id_);
    }

private:
    GCancellable* cancellable_;
    gulong id_ = 0;
};

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PlatformError::last("Could not send the request to Lockwyn");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Every way out of an exchange after the start: a process still running is terminated, and the
// browser's pipe ends are closed (errors of closing ignored).
struct CleanUp {
    ChildProcess& process;
    ~CleanUp() {
        if (!process.status()) process.terminate();
        process.input().reset();
        process.output().reset();
    }
};

}  // namespace

std::optional<LockwynClient::Accepted> LockwynClient::accepted(const LockwynPairing& pairing) {
    const bool distribution = !pairing.developmentPair;
    for (const auto& candidate : pairing.candidates()) {
        auto app = LockwynWire::verify(candidate, pairing.identifier, distribution, pairing.keys);
        if (!app || !app->info().isTrue(AppInfo::lockwynBridgeKey)) continue;
        std::optional<SignedApp::File> executable;
        try {
            executable = app->open(LockwynPairing::executable);
        } catch (const PlatformError&) {
        }
        if (!executable) continue;
        return Accepted{std::move(*app), std::move(*executable)};
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> LockwynClient::provider(const LockwynPairing& pairing) {
    auto found = accepted(pairing);
    if (!found) return std::nullopt;
    return found->app.path();
}

bool LockwynClient::open(const LockwynPairing& pairing) {
    auto found = accepted(pairing);
    if (!found) return false;
    ChildProcess::Launch launch;
    launch.executable = found->executable.path;
    launch.file = found->executable.descriptor.get();
    launch.environment = ChildProcess::environmentWithoutLoaderVariables();
    launch.newSession = true;
    // It runs on by itself; the main loop reaps it whenever it ends.
    ChildProcess::start(launch)->release();
    return true;
}

LockwynWire::Answer LockwynClient::Child::perform(const LockwynWire::Request& request) {
    const char* missing = pairing_.developmentPair ? missingDevelopmentPairMessage : missingAppMessage;
    auto provider = accepted(pairing_);
    if (!provider) throw BrenloError(missing);

    auto bytes = request.encoded();
    if (!bytes) throw BrenloError(notUTF8Message);
    if (bytes->size() > largestRequest) throw BrenloError(tooLargeMessage);

    ChildProcess::Launch launch;
    launch.executable = provider->executable.path;
    launch.file = provider->executable.descriptor.get();
    launch.arguments = {requestArgument};
    // The working folder is the browser's; the loader variables are not passed on, so nothing
    // can make the checked program load code that was never checked.
    launch.environment = ChildProcess::environmentWithoutLoaderVariables();
    launch.input = ChildProcess::Stream::pipe;
    launch.output = ChildProcess::Stream::pipe;
    launch.error = ChildProcess::Stream::null;

    ChildProcess* process = nullptr;
    {
        std::lock_guard guard(lock_);
        if (canceled_) throw TaskCancelled();
        process_ = ChildProcess::start(launch);
        process = process_.get();
    }
    CleanUp cleanUp{*process};

    // Before a byte is written: the process must run the very file that was checked.
    if (!LockwynWire::trusted(process->pid(), pairing_.identifier, !pairing_.developmentPair, provider->executable))
        throw BrenloError(unverifiedMessage);

    writeAll(process->input().get(), *bytes);
    // Lockwyn reads to the end of its input.
    if (::close(process->input().release()) != 0) throw PlatformError::last("Could not send the request to Lockwyn");

    std::string answer;
    char buffer[readSize];
    for (;;) {
        ssize_t n = ::read(process->output().get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PlatformError::last("Could not read Lockwyn's answer");
        if (n == 0) break;
        if (answer.size() + static_cast<size_t>(n) > largestAnswer) throw BrenloError(missing);
        answer.append(buffer, static_cast<size_t>(n));
    }

    auto status = process->wait();
    if (status.code != 0) throw BrenloError(refusedMessagePrefix + std::to_string(status.code) + refusedMessageSuffix);
    auto decoded = LockwynWire::Answer::decode(answer);
    if (!decoded) throw BrenloError(invalidAnswerMessage);
    return std::move(*decoded);
}

void LockwynClient::Child::cancel() {
    std::lock_guard guard(lock_);
    canceled_ = true;
    if (process_) process_->terminate();
}

Task<LockwynWire::Answer> LockwynClient::send(LockwynWire::Request request, LockwynPairing pairing) {
    auto child = std::make_shared<Child>(std::move(pairing));
    GCancellable* cancellable = co_await currentCancellable();
    CancellationHandler handler(cancellable, child);
    auto exchange = onWorker([child, request = std::move(request)] { return child->perform(request); });
    LockwynWire::Answer answer = co_await exchange;
    co_await checkCancellation();
    if (answer.error) {
        // The text goes into the interface as it stands: it must not be able to break its line,
        // fill the window or turn the sentence around.
        std::string shown = characters::oneLine(*answer.error, largestErrorText);
        throw BrenloError(shown.empty() ? invalidAnswerMessage : std::move(shown));
    }
    co_return answer;
}

}  // namespace brenlo
