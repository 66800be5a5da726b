#pragma once

// Some refusals do not hold for root (a folder without write permission), and CI runs as root.
// A test of one asks `runsHere()` first: run as root, it runs the same test again in a process of
// its own as an unprivileged user (uid and gid 65534, through setpriv), which then does the
// checks in a fresh test home; run as anyone else, the test does them itself.

namespace brenlo::testing {

class Unprivileged {
public:
    static constexpr unsigned user = 65534;

    // True when the calling test should go on with its checks here. False after the run as the
    // unprivileged user, whose failure fails the calling test.
    static bool runsHere();
};

}  // namespace brenlo::testing
