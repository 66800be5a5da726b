#include "Brenlo/updates/ReleaseArchive.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/updates/StoreUpdate.h"
#include "agentwire/Descriptor.h"

namespace brenlo {

namespace {

// Every bit an unpacked mode may keep: the permissions, without group and other write.
constexpr mode_t keptModeBits = 0755;

[[noreturn]] void refuse() { throw StoreUpdate::Failure(StoreUpdate::Failure::install); }

// The parts of `path` when it is a plain relative path ("a/b", "a/b/"); none of them empty, "."
// or "..". Empty for anything else.
std::vector<std::string> plainParts(std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string> parts;
    if (path.empty() || path.starts_with('/')) return {};
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return {};
        parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Whether a link at `parts` with the relative `target` stays inside the top folder. Only
// leading ".." parts are allowed, and no more of them than the link's folder lies below the
// top: the link's own folder is a real one (nothing is unpacked through a link), so those steps
// up are exactly what they read as, and everything after them only goes down.
bool staysInside(const std::vector<std::string>& parts, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    size_t up = 0;
    bool down = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (down) return false;
            ++up;
        } else if (!part.empty() && part != ".") {
            down = true;
        }
        start = end + 1;
    }
    // parts = top, …, the link itself: its folder lies parts.size() - 2 steps below the top.
    return up + 2 <= parts.size();
}

struct ReadArchive {
    archive* handle = archive_read_new();
    ~ReadArchive() { archive_read_free(handle); }
};
struct DiskWriter {
    archive* handle = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(handle); }
};

// Goes back to the working folder it was made in.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& into) : back_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        if (!back_ || ::chdir(into.c_str()) != 0) refuse();
    }
    ~WorkingFolder() {
        if (::fchdir(back_.get()) != 0) {
            // Nothing is resolved from the working folder after unpacking.
        }
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    Descriptor back_;
};

}  // namespace

void ReleaseArchive::unpack(std::string_view bytes, const std::filesystem::path& folder, std::string_view top,
                            const Caps& caps) {
    ReadArchive reader;
    DiskWriter writer;
    if (!reader.handle || !writer.handle) refuse();
    archive_read_support_format_zip(reader.handle);
    if (archive_read_open_memory(reader.handle, bytes.data(), bytes.size()) != ARCHIVE_OK) refuse();
    archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                      ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM);
    // libarchive resolves every path from the working folder; only relative paths let its refusal
    // of absolute ones hold. Only the worker process unpacks, on its one thread that uses paths.
    WorkingFolder inside(folder);

    std::set<std::string> seen;
    std::uint64_t written = 0;
    size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int read = archive_read_next_header(reader.handle, &entry);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) refuse();
        if (++entries > caps.entries) refuse();
        const char* name = archive_entry_pathname(entry);
        auto parts = plainParts(name ? name : "");
        if (parts.empty() || parts.front() != top) refuse();
        std::string joined;
        for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
        if (!seen.insert(joined).second) refuse();
        if (archive_entry_hardlink(entry)) refuse();
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !staysInside(parts, target)) refuse();
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            refuse();
        }
        archive_entry_set_pathname(entry, joined.c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & keptModeBits);
        if (type == AE_IFREG && archive_entry_size_is_set(entry) &&
            std::uint64_t(archive_entry_size(entry)) > caps.bytes - written)
            refuse();
        if (archive_write_header(writer.handle, entry) != ARCHIVE_OK) refuse();
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                int data = archive_read_data_block(reader.handle, &block, &size, &offset);
                if (data == ARCHIVE_EOF) break;
                if (data != ARCHIVE_OK) refuse();
                if (size > caps.bytes - written) refuse();
                written += size;
                if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) refuse();
            }
        }
        if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) refuse();
    }
    // Folders get their modes only now.
    if (archive_write_close(writer.handle) != ARCHIVE_OK) refuse();
}

}  // namespace brenlo
