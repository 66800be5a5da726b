#pragma once

// A failure of the operating system (starting a process, a pipe, a read or a write), kept apart
// from BrenloError: its text names the system's reason, not a sentence written for the user, and
// callers that must tell the two apart catch it by type.

#include <cerrno>
#include <string>
#include <system_error>

namespace brenlo {

struct PlatformError : std::system_error {
    // `context` says what was being done ("Could not start Lockwyn"); the system's reason for
    // `code` (an errno value) follows it.
    PlatformError(int code, const std::string& context) : std::system_error(code, std::generic_category(), context) {}

    // The failure of the call that just set errno.
    static PlatformError last(const std::string& context) { return PlatformError(errno, context); }
};

}  // namespace brenlo
