/*
 * Turns a caught exception into a warning in the log, rethrowing it inside a try block to learn
 * its type and text.
 */
#include "Brenlo/platform/Guarded.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <glib.h>

namespace brenlo {

namespace {

std::string readable(const std::type_info* type) {
    if (!type) return "unknown exception";
    int status = 0;
    // The demangled name is a malloc'ed buffer, so `std::free` must release it. If demangling
    // fails, the raw type name is used.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? demangled.get() : type->name();
}

}  // namespace

std::string describeException(std::exception_ptr error) {
    if (!error) return "no exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // `typeid` on the reference gives the thrown type, such as std::runtime_error, not the
        // base class.
        return readable(&typeid(e)) + ": " + e.what();
    } catch (...) {
        // A thrown 42 ends here and reads "int".
        return readable(abi::__cxa_current_exception_type());
    }
}

void logException(const char* where, std::exception_ptr error) noexcept {
    try {
        g_warning("%s: %s", where, describeException(error).c_str());
    } catch (...) {
        // Out of memory while describing it: say at least where.
        g_warning("%s: an exception was thrown", where);
    }
}

}  // namespace brenlo
