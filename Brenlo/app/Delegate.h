#pragma once

// The application's lifecycle decisions: launch work, becoming active, and the quit sequence,
// which drains agent recordings and agent website data before the process ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Brenlo/platform/Task.h"
#include "Brenlo/updates/StoreInstaller.h"

namespace brenlo {

class BrowserSession;

class Delegate {
public:
    enum class TerminateReply { terminateCancel, terminateNow };

    static constexpr const char* updateFailedFlag = StoreInstaller::updateFailedFlag;
    static constexpr const char* updateFailedNotice =
        "The update could not launch. Your previous version was restored.";
    static constexpr const char* settingsNotSavedNotice =
        "Brenlo cannot save its settings file. Changes to settings, bookmarks and history last until you quit.";
    // A drain step that never ends must not leave the browser unquittable; writing a recording
    // and removing agent data take seconds, so this leaves them ample time.
    static constexpr unsigned drainLimitMs = 30000;

    // `terminate` asks the application to quit again once the drain has finished.
    Delegate(BrowserSession& session, std::function<void()> terminate, unsigned drainLimit = drainLimitMs);
    ~Delegate();
    Delegate(const Delegate&) = delete;
    Delegate& operator=(const Delegate&) = delete;

    // A quit request was turned into the drain; further requests are refused.
    bool preparingToQuit() const { return preparingToQuit_; }
    // The drain finished; the next quit request is allowed.
    bool readyToQuit() const { return readyToQuit_; }

    // `arguments` is the whole command line, the program path first.
    void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    void applicationDidBecomeActive();
    TerminateReply applicationShouldTerminate();

private:
    // Shows `notice` in the active window, or in the first window that attaches when there is
    // none yet.
    void notify(std::string notice);
    // Tells the user each time the defaults stop reaching their file.
    void watchSaving();
    // Shows `notice` at the next turn of the main loop; with `whileSaveFails`, only if saving still fails.
    Task<void> noticeNextTurn(std::string notice, bool whileSaveFails);
    Task<void> drain();
    Task<void> limit();
    void drained();

    BrowserSession& session_;
    std::function<void()> terminate_;
    unsigned drainLimit_;
    bool preparingToQuit_ = false;
    bool readyToQuit_ = false;
    TaskSlot drain_;
    TaskSlot limit_;
    sigc::connection firstWindow_;
    std::string pendingNotice_;
    sigc::connection saving_;
    // Notices told from the main loop, never from inside the call that raised them; they end
    // with the delegate.
    TaskSlot launchNotice_;
    TaskSlot savingNotice_;
};

}  // namespace brenlo
