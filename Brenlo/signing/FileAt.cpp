/*
 * Opens, reads and creates files by name inside a directory that is already open, and refuses a
 * symbolic link as the last part of the name. What was opened is judged through its descriptor,
 * not by a second look at the name, which could by then lead elsewhere.
 */
#include "Brenlo/signing/FileAt.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "Brenlo/platform/PlatformError.h"

namespace brenlo::fileAt {

Descriptor directory(int parent, const char* name) {
    return Descriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Descriptor regular(int parent, const char* name, const struct stat* expected) {
    // O_NONBLOCK lets the open return at once on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one; the type check then turns both away.
    Descriptor fd(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // A link where a file was expected is a wrong tree, not a failure to read it.
        if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR || errno == ENXIO) return Descriptor();
        throw PlatformError::last(std::string("Could not open ") + name);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw PlatformError::last(std::string("Could not look at ") + name);
    if (!S_ISREG(st.st_mode)) return Descriptor();
    if (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) return Descriptor();
    return fd;
}

std::optional<std::string> readAll(int fd, size_t limit) {
    std::string bytes;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PlatformError::last("Could not read a file");
        if (n == 0) return bytes;
        // Checked before appending, so the text never exceeds `limit`: with a limit of 64, 64
        // bytes pass and a 65th gives none.
        if (bytes.size() + static_cast<size_t>(n) > limit) return std::nullopt;
        bytes.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

void createFile(int parent, const char* name, std::string_view bytes, mode_t mode) {
    Descriptor fd(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) throw PlatformError::last(std::string("Could not create ") + name);
    std::string_view rest = bytes;
    int error = 0;
    while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (!error && ::fsync(fd.get()) != 0) error = errno;
    // close can report a late write error, so its result counts; `release` keeps the descriptor
    // from being closed twice.
    if (!error && ::close(fd.release()) != 0) error = errno;
    if (!error) return;
    // O_EXCL made sure that this call created the file, so no earlier one is removed.
    fd.reset();
    ::unlinkat(parent, name, 0);
    throw PlatformError(error, std::string("Could not write ") + name);
}

}  // namespace brenlo::fileAt
