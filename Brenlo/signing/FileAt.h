#pragma once

// File access relative to an open directory, never following a symbolic link, for code that
// must look at exactly the tree it was handed (signature checks, app directories).

#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "agentwire/Descriptor.h"

namespace brenlo::fileAt {

// The directory `name` inside `parent` (AT_FDCWD for a path), opened without following a link
// in its last part; an empty descriptor when it is no directory or a link (errno tells which).
Descriptor directory(int parent, const char* name);

// The regular file `name` inside `parent`, opened read-only without following a link and
// without blocking on a FIFO. When `expected` is given, the opened file must be that one (same
// device and inode): a swap between looking and opening gives an empty descriptor. Also empty
// when it is no regular file or a link. Throws PlatformError for every other failure to open.
Descriptor regular(int parent, const char* name, const struct stat* expected = nullptr);

// Everything `fd` holds from its start, when that is at most `limit` bytes; none when it is
// longer. Throws PlatformError when a read fails.
std::optional<std::string> readAll(int fd, size_t limit);

// Writes `bytes` to the new file `name` inside `parent` with `mode` and flushes it to the disk.
// An existing file or link there is never opened or replaced: that fails with EEXIST. Throws
// PlatformError; a file it created is removed again when writing it fails.
void createFile(int parent, const char* name, std::string_view bytes, mode_t mode);

}  // namespace brenlo::fileAt
