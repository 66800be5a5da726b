#include "Brenlo/app/BrowserEntry.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include <glib.h>

#include "agentwire/BrenloError.h"
#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/Task.h"
#include "Brenlo/updates/StoreInstaller.h"

namespace brenlo {

namespace {

// Runs `task` to its end on a main loop of its own.
void runToEnd(const Task<void>& task) {
    if (task.done()) return;
    Freed<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
    [](Task<void> t, GMainLoop* l) -> Task<void> {
        try {
            co_await t;
        } catch (...) {
        }
        g_main_loop_quit(l);
    }(task, loop.get());
    if (!task.done()) g_main_loop_run(loop.get());
}

void printLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

std::optional<int> BrowserEntry::main(const std::vector<std::string>& arguments) {
    // Before anything can open a pipe or a socket: a write to a reader that went away must fail
    // with EPIPE where it happens, never end the whole browser with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (arguments.size() > 1 && arguments[1] == installUpdateFlag) return installUpdate(arguments);
    if (arguments.size() == 2 && arguments[1] == checkLockwynFlag) return selfTest();
    return std::nullopt;
}

int BrowserEntry::installUpdate(const std::vector<std::string>& arguments) {
    // The worker reports its own outcome; the process ends with 0 whatever it did.
    runToEnd(StoreInstaller::worker(arguments));
    return 0;
}

int BrowserEntry::selfTest() {
    int status = 1;
    runToEnd([](int& out) -> Task<void> {
        LockwynWire::Request request;
        request.action = LockwynWire::Action::check;
        request.site = "";
        try {
            auto answer = co_await LockwynClient::send(request);
            if (answer.ready == true) {
                printLine(pairedMessage);
                out = 0;
            }
        } catch (const BrenloError& error) {
            printLine(error.message);
        } catch (const std::exception& error) {
            printLine(error.what());
        }
    }(status));
    return status;
}

}  // namespace brenlo
