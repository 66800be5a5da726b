// A stand-in for the paired password manager, built by the tests and installed as bin/lockwyn of
// a signed app directory "Lockwyn/" in a test home.
//
// It accepts exactly the one launch argument, reads one request to the end of its input, checks
// it against the wire format on its own (not with the browser's code), logs what it received and
// how it was started, then does what $HOME/.lockwyn-standin/scenario.json says:
//   {"answer": "<bytes to write>", "exit": 0, "silent": false, "hang": false,
//    "closeInput": false, "hold": "<path>"}
// ("hang": wait for SIGTERM after reading; "closeInput": close the input unread, log it and wait
// for SIGTERM; "hold": after reading, wait until the file at that path exists before answering).
// Without a scenario it answers {"ready":true}.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/LockwynStandinCodes.h"

extern char** environ;

namespace {

using nlohmann::json;
namespace standin = brenlo::testing::standin;

volatile sig_atomic_t terminated = 0;

std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    return fds;
}

std::string stateFile(const char* name) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/" + standin::stateFolder + "/" + name;
}

void log(const json& entry) {
    std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    int fd = ::open(stateFile(standin::logFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Ends the way an unhandled SIGTERM would, after saying so in the log.
[[noreturn]] void endBySignal(json entry) {
    entry["event"] = "SIGTERM";
    log(entry);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTERM);
    _exit(143);
}

// Rule by rule, on the raw bytes: no trailing newline, every "/" escaped, no blank between
// tokens, non-ASCII as UTF-8 rather than "\u" escapes.
int formatFault(const std::string& raw) {
    if (!raw.empty() && raw.back() == '\n') return standin::trailingNewline;
    bool inString = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (!inString) {
            if (c == '"')
                inString = true;
            else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                return standin::notCompact;
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '/') {
            return standin::unescapedSlash;
        } else if (c == '\\' && i + 1 < raw.size()) {
            if (raw[i + 1] == 'u' && i + 5 < raw.size()) {
                std::string digits = raw.substr(i + 2, 4);
                char* end = nullptr;
                unsigned long value = std::strtoul(digits.c_str(), &end, 16);
                if (end != digits.c_str() + 4) return standin::notARequest;
                if (value >= 0x80) return standin::notCompact;
                i += 5;
            } else {
                ++i;
            }
        }
    }
    return 0;
}

// The request as Lockwyn reads it: an object with "action" (one of the eight) and "site" texts
// and only the optional fields, each of its type; a field without a value is left out, never null.
bool isRequest(const std::string& raw) {
    auto object = json::parse(raw, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return false;
    static const std::set<std::string> actions = {"check", "fill",   "signIn",   "code",
                                                  "save",  "update", "liveKeys", "liveSession"};
    static const std::set<std::string> texts = {"site", "account", "username", "password", "offer", "timing"};
    static const std::set<std::string> flags = {"deviceKeys", "control", "fast", "priority"};
    if (!object.contains("action") || !object.contains("site")) return false;
    for (const auto& [key, value] : object.items()) {
        if (key == "action") {
            if (!value.is_string() || !actions.count(value.get<std::string>())) return false;
        } else if (texts.count(key)) {
            if (!value.is_string()) return false;
        } else if (flags.count(key)) {
            if (!value.is_boolean()) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything of ours is opened: what the browser let through.
    std::vector<int> descriptors = openDescriptors();
    // Standard output carries the answer, so nothing else may go there.
    g_log_writer_default_set_use_stderr(TRUE);

    // SIGTERM is only taken while waiting (ppoll), so it is never lost between a check and a wait.
    sigset_t term, none;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigemptyset(&none);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    struct sigaction action {};
    action.sa_handler = [](int) { terminated = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    json entry = {{"pid", getpid()}, {"descriptors", descriptors}};
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    entry["exe"] = std::string(exe, length > 0 ? static_cast<size_t>(length) : 0);
    std::vector<std::string> arguments(argv + 1, argv + argc), environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    entry["arguments"] = arguments;
    entry["environment"] = environment;

    json scenario = json::object();
    {
        std::ifstream file(stateFile(standin::scenarioFile));
        if (file) scenario = json::parse(file, nullptr, false);
        if (!scenario.is_object()) scenario = json::object();
    }
    if (scenario.value("closeInput", false)) {
        ::close(0);
        entry["event"] = "closedInput";
        log(entry);
        while (!terminated) ppoll(nullptr, 0, nullptr, &none);
        endBySignal(json{{"pid", getpid()}});
    }

    std::string received;
    for (;;) {
        pollfd input{0, POLLIN, 0};
        int ready = ppoll(&input, 1, nullptr, &none);
        if (terminated) {
            entry["received"] = received;
            endBySignal(entry);
        }
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return standin::unreadableInput;
        char buffer[65536];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return standin::unreadableInput;
        if (n == 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    entry["received"] = received;
    entry["event"] = "request";
    log(entry);

    if (arguments != std::vector<std::string>{"--brenlo-request-v1"}) return standin::wrongArguments;
    if (int fault = formatFault(received)) return fault;
    if (!isRequest(received)) return standin::notARequest;

    std::string hold = scenario.value("hold", std::string());
    while (!hold.empty() && ::access(hold.c_str(), F_OK) != 0) {
        // The test lets it go by making the file; a stand-in may look every few milliseconds.
        timespec step{0, 5 * 1000 * 1000};
        ppoll(nullptr, 0, &step, &none);
        if (terminated) endBySignal(json{{"pid", getpid()}});
    }
    if (scenario.value("hang", false)) {
        while (!terminated) ppoll(nullptr, 0, nullptr, &none);
        json ended = {{"pid", getpid()}};
        endBySignal(ended);
    }
    if (!scenario.value("silent", false)) {
        std::string answer = scenario.value("answer", std::string(R"({"ready":true})"));
        for (size_t done = 0; done < answer.size();) {
            ssize_t n = write(1, answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    return scenario.value("exit", 0);
}
