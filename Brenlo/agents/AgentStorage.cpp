#include "Brenlo/agents/AgentStorage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>

#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/platform/Paths.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"
#include "BuildConfig.h"

namespace brenlo {

namespace {

// Attempt n waits this long after the previous one ended, on the shared clock.
constexpr std::array<unsigned, 5> attemptDelaysMs{50, 150, 300, 500, 900};

// The whole text as a signed 32-bit decimal: an optional sign, then digits only.
std::optional<long> parsePid(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (text[0] == '-') value = -value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<long>(value);
}

}  // namespace

AgentStorage::AgentStorage(Defaults& defaults)
    : defaults_(defaults), markers_(paths::data() / "CacheSessions" / build::appID) {
    useCache_ = defaults_.boolean(useCacheKey).value_or(true);
}

AgentStorage::~AgentStorage() {
    // Cancelled removals end without touching the store.
    removals_.clear();
}

void AgentStorage::setUseCache(bool on) {
    useCache_ = on;
    defaults_.set(useCacheKey, on);
}

std::vector<std::filesystem::path> AgentStorage::storeFolders(const std::string& id) {
    return {paths::data() / "AgentData" / id, paths::cache() / "AgentData" / id};
}

struct AgentStorage::MarkerLock {
    explicit MarkerLock(int descriptor) : fd(descriptor) {}
    ~MarkerLock() { ::close(fd); }
    MarkerLock(const MarkerLock&) = delete;
    MarkerLock& operator=(const MarkerLock&) = delete;
    const int fd;
};

struct AgentStorage::Holder {
    explicit Holder(WebKitNetworkSession* session) { g_weak_ref_init(&ref, session); }
    ~Holder() { g_weak_ref_clear(&ref); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool alive() {
        GObject* object = static_cast<GObject*>(g_weak_ref_get(&ref));
        if (object) g_object_unref(object);
        return object != nullptr;
    }
    GWeakRef ref;
};

// The marker is locked before the pid goes in and stays locked until it is deleted: a later
// process that reuses our pid holds no lock on it, so the next launch can tell the marker is
// stale.
bool AgentStorage::writeMarker(const std::string& id) {
    if (!paths::ensureDirectory(markers_)) return false;
    auto path = markers_ / id;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    auto lock = std::make_shared<MarkerLock>(fd);
    std::string pid = std::to_string(::getpid());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        ::unlink(path.c_str());
        return false;
    }
    locks_[id] = std::move(lock);
    return true;
}

GObjectPtr<WebKitNetworkSession> AgentStorage::acquire() {
    if (store_) return store_;
    if (useCache_.get()) {
        std::string id = newUUID();
        if (writeMarker(id)) {
            currentID_ = id;
            auto folders = storeFolders(id);
            store_ = WebsiteDataStore::persistent(folders[0], folders[1]);
        } else {
            warning = std::string(memoryOnlyWarning);
            store_ = WebsiteDataStore::ephemeral();
        }
    } else {
        store_ = WebsiteDataStore::ephemeral();
    }
    active = true;
    return store_;
}

void AgentStorage::reset() {
    if (store_ && currentID_)
        webkit_website_data_manager_clear(webkit_network_session_get_website_data_manager(store_.get()),
                                          WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    if (store_ && currentID_) holders_[*currentID_] = std::make_shared<Holder>(store_.get());
    store_.reset();
    active = false;
    if (auto id = std::exchange(currentID_, std::nullopt)) remove(*id);
}

void AgentStorage::remove(const std::string& id) {
    if (removals_.count(id)) return;
    // The task's first step is a wait, so it is listed before it can end and unlist itself.
    removals_[id] = removal(id);
}

bool AgentStorage::removeFolders(const std::vector<std::filesystem::path>& folders,
                                 const std::filesystem::path& marker) {
    std::error_code error;
    for (const auto& folder : folders) {
        std::filesystem::remove_all(folder, error);
        if (error) return false;
    }
    std::filesystem::remove(marker, error);
    return !error;
}

// Only the store's end cancels a removal: a cancelled one ends at once, touching nothing of it.
Task<void> AgentStorage::removal(std::string id) {
    auto folders = storeFolders(id);
    auto marker = markers_ / id;
    auto held = holders_.count(id) ? holders_[id] : nullptr;
    for (size_t attempt = 0; attempt < attemptDelaysMs.size(); ++attempt) {
        auto wait = sleepOn(attemptDelaysMs[attempt] / 1000.0);
        co_await wait;
        bool removed = false;
        // Folders removed under a live session would be written again by its network process.
        if (held && held->alive()) {
            if (attempt + 1 == attemptDelaysMs.size()) warning = std::string(removalFailedWarning);
            continue;
        }
        auto work = onWorker([folders, marker] { return removeFolders(folders, marker); });
        removed = co_await work;
        if (removed) break;
        if (attempt + 1 == attemptDelaysMs.size()) warning = std::string(removalFailedWarning);
    }
    holders_.erase(id);
    locks_.erase(id);
    // Last: it lets go of this very task.
    removals_.erase(id);
}

void AgentStorage::recover() {
    std::error_code error;
    std::filesystem::directory_iterator entries(markers_, error);
    if (error) return;
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (!isUUID(name)) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        if (!file) continue;
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto pid = parsePid(content);
        if (!pid || *pid < 1) continue;
        if (*pid == ::getpid() || removals_.count(name)) continue;
        if (::kill(static_cast<pid_t>(*pid), 0) == 0) {
            // The pid may belong to a process that reused it: only the marker's lock tells
            // whether its owner still runs. The lock is held until the removal has ended.
            int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            auto lock = std::make_shared<MarkerLock>(fd);
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
            locks_[name] = std::move(lock);
        } else if (errno != ESRCH) {
            continue;
        }
        remove(name);
    }
}

Task<void> AgentStorage::finish() {
    std::vector<Task<void>> snapshot;
    for (const auto& [id, removal] : removals_) snapshot.push_back(removal.task());
    // Polled rather than awaited: awaiting a removal would hand a cancellation of this wait on
    // to the removal itself, which must run to its end whatever its waiters do.
    for (const auto& task : snapshot)
        while (!task.done()) co_await sleepFor(20);
}

}  // namespace brenlo
