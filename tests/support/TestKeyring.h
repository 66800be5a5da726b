#pragma once

// A real Secret Service for tests: a gnome-keyring-daemon whose keyrings live in a fresh folder,
// on a session bus of the test process's own. The first TestKeyring points the process's session
// bus at that bus (a dbus-daemon kept until the process ends), so it must come before anything
// in the process uses the session bus; with one process per test, as CTest runs them, it always
// does. The test's own D-Bus calls read and change items behind the back of the code under test,
// through the plain Secret Service interface. The daemons are children of the test process and
// end with it.

#include <map>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::testing {

class TestKeyring {
public:
    // A keyring folder of its own; no Secret Service runs yet.
    TestKeyring();
    ~TestKeyring();
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    // Starts gnome-keyring-daemon with `password` on its standard input: it unlocks the login
    // keyring with it, or creates the keyring with it when there is none yet. A wrong password
    // for an existing keyring leaves it locked. Returns once the service answers on the bus.
    void start(const std::string& password);
    // Ends the daemon; its keyrings stay on disk for the next start.
    void stop();

    // The items whose attributes include `attributes`: unlocked ones, then locked ones.
    struct Items {
        std::vector<std::string> unlocked, locked;
    };
    Items search(const std::map<std::string, std::string>& attributes) const;
    std::string label(const std::string& item) const;
    void setLabel(const std::string& item, const std::string& label) const;
    std::map<std::string, std::string> attributes(const std::string& item) const;
    // The item's secret as stored, byte for byte.
    std::string secret(const std::string& item) const;
    void setSecret(const std::string& item, const std::string& bytes) const;

private:
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) const;
    bool serviceAnswers() const;
    std::string openSession() const;

    std::string folder_;
    GObjectPtr<GSubprocess> keyring_;
    GObjectPtr<GDBusConnection> connection_;
};

}  // namespace brenlo::testing
