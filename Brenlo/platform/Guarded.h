#pragma once

// The edge between C and C++: GTK, WebKit, GLib and GStreamer call back into the browser from C
// frames, and an exception must never unwind through those. Every C callback runs its body
// through `guarded`, which catches whatever it throws, logs it as the programming fault it is
// (with g_warning: where, the exception's type and its text) and gives the C caller a safe
// answer instead:
//
//     static gboolean onDecidePolicy(..., gpointer data) {
//         return guarded("decide-policy", TRUE, [&] { ...; return TRUE; });
//     }
//     g_signal_connect_swapped(manager, "notify::dark",
//                              G_CALLBACK(+[](View* self) { guarded("notify::dark", [&] { self->follow(); }); }),
//                              this);

#include <exception>
#include <string>
#include <utility>

namespace brenlo {

// "type: what()" of `error`; for exceptions not derived from std::exception, the type alone.
std::string describeException(std::exception_ptr error);

// Logs `error` with g_warning as "<where>: <type>: <what>". Never throws.
void logException(const char* where, std::exception_ptr error) noexcept;

// Runs `fn`; when it throws, logs the exception and ends quietly.
template <typename Fn>
void guarded(const char* where, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        logException(where, std::current_exception());
    }
}

// Runs `fn` and gives its result; when it throws, logs the exception and gives `fallback`.
template <typename R, typename Fn>
R guarded(const char* where, R fallback, Fn&& fn) noexcept {
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        logException(where, std::current_exception());
        return fallback;
    }
}

}  // namespace brenlo
