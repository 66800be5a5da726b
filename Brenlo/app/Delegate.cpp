#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/core/VoiceDraft.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/app/Delegate.h"

#include <utility>

#include <glib.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Guarded.h"

namespace brenlo {

namespace {

// Runs `fn` at a later turn of the main loop, never from within the current call (an invoke on
// the context would run it at once when the caller already owns the context).
void later(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded("later", [&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

Delegate::Delegate(BrowserSession& session, std::function<void()> terminate, unsigned drainLimit)
    : session_(session), terminate_(std::move(terminate)), drainLimit_(drainLimit) {}

Delegate::~Delegate() {
    firstWindow_.disconnect();
    saving_.disconnect();
}

void Delegate::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    session_.agents->storage.recover();
    if (arguments.size() > 1 && arguments[1] == updateFailedFlag)
        launchNotice_ = noticeNextTurn(updateFailedNotice, false);
    watchSaving();
}

Task<void> Delegate::noticeNextTurn(std::string notice, bool whileSaveFails) {
    try {
        co_await nextTurn();
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (whileSaveFails && !session_.defaults().saveFailing.get()) co_return;
    notify(std::move(notice));
}

void Delegate::notify(std::string notice) {
    if (Browser* window = session_.active.get()) {
        window->message = std::move(notice);
        return;
    }
    // No window is active yet at launch: the notice waits for the first window that attaches
    // rather than being lost.
    pendingNotice_ = std::move(notice);
    if (firstWindow_.connected()) return;
    firstWindow_ = session_.windows.observe([this] {
        if (session_.windows.get().empty()) return;
        session_.windows.get().back()->message = std::exchange(pendingNotice_, {});
        firstWindow_.disconnect();
    });
}

void Delegate::watchSaving() {
    // Told from the main loop, never from inside the change whose write failed.
    auto tell = [this] {
        if (!savingNotice_.running()) savingNotice_ = noticeNextTurn(settingsNotSavedNotice, true);
    };
    saving_ = session_.defaults().saveFailing.observe([this, tell] {
        if (session_.defaults().saveFailing.get()) tell();
    });
    // A file that could not be read at the start is known before any window exists.
    if (session_.defaults().saveFailing.get()) tell();
}

void Delegate::applicationDidBecomeActive() {
    for (const auto& window : session_.windows.get())
        if (window->showUpdates.get()) return;
    session_.updates->activated();
}

Delegate::TerminateReply Delegate::applicationShouldTerminate() {
    if (readyToQuit_) return TerminateReply::terminateNow;
    if (preparingToQuit_) return TerminateReply::terminateCancel;
    for (const auto& window : session_.windows.get()) window->live->dismiss();
    session_.agents->setAccess(false);
    if (!session_.agents->recorder.finishing() && !session_.agents->storage.active.get() && !session_.agents->storage.pending())
        return TerminateReply::terminateNow;
    preparingToQuit_ = true;
    drain_ = drain();
    if (!readyToQuit_) limit_ = limit();
    return TerminateReply::terminateCancel;
}

Task<void> Delegate::drain() {
    auto stopping = session_.agents->recorder.stop();
    try {
        co_await stopping;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        // A recording that fails to stop must not keep the browser from quitting.
    }
    for (const auto& tab : session_.agentTabs())
        if (auto browser = tab->browser.lock()) browser->close(tab, ClosedBy::program);
    co_await session_.agents->storage.finish();
    drained();
}

Task<void> Delegate::limit() {
    co_await sleepFor(drainLimit_);
    drained();
}

void Delegate::drained() {
    if (readyToQuit_) return;
    readyToQuit_ = true;
    drain_.cancel();
    limit_.cancel();
    // Asked from the main loop, so that a drain that ends at once does not re-enter the request
    // that started it.
    if (terminate_) later([terminate = terminate_] { terminate(); });
}

}  // namespace brenlo
