// Tab sharing of LiveCall: which tab may be shown to the model, and the frame loop that sends
// stills of its visible area to the call page while exactly that page stays in front.

#include <gtk/gtk.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Capture.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/ShareFrame.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

namespace {

GtkWindow* windowOf(WebKitWebView* web) {
    GtkRoot* root = web ? gtk_widget_get_root(GTK_WIDGET(web)) : nullptr;
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// The window is key while it or a sheet of it has the focus, as the window models follow it.
bool inKeyWindow(const Tab& tab, WebKitWebView* web) {
    GtkWindow* window = windowOf(web);
    auto owner = tab.browser.lock();
    return window && owner && owner->session.focus.key(window);
}

std::string addressOf(WebKitWebView* web) {
    const char* uri = web ? webkit_web_view_get_uri(web) : nullptr;
    return uri ? uri : "";
}

std::optional<std::string> hostOf(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    const char* host = g_uri_get_host(uri);
    std::optional<std::string> found = host ? std::optional<std::string>(host) : std::nullopt;
    g_uri_unref(uri);
    return found;
}

}  // namespace

struct LiveCall::ShareRun {
    std::string id;
    std::weak_ptr<Tab> tab;
    // Compared only, never used: the tab's own reference is what keeps the view.
    const WebKitWebView* web = nullptr;
    std::string document;
    std::string address;
    std::weak_ptr<CallPage> page;
};

bool LiveCall::canShare(const Tab* tab) const {
    if (phase.get() != Phase::talking || !video.get()) return false;
    if (!tab || tab->agent) return false;
    if (tab->failure.get()) return false;
    auto owner = tab->browser.lock();
    if (!owner || owner->current().get().get() != tab) return false;
    WebKitWebView* web = tab->web.get().get();
    if (!web || !windowOf(web) || tab->loading()) return false;
    std::string address = addressOf(web);
    return !address.empty() && Address::httpsOrigin(address).has_value();
}

void LiveCall::share(const Tab* tab) {
    if (!tab) return;
    WebKitWebView* web = tab->web.get().get();
    std::string address = addressOf(web);
    if (!web || !peer_ || address.empty() || !canShare(tab) || !inKeyWindow(*tab, web)) return;
    if (shareID_) return;
    // The tab is the current tab of its window (canShare), so its window model holds it.
    auto owner = tab->browser.lock();
    auto held = owner->current().get();

    auto run = std::make_shared<ShareRun>();
    run->id = newUUID();
    run->tab = held;
    run->web = web;
    run->document = tab->documentID;
    run->address = address;
    run->page = peer_;
    shareID_ = run->id;
    sharedTab_ = held;
    sharedHost = hostOf(address).value_or("");
    notice = std::nullopt;
    capture_ = sharing(this, std::move(run));
}

void LiveCall::stopSharing(const Tab* tab) {
    if (!shareID_) return;
    if (tab && sharedTab_.lock().get() != tab) return;
    shareID_.reset();
    capture_.cancel();
    sharedHost = std::nullopt;
    sharedTab_.reset();
    if (peer_) peer_->endShare();
}

bool LiveCall::holds(const ShareRun& run) const {
    if (shareID_ != run.id) return false;
    auto tab = run.tab.lock();
    if (!tab || !canShare(tab.get())) return false;
    WebKitWebView* web = tab->web.get().get();
    return inKeyWindow(*tab, web) && web == run.web && tab->documentID == run.document && addressOf(web) == run.address &&
           peer_ && peer_ == run.page.lock();
}

void LiveCall::stopRun(const ShareRun& run, bool failed) {
    if (shareID_ != run.id) return;
    if (failed) notice = std::string(sharingStoppedMessage);
    stopSharing();
}

// Runs in `capture_`, which ends it with the call or the run.
Task<void> LiveCall::sharing(LiveCall* self, std::shared_ptr<const ShareRun> run) {
    bool failed = false;
    try {
        // Every page call asks the run's own page, and answers none once that page is gone.
        auto page = run->page.lock();
        auto beginning = page ? page->beginShare(run->id) : CallPage::none<bool>();
        page.reset();
        std::optional<bool> began = co_await beginning;
        if (co_await isCancelled()) co_return;
        failed = began != true;
        // Each step starts only while the run holds, and after each wait the run is tested anew.
        while (!failed && self->holds(*run)) {
            WebKitWebView* web = run->tab.lock()->web.get().get();
            double wanted = ShareFrame::width(gtk_widget_get_width(GTK_WIDGET(web)), gtk_widget_get_height(GTK_WIDGET(web)));
            auto snapping = Capture::frame(web, wanted);
            Capture::Bitmap image = co_await snapping;
            if (co_await isCancelled()) co_return;
            if (!self->holds(*run)) break;

            auto encoding = onWorker([image = std::move(image)] { return ShareFrame::jpeg(image); });
            std::vector<std::uint8_t> jpeg = co_await encoding;
            if (co_await isCancelled()) co_return;
            if (!self->holds(*run)) break;

            page = run->page.lock();
            auto sending = page ? page->frame(run->id, std::move(jpeg)) : CallPage::none<bool>();
            page.reset();
            std::optional<bool> sent = co_await sending;
            if (co_await isCancelled()) co_return;
            if (sent != true) {
                failed = true;
                break;
            }
            auto pause = sleepOn(framePause);
            co_await pause;
            if (co_await isCancelled()) co_return;
        }
    } catch (const TaskCancelled&) {
        // Whoever cancelled the loop has ended the run already, or replaced it.
        co_return;
    } catch (const std::exception&) {
        failed = true;
    }
    self->stopRun(*run, failed);
}

}  // namespace brenlo
