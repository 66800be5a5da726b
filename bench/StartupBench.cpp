// Cold start as a person sees it: the time from exec until a top-level window titled after a
// local page's <title> exists. Every run gets a fresh home, a fresh X display and a fresh session
// bus, and the browser under test is interleaved with the peer browser (when it is installed) on
// the same machine, so that the load of the moment weighs on both alike.
//
// Brenlo is started with BRENLO_STARTUP_MARKS set, which makes it write the points it passes to
// standard error on the same monotonic clock as this program; the table lines them up with what
// the display saw (the first window mapped, the title shown), so a slower start points at its
// phase. The peer writes no marks and is timed from the display alone.
//
//   bench_StartupBench [--runs N] [--no-peer] [--peer COMMAND] [--brenlo PATH] [--settle MS]
//   (or cmake --build build --target startup_bench)
//
// Each run starts its own Xvfb and dbus-daemon (the bare bus of the tests, so that nothing is
// activated on demand for either browser). --peer may name another build of Brenlo, which then runs
// as the peer does, without marks: that compares two builds interleaved.
//
// After the title shows, each run waits --settle milliseconds (work deferred past the first page
// runs meanwhile) and then adds up the proportional set size of the browser's whole process tree.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef BRENLO_EXECUTABLE
#define BRENLO_EXECUTABLE "brenlo"
#endif
#ifndef BRENLO_BUS_CONFIG
#define BRENLO_BUS_CONFIG ""
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* pageTitle = "Startup bench page";
constexpr int timeoutMs = 30000;

long long nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One small page on 127.0.0.1, answered from a thread of its own for as long as the bench runs.
class PageServer {
public:
    PageServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 64) != 0) {
            std::perror("page server");
            std::exit(2);
        }
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        std::string body = std::string("<!doctype html><html><head><meta charset=utf-8><title>") + pageTitle +
                           "</title></head><body><h1>Hello</h1><p>A small local page.</p></body></html>";
        while (!stopping_) {
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            std::thread([client, body] {
                char buffer[8192];
                std::string request;
                while (request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t got = read(client, buffer, sizeof buffer);
                    if (got <= 0) break;
                    request.append(buffer, static_cast<size_t>(got));
                }
                bool page = request.rfind("GET / ", 0) == 0;
                std::string answer = page ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                          : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
                std::string content = page ? body : "";
                answer +=
                    "Content-Length: " + std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
                ssize_t ignored = write(client, answer.data(), answer.size());
                (void)ignored;
                close(client);
            }).detach();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A child process in a group of its own, so that whatever it starts can be ended with it.
struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output, when asked for
    int err = -1;  // read end of its standard error, when asked for
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool pipeOut,
            bool pipeErr) {
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) std::exit(2);
    if (pipeErr && pipe2(errPipe, O_CLOEXEC) != 0) std::exit(2);
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(pipeOut ? outPipe[1] : null, 1);
        dup2(pipeErr ? errPipe[1] : null, 2);
        execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    Child child;
    child.pid = pid;
    if (pipeOut) {
        close(outPipe[1]);
        child.out = outPipe[0];
    }
    if (pipeErr) {
        close(errPipe[1]);
        child.err = errPipe[0];
    }
    return child;
}

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        found[pid] = parent;
    }
    return found;
}

std::vector<pid_t> tree(pid_t root) {
    auto all = parents();
    std::vector<pid_t> members{root};
    for (size_t i = 0; i < members.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == members[i]) members.push_back(pid);
    return members;
}

long long pssKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long long value;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(1 << 20, '\n');
    }
    return 0;
}

// Ends `pid`, everything it started and its process group: politely first, then for good.
void end(pid_t pid) {
    auto members = tree(pid);
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (pid_t member : members) kill(member, SIGKILL);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string readLine(int fd, int waitMs) {
    std::string line;
    char c;
    long long until = nowUs() + waitMs * 1000LL;
    while (nowUs() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

// A fresh X display and session bus for one run, and a fresh home.
struct Desk {
    Child display;
    Child bus;
    std::string displayName;
    std::string busAddress;
    fs::path home;

    Desk() {
        display = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                        {"PATH=/usr/bin:/bin"}, true, false);
        std::string number = readLine(display.out, 10000);
        if (number.empty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            std::exit(2);
        }
        displayName = ":" + number;
        std::vector<std::string> busArgs{"dbus-daemon", "--nofork", "--print-address=1"};
        if (std::strlen(BRENLO_BUS_CONFIG) > 0)
            busArgs.push_back(std::string("--config-file=") + BRENLO_BUS_CONFIG);
        else
            busArgs.push_back("--session");
        bus = spawn(busArgs, {"PATH=/usr/bin:/bin"}, true, false);
        busAddress = readLine(bus.out, 10000);
        if (busAddress.empty()) {
            std::fprintf(stderr, "dbus-daemon did not start\n");
            std::exit(2);
        }
        char pattern[] = "/tmp/brenlo-startup-XXXXXX";
        home = mkdtemp(pattern);
        for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(home / sub);
        fs::permissions(home / "runtime", fs::perms::owner_all);
    }
    ~Desk() {
        end(bus.pid);
        end(display.pid);
        close(display.out);
        close(bus.out);
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env{
            "DISPLAY=" + displayName,
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
            "GDK_BACKEND=x11",
            // No accessibility bus is on the bare session bus; neither browser waits for one.
            "NO_AT_BRIDGE=1",
            "GTK_A11Y=none",
        };
        for (const char* keep : {"PATH", "LANG", "LC_ALL", "USER", "LOGNAME"})
            if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
        return env;
    }
};

struct Run {
    bool ok = false;
    std::map<std::string, long long> marks;  // µs after exec
    long long pss = 0;                       // KiB, whole process tree
    size_t processes = 0;
};

std::optional<std::string> windowTitle(Display* x, Window window, Atom netName, Atom utf8) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    return std::nullopt;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

Run runOnce(const std::vector<std::string>& command, bool marks, int settleMs) {
    Desk desk;
    Run run;
    Display* x = XOpenDisplay(desk.displayName.c_str());
    if (!x) return run;
    XSetErrorHandler(ignoreXErrors);
    Window root = DefaultRootWindow(x);
    XSelectInput(x, root, SubstructureNotifyMask);
    Atom netName = XInternAtom(x, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    XSync(x, False);

    auto env = desk.environment();
    if (marks) env.push_back("BRENLO_STARTUP_MARKS=1");
    long long start = nowUs();
    Child browser = spawn(command, env, false, marks);

    std::string errText;
    long long deadline = start + timeoutMs * 1000LL;
    bool titled = false;
    while (!titled && nowUs() < deadline) {
        pollfd fds[2] = {{ConnectionNumber(x), POLLIN, 0}, {browser.err, POLLIN, 0}};
        if (XPending(x) == 0) poll(fds, marks ? 2 : 1, 50);
        if (marks && (fds[1].revents & POLLIN)) {
            char buffer[4096];
            ssize_t got = read(browser.err, buffer, sizeof buffer);
            if (got > 0) errText.append(buffer, static_cast<size_t>(got));
        }
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            long long at = nowUs() - start;
            Window window = 0;
            if (event.type == CreateNotify && !event.xcreatewindow.override_redirect) {
                window = event.xcreatewindow.window;
                XSelectInput(x, window, PropertyChangeMask);
                XSync(x, False);
            } else if (event.type == MapNotify && !event.xmap.override_redirect) {
                run.marks.try_emplace("mapped", at);
                window = event.xmap.window;
            } else if (event.type == PropertyNotify && event.xproperty.atom == netName) {
                window = event.xproperty.window;
            }
            // The title may be set before the watch on a new window is in place; read it each time.
            if (window)
                if (auto title = windowTitle(x, window, netName, utf8);
                    title && title->find(pageTitle) != std::string::npos) {
                    run.marks.try_emplace("title", at);
                    titled = true;
                }
        }
        if (waitpid(browser.pid, nullptr, WNOHANG) == browser.pid) {
            browser.pid = -1;
            break;
        }
    }
    if (titled) {
        run.ok = true;
        long long settleUntil = nowUs() + settleMs * 1000LL;
        while (nowUs() < settleUntil) {
            if (marks) {
                pollfd p{browser.err, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    char buffer[4096];
                    ssize_t got = read(browser.err, buffer, sizeof buffer);
                    if (got > 0) errText.append(buffer, static_cast<size_t>(got));
                }
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto members = tree(browser.pid);
        run.processes = members.size();
        for (pid_t member : members) run.pss += pssKiB(member);
    }
    if (browser.pid > 0) end(browser.pid);
    if (marks) {
        char buffer[4096];
        ssize_t got;
        fcntl(browser.err, F_SETFL, O_NONBLOCK);
        while ((got = read(browser.err, buffer, sizeof buffer)) > 0) errText.append(buffer, static_cast<size_t>(got));
        close(browser.err);
        std::istringstream lines(errText);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string tag, name;
            long long at;
            if (words >> tag >> name >> at && tag == "brenlo-startup") run.marks.try_emplace(name, at - start);
        }
    }
    XCloseDisplay(x);
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The phases in the order a start passes them; each row's time is measured from exec.
const std::vector<std::pair<std::string, std::string>> phases{
    {"main", "process loaded, main entered"}, {"session", "session and defaults"},
    {"startup", "application start-up"},      {"window", "first window built"},
    {"mapped", "first window mapped"},        {"web-process", "web process ready"},
    {"committed", "first load committed"},    {"title", "title shown"},
};

void report(const char* name, const std::vector<Run>& runs) {
    std::vector<Run> good;
    for (const auto& run : runs)
        if (run.ok) good.push_back(run);
    std::printf("\n%s: %zu of %zu runs showed the title\n", name, good.size(), runs.size());
    if (good.empty()) return;
    std::printf("  %-34s %9s %9s %9s %9s\n", "phase (ms after exec)", "median", "min", "max", "step");
    double previous = 0;
    for (const auto& [key, label] : phases) {
        std::vector<double> at;
        for (const auto& run : good)
            if (auto found = run.marks.find(key); found != run.marks.end()) at.push_back(found->second / 1000.0);
        if (at.empty()) continue;
        double m = median(at);
        std::printf("  %-34s %9.0f %9.0f %9.0f %9.0f\n", label.c_str(), m, *std::min_element(at.begin(), at.end()),
                    *std::max_element(at.begin(), at.end()), m - previous);
        previous = m;
    }
    std::vector<double> pss, count;
    for (const auto& run : good) {
        pss.push_back(run.pss / 1024.0);
        count.push_back(static_cast<double>(run.processes));
    }
    std::printf("  PSS of the process tree: median %.0f MiB (%.0f-%.0f), %.0f processes\n", median(pss),
                *std::min_element(pss.begin(), pss.end()), *std::max_element(pss.begin(), pss.end()), median(count));
}

double titleMedian(const std::vector<Run>& runs) {
    std::vector<double> at;
    for (const auto& run : runs)
        if (run.ok) at.push_back(run.marks.at("title") / 1000.0);
    return median(at);
}

bool onPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 11;
    int settleMs = 3000;
    bool peer = true;
    std::string brenlo = BRENLO_EXECUTABLE;
    std::string peerProgram = "epiphany-browser";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--settle" && i + 1 < argc)
            settleMs = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--no-peer")
            peer = false;
        else if (arg == "--peer" && i + 1 < argc)
            peerProgram = argv[++i];
        else if (arg == "--brenlo" && i + 1 < argc)
            brenlo = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--settle MS] [--no-peer] [--peer PROGRAM] [--brenlo PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (peer && !onPath(peerProgram)) {
        std::printf("%s is not installed: timing Brenlo alone (apt-get install epiphany-browser to compare)\n",
                    peerProgram.c_str());
        peer = false;
    }
    PageServer server;
    std::vector<std::string> ours{brenlo, server.url()};
    std::vector<std::string> theirs{peerProgram, "--private-instance", server.url()};
    std::printf("load before: %s\n", load().c_str());

    // One start of each first, unrecorded, so that both find their files in the page cache.
    runOnce(ours, true, 0);
    if (peer) runOnce(theirs, false, 0);

    std::vector<Run> brenloRuns, peerRuns;
    for (int i = 0; i < runs; ++i) {
        // Alternate who goes first, so neither always follows the other's teardown.
        auto one = [&] { brenloRuns.push_back(runOnce(ours, true, settleMs)); };
        auto other = [&] { peerRuns.push_back(runOnce(theirs, false, settleMs)); };
        if (i % 2 == 0 || !peer) {
            one();
            if (peer) other();
        } else {
            other();
            one();
        }
        std::printf("run %2d: brenlo %s", i + 1,
                    brenloRuns.back().ok ? (std::to_string(brenloRuns.back().marks["title"] / 1000) + " ms").c_str()
                                         : "no title");
        if (peer)
            std::printf(", %s %s", peerProgram.c_str(),
                        peerRuns.back().ok ? (std::to_string(peerRuns.back().marks["title"] / 1000) + " ms").c_str()
                                           : "no title");
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", load().c_str());
    report("brenlo", brenloRuns);
    if (peer) {
        report(peerProgram.c_str(), peerRuns);
        double ours = titleMedian(brenloRuns), theirs = titleMedian(peerRuns);
        if (theirs > 0) std::printf("\nbrenlo / %s, median time to title: %.2f\n", peerProgram.c_str(), ours / theirs);
    }
    return 0;
}
