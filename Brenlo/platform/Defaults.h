#pragma once

// The user defaults: typed values under fixed keys in one JSON file
// ($XDG_CONFIG_HOME/brenlo/defaults.json).
//
// Every change is written at once and atomically (a temporary file beside the real one, flushed
// to disk, then renamed over it), so a reader never sees half a file, even from another process.
// A file whose content is damaged (not a JSON object, or nested too deep to be a record of ours)
// is moved aside as "defaults.json.damaged-<date>" and the store starts empty; so is, unread, a
// file larger than `largestFile`, which no record of ours reaches: reading it would cost the start
// its time and memory, every time, and one large enough would end the process before it was ever
// moved. A file that is
// there but cannot be read (no permission, a directory or a pipe in its place) is never replaced:
// the store starts empty and keeps changes in memory only. Either way, and whenever a write
// fails, `saveFailing` turns true so that the user can be told.
// Records that hold a structure are stored as their JSON value (an object or an array). A date is
// an object holding only its seconds since 2001-01-01 00:00:00 UTC under `dateTag`, so that it is
// told from a bare number or a text under the same key.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include "Brenlo/platform/Observable.h"

namespace brenlo {

class Defaults {
public:
    static constexpr const char* dateTag = "$date";
    // 16 MiB: the options, 500 history visits and thousands of bookmarks with their site icons
    // take a small part of it. A write that would pass it is refused, so that the next start
    // never sets aside a file of our own.
    static constexpr std::uintmax_t largestFile = std::uintmax_t(16) << 20;

    // A store on `file`, read at once; the file and its folder are created on the first write.
    explicit Defaults(std::filesystem::path file);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The process's store on the standard file, created on first use.
    static Defaults& standard();

    const std::filesystem::path& file() const { return file_; }

    bool contains(const std::string& key) const;
    // The stored value, whatever its type.
    std::optional<nlohmann::json> value(const std::string& key) const;
    // The stored value when it has the asked type; none when missing or of another type.
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::chrono::system_clock::time_point> date(const std::string& key) const;

    // Stores `value` under `key` and writes the file. Throws nothing: a failed or refused write
    // keeps the value in memory and reports false.
    bool set(const std::string& key, nlohmann::json value);
    bool setDate(const std::string& key, std::chrono::system_clock::time_point date);
    bool remove(const std::string& key);

    // Reads the file again, as another process may have written it.
    void reload();

    // Emitted with the key after every change through this store.
    sigc::signal<void(const std::string&)>& signalChanged() { return changed_; }

    // True while changes cannot reach the file: the last write failed, or the file could not be
    // read and is kept as it is. A later successful write turns it false again.
    Observable<bool> saveFailing{false};

private:
    void load();
    // Writes the file unless it must be kept, and keeps saveFailing up to date.
    bool write();
    bool save();

    std::filesystem::path file_;
    // The file exists but could not be read: writing would replace what it holds.
    bool keepFile_ = false;
    nlohmann::json values_ = nlohmann::json::object();
    sigc::signal<void(const std::string&)> changed_;
};

}  // namespace brenlo
