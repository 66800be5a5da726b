#include "Brenlo/platform/Defaults.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/platform/JsonFields.h"
#include "Brenlo/platform/Paths.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

std::string dateSuffix() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// Moves a damaged file aside under a name no earlier damaged file has; false when it stays.
bool setAside(const std::filesystem::path& file) {
    std::string base = file.string() + ".damaged-" + dateSuffix();
    std::filesystem::path target = base;
    std::error_code ec;
    for (int n = 2;; ++n) {
        auto type = std::filesystem::symlink_status(target, ec).type();
        if (ec || type == std::filesystem::file_type::not_found) break;
        target = base + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, target, ec);
    return !ec;
}

struct Contents {
    enum class State { missing, read, unreadable, oversized } state = State::missing;
    std::string text;
};

// Reads the whole file without ever waiting: a pipe or a device in its place is refused at
// once rather than read (a pipe with no writer would block the start for good), and a file over
// the bound is measured, never read. Sparse files and files still growing are read no further
// than the bound either.
Contents readContents(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Nothing there yet (or no folder for it): nothing can be lost by writing.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return {Contents::State::unreadable, {}};
    }
    Contents contents{Contents::State::read, {}};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        contents.state = Contents::State::unreadable;
    } else if (static_cast<std::uintmax_t>(st.st_size) > Defaults::largestFile) {
        contents.state = Contents::State::oversized;
    } else {
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0 && contents.text.size() + static_cast<std::size_t>(n) > Defaults::largestFile) {
                // Grown past the bound since it was measured.
                contents = {Contents::State::oversized, {}};
                break;
            }
            if (n > 0) {
                contents.text.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                contents = {Contents::State::unreadable, {}};
                break;
            }
        }
    }
    ::close(fd);
    return contents;
}

static_assert(Defaults::largestFile <= BoundedJSON::sizeLimit, "the parser takes every file the store reads");

// The reference date of stored dates, 2001-01-01 00:00:00 UTC, in Unix time.
constexpr std::chrono::sys_seconds dateEpoch{std::chrono::seconds(978307200)};
// About 158 years either way: beyond any date the browser stores, and inside what a time point of
// nanoseconds holds.
constexpr double largestDateSeconds = 5e9;

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

Defaults& Defaults::standard() {
    static Defaults store(paths::config() / "defaults.json");
    return store;
}

void Defaults::load() {
    values_ = nlohmann::json::object();
    Contents contents = readContents(file_);
    keepFile_ = contents.state == Contents::State::unreadable;
    if (contents.state == Contents::State::oversized ||
        (contents.state == Contents::State::read && !contents.text.empty())) {
        auto parsed = contents.state == Contents::State::read
                          ? BoundedJSON::parseOrDiscard(contents.text, largestFile)
                          : nlohmann::json(nlohmann::json::value_t::discarded);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
        } else if (!setAside(file_)) {
            // A damaged file that cannot be moved is still the only copy of what it held.
            keepFile_ = true;
        }
    }
    if (keepFile_) saveFailing = true;
}

void Defaults::reload() { load(); }

bool Defaults::contains(const std::string& key) const { return values_.contains(key); }

std::optional<nlohmann::json> Defaults::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<bool> Defaults::boolean(const std::string& key) const { return JsonFields::lenient<bool>(values_, key); }

std::optional<std::int64_t> Defaults::integer(const std::string& key) const {
    return JsonFields::lenient<std::int64_t>(values_, key);
}

std::optional<double> Defaults::number(const std::string& key) const {
    return JsonFields::lenient<double>(values_, key);
}

std::optional<std::string> Defaults::string(const std::string& key) const {
    return JsonFields::lenient<std::string>(values_, key);
}

std::optional<std::chrono::system_clock::time_point> Defaults::date(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_object() || it->size() != 1) return std::nullopt;
    auto seconds = JsonFields::lenient<double>(*it, dateTag);
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > largestDateSeconds) return std::nullopt;
    return dateEpoch +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*seconds));
}

bool Defaults::setDate(const std::string& key, std::chrono::system_clock::time_point date) {
    return set(key, nlohmann::json::object({{dateTag, std::chrono::duration<double>(date - dateEpoch).count()}}));
}

bool Defaults::set(const std::string& key, nlohmann::json value) {
    values_[key] = std::move(value);
    bool ok = write();
    changed_.emit(key);
    return ok;
}

bool Defaults::remove(const std::string& key) {
    if (values_.erase(key) == 0) return true;
    bool ok = write();
    changed_.emit(key);
    return ok;
}

bool Defaults::write() {
    bool ok = !keepFile_ && save();
    saveFailing = !ok;
    return ok;
}

bool Defaults::save() {
    std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    if (text.size() > largestFile) return false;
    if (!paths::ensureDirectory(file_.parent_path())) return false;
    // A temporary name of our own per write, so that two processes never share one.
    std::string temp = file_.string() + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeAll(fd, text) && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(temp.c_str(), file_.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace brenlo
