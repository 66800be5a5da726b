/*
 * Packs an app directory into a ZIP held in memory and reads single files back out of such a ZIP.
 * pack lists the tree, sorts it and hands each path to addEntry, which describes the entry to
 * libarchive; the bytes arrive in a string through the append callback. Library failures are
 * turned into exceptions by check when writing, whereas read answers failures with an empty
 * result. The wrappers below free the library's objects on every way out.
 */
#include "brenlo-sign/AppArchive.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/signing/FileAt.h"
#include "Brenlo/platform/PlatformError.h"

namespace brenlo::appArchive {

namespace {

namespace fs = std::filesystem;

struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Returning the full length tells libarchive that the whole block was taken; a shorter count would
// make it offer the rest again.
la_ssize_t append(archive*, void* out, const void* bytes, size_t length) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), length);
    return la_ssize_t(length);
}

// libarchive's results fall below zero as they get worse, so warnings pass and only failed or
// fatal results throw.
void check(archive* a, int result) {
    if (result < ARCHIVE_WARN)
        throw std::runtime_error(std::string("Could not write the archive: ") +
                                 (archive_error_string(a) ? archive_error_string(a) : "?"));
}

// lstat describes a link itself and not its target, so a link is stored as a link even when it
// leads nowhere. The mask 07777 keeps the permission bits and drops the file type, which is set
// separately.
void addEntry(archive* a, const fs::path& source, const std::string& name) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) throw PlatformError::last("Could not look at " + source.string());
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_perm(entry.get(), st.st_mode & 07777);
    archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
    std::string content;
    if (S_ISDIR(st.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
    } else if (S_ISLNK(st.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        std::error_code error;
        fs::path target = fs::read_symlink(source, error);
        if (error) throw PlatformError(error.value(), "Could not read the link " + source.string());
        archive_entry_set_symlink(entry.get(), target.c_str());
    } else if (S_ISREG(st.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        Descriptor fd = fileAt::regular(AT_FDCWD, source.c_str(), &st);
        if (!fd) throw std::runtime_error(source.string() + " changed while it was packed");
        auto bytes = fileAt::readAll(fd.get(), std::size_t(st.st_size));
        if (!bytes) throw std::runtime_error(source.string() + " changed while it was packed");
        content = std::move(*bytes);
        // The size has to be known before the header is written, which is why the whole file is
        // read first.
        archive_entry_set_size(entry.get(), la_int64_t(content.size()));
    } else {
        throw std::runtime_error(source.string() + " is neither a file, a folder nor a link");
    }
    check(a, archive_write_header(a, entry.get()));
    // Empty files have no data to write. A short write counts as fatal, so check throws with the
    // library's own message.
    if (!content.empty() && archive_write_data(a, content.data(), content.size()) != la_ssize_t(content.size()))
        check(a, ARCHIVE_FATAL);
}

}  // namespace

std::string pack(const fs::path& app) {
    std::vector<fs::path> entries;
    std::error_code error;
    // The iterator does not enter linked directories, so a link cannot pull in a tree from
    // elsewhere. An error ends the loop and is thrown after it, so a partial list is never packed.
    for (fs::recursive_directory_iterator it(app, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().lexically_relative(app));
    if (error) throw PlatformError(error.value(), "Could not read " + app.string());
    // Directory order is not fixed, so sorting is what makes the entry order repeatable. Paths
    // compare part by part, which puts a folder before its contents.
    std::sort(entries.begin(), entries.end());

    // Declared before the writer so that it outlives it: freeing an archive that is still open can
    // call append once more.
    std::string out;
    std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
    archive* a = writer.get();
    check(a, archive_write_set_format_zip(a));
    check(a, archive_write_zip_set_compression_deflate(a));
    // No padding after the end record: the signature goes right behind it.
    check(a, archive_write_set_bytes_per_block(a, 0));
    check(a, archive_write_open2(a, &out, nullptr, append, nullptr, nullptr));
    addEntry(a, app, std::string(topFolder) + "/");
    for (const auto& relative : entries) {
        std::string name = std::string(topFolder) + "/" + relative.string();
        // ZIP marks a folder by a trailing slash. symlink_status keeps a link to a folder from
        // getting one.
        if (fs::is_directory(fs::symlink_status(app / relative))) name += "/";
        addEntry(a, app / relative, name);
    }
    // Closing writes the ZIP's central directory, so the bytes are complete only after it, and its
    // result must be checked.
    check(a, archive_write_close(a));
    return out;
}

// The first entry with exactly this name decides: if it is not a regular file, the search stops
// with no result. A header that cannot be read ends the search just like the end of the archive.
std::optional<std::string> read(std::string_view bytes, const std::string& name) {
    constexpr la_int64_t largest = 1 << 20;
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    archive* a = reader.get();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return std::nullopt;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        if (archive_entry_pathname(entry) == nullptr || name != archive_entry_pathname(entry)) continue;
        if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
        // The size may be known only after the data (a streamed entry).
        std::string out;
        char buffer[16384];
        for (la_ssize_t got; (got = archive_read_data(a, buffer, sizeof buffer)) != 0;) {
            // Checked before appending, so out never exceeds 1,048,576 bytes, whatever size the
            // entry claims.
            if (got < 0 || la_int64_t(out.size()) + got > largest) return std::nullopt;
            out.append(buffer, std::size_t(got));
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace brenlo::appArchive
