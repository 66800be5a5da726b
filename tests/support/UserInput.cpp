/*
 * Sends synthetic key and pointer events through the XTest extension, on an X connection separate
 * from GTK's, optionally to an Xvfb child started here first. usePrivateDisplay has to run before
 * anything reaches display(), because that connection is opened once from DISPLAY and its result,
 * failure included, is kept. Keys, accelerators and clicks queue their events and end with XSync,
 * so the server has processed them on return, while GTK sees them only when its main loop next
 * runs.
 */
#include "tests/support/UserInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace brenlo::testing {

namespace {

// One connection of our own for the whole test process; GTK keeps its own.
Display* display() {
    static Display* d = [] {
        Display* opened = XOpenDisplay(nullptr);
        int event, error, major, minor;
        // A server without XTest counts as no display at all, so callers need just one null check.
        if (opened && !XTestQueryExtension(opened, &event, &error, &major, &minor)) {
            XCloseDisplay(opened);
            opened = nullptr;
        }
        return opened;
    }();
    return d;
}

bool send(KeySym keysym) {
    Display* d = display();
    if (!d) return false;
    KeyCode code = XKeysymToKeycode(d, keysym);
    // Zero means that no key of the current layout gives this keysym, so nothing has been sent
    // yet.
    if (code == 0) return false;
    // The second level of a key (Shift) holds the upper-case letters and most punctuation.
    bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != keysym && XkbKeycodeToKeysym(d, code, 0, 1) == keysym;
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // For "A" the order is Shift down, a down, a up, Shift up; "a" is on the first level and goes
    // out bare.
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    return true;
}

pid_t server = 0;

void stopServer() {
    if (server <= 0) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    server = 0;
}

}  // namespace

bool usePrivateDisplay() {
    if (server > 0) return true;
    int out[2];
    if (pipe(out) != 0) return false;
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The server must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that ends after prctl. One that ended earlier has
        // already been replaced, and no signal would come.
        if (getppid() != parent) _exit(1);
        close(out[0]);
        std::string fd = std::to_string(out[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy closed, the read below meets end of file if Xvfb exits without a number; left
    // open, it would wait forever.
    close(out[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') number += c;
    close(out[0]);
    if (number.empty()) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return false;
    }
    server = child;
    std::atexit(stopServer);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

bool userInputAvailable() { return display() != nullptr && GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

bool pressKey(unsigned keysym) { return send(keysym); }

bool pressAccelerator(const std::string& accelerator) {
    Display* d = display();
    guint key = 0;
    GdkModifierType modifiers{};
    if (!d || !gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers)) return false;
    std::vector<KeyCode> held;
    for (auto [mask, keysym] : {std::pair{GDK_CONTROL_MASK, XK_Control_L}, std::pair{GDK_SHIFT_MASK, XK_Shift_L},
                                std::pair{GDK_ALT_MASK, XK_Alt_L}})
        if (modifiers & mask) held.push_back(XKeysymToKeycode(d, keysym));
    KeyCode code = XKeysymToKeycode(d, key);
    if (code == 0) return false;
    for (KeyCode modifier : held) XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    // Released in reverse: "<Control><Shift>t" presses Control, Shift, t and lets go of t, Shift,
    // Control.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
}

bool typeText(const std::string& text) {
    // Unsigned, so bytes of UTF-8 sequences compare above 0x7e and are refused. Characters before
    // a refused one have already been typed.
    for (unsigned char c : text) {
        // Printable ASCII keysyms equal their character codes.
        if (c < 0x20 || c > 0x7e || !send(c)) return false;
    }
    return true;
}

bool click(Gtk::Widget& widget, double x, double y) {
    Display* d = display();
    auto* native = widget.get_native();
    if (!d || !native) return false;
    GdkSurface* surface = gtk_native_get_surface(native->gobj());
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
    if (!gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native->gobj()), &in, &out)) return false;
    double dx = 0, dy = 0;
    // The widget tree can start at an offset inside its surface, for example past a window shadow:
    // (10, 5) with an offset of (14, 12) is (24, 17) on the surface.
    gtk_native_get_surface_transform(native->gobj(), &dx, &dy);
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(d, gdk_x11_surface_get_xid(surface), DefaultRootWindow(d), static_cast<int>(out.x + dx),
                          static_cast<int>(out.y + dy), &rootX, &rootY, &child);
    XTestFakeMotionEvent(d, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return true;
}

}  // namespace brenlo::testing
