/*
 * Builds one WebKitWebView, turns its signals into delegate calls and turns the delegate's answers
 * back into what WebKit expects. Each static handler gets the WebView as its user data and calls
 * the delegate inside guarded(), whose fallback value stands when the call fails. Policy
 * decisions, new windows and file choosers go to the delegate, while script dialogs and the
 * context menu are settled here. A delegate call may destroy the WebView, so handlers update their
 * own state before the call and leave the object alone after it. Signals are disconnected before
 * the widget is taken out of its parent.
 */
#include "Brenlo/core/WebView.h"

#include <cstring>
#include <set>

#include <libsoup/soup.h>

#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/StartupMarks.h"
#include "BuildConfig.h"

namespace brenlo {

namespace {

// Context-menu items that would open a window or start a download outside the tab's own rules.
const std::set<WebKitContextMenuAction>& refusedMenuItems() {
    static const std::set<WebKitContextMenuAction> items{
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,   WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
    };
    return items;
}

// Gathers what the navigation policy needs to know, for policy decisions as well as for onCreate.
// A missing or empty address leaves url as the Action was created.
NavigationPolicy::Action actionOf(WebKitNavigationAction* action, bool newWindow) {
    NavigationPolicy::Action out;
    out.newWindow = newWindow;
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
        const char* uri = webkit_uri_request_get_uri(request);
        if (uri && *uri) out.url = std::string(uri);
    }
    // Only a clicked link counts; a reload, a form or a step through the history leaves this
    // false.
    out.linkActivated = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    out.control = modifiers & GDK_CONTROL_MASK;
    out.shift = modifiers & GDK_SHIFT_MASK;
    return out;
}

// Tells whether the server asked for the response to be saved instead of shown. libsoup splits off
// the parameters, so "Attachment; filename=a.pdf" compares as "Attachment" and gives true, while
// "inline", a missing header or a response without HTTP headers gives false.
bool isAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    // libsoup hands over a newly allocated string, which the holder frees on return.
    GCharHolder held(disposition);
    return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// GTK 4 has no generic "remove child"; these are the containers a page view is placed in.
void unparent(GtkWidget* widget) {
    // Each container has to be told through its own call, so that it also forgets the child in its
    // own bookkeeping. The container drops its reference here; the view lives on through the one
    // view_ holds.
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (!parent) return;
    if (GTK_IS_WINDOW(parent)) gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    else if (GTK_IS_STACK(parent)) gtk_stack_remove(GTK_STACK(parent), widget);
    else if (GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), widget);
    else if (GTK_IS_OVERLAY(parent)) {
        // An overlay keeps its main child apart from the widgets laid over it, and each kind has
        // its own way out.
        if (gtk_overlay_get_child(GTK_OVERLAY(parent)) == widget) gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
        else gtk_overlay_remove_overlay(GTK_OVERLAY(parent), widget);
    } else if (GTK_IS_SCROLLED_WINDOW(parent)) gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(parent), nullptr);
    else if (GTK_IS_FRAME(parent)) gtk_frame_set_child(GTK_FRAME(parent), nullptr);
    else gtk_widget_unparent(widget);
}

}  // namespace

WebView::WebView(Configuration configuration, Delegate& delegate) : delegate_(&delegate) {
    GObject* made;
    if (configuration.related) {
        // A related view takes its context and network session from the opener, so neither is
        // passed, even when the configuration has them. This is why related is tested before
        // context.
        made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", configuration.related, "settings",
                                     configuration.settings.get(), "user-content-manager", configuration.content.get(),
                                     nullptr));
    } else if (configuration.context) {
        made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", configuration.context.get(),
                                     "network-session", configuration.store.get(), "settings",
                                     configuration.settings.get(), "user-content-manager", configuration.content.get(),
                                     nullptr));
    } else {
        made = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", configuration.store.get(), "settings",
                                     configuration.settings.get(), "user-content-manager", configuration.content.get(),
                                     nullptr));
    }
    // A new widget starts with a floating reference; this owner holds the real one.
    view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(made)));
    // Needs view_, because settings() reads from it. A view just made is not realized, so swipes
    // start off and the realize signal applies the option later.
    applySwipeGestures();
    connect();
}

WebView::~WebView() {
    // Comes first because taking the widget out of its parent can unrealize it and move the focus,
    // which would otherwise still reach the handlers.
    disconnect();
    removeFromParent();
}

// Every handler gets this object as its data, and disconnect() finds them by that pointer. A
// signal connected on a further object needs a matching line there.
void WebView::connect() {
    GObject* v = G_OBJECT(view_.get());
    g_signal_connect(v, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(v, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(v, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(v, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(v, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(v, "close", G_CALLBACK(onClose), this);
    g_signal_connect(v, "run-file-chooser", G_CALLBACK(onFileChooser), this);
    g_signal_connect(v, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(v, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(v, "enter-fullscreen", G_CALLBACK(onEnterFullscreen), this);
    g_signal_connect(v, "leave-fullscreen", G_CALLBACK(onLeaveFullscreen), this);
    g_signal_connect(v, "user-message-received", G_CALLBACK(onUserMessage), this);
    g_signal_connect(v, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(v, "unrealize", G_CALLBACK(onRealize), this);
    // The detail after "notify::" limits the calls to these four properties. onNotify relies on
    // that: its last branch takes whatever is not one of the first three.
    for (const char* property : {"notify::title", "notify::uri", "notify::is-loading", "notify::estimated-load-progress"})
        g_signal_connect(v, property, G_CALLBACK(onNotify), this);
    // The back-forward list is a GObject of its own, so disconnecting the view's handlers does not
    // cover this one.
    g_signal_connect(webkit_web_view_get_back_forward_list(view_.get()), "changed", G_CALLBACK(onHistory), this);
    connected_ = true;
}

void WebView::disconnect() {
    // The destructor calls this again after an owner has already done so; the flag makes the
    // second call do nothing.
    if (!connected_) return;
    connected_ = false;
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_.get()), this);
}

void WebView::removeFromParent() {
    GtkWidget* widget = GTK_WIDGET(view_.get());
    // The focus has to move while the view is still in the window, since the root can no longer be
    // reached from it afterwards. Focus elsewhere, such as in a text field beside the page, stays
    // where it is.
    if (GtkRoot* root = gtk_widget_get_root(widget); root && GTK_IS_WINDOW(root)) {
        GtkWidget* focus = gtk_root_get_focus(root);
        if (focus && (focus == widget || gtk_widget_is_ancestor(focus, widget))) gtk_window_set_focus(GTK_WINDOW(root), nullptr);
    }
    unparent(widget);
}

void WebView::setSwipeGestures(bool on) {
    // The wish is kept apart from the WebKit setting: turned on for a background tab, it is only
    // remembered here, and onRealize applies it once the view is realized.
    swipeGestures_ = on;
    applySwipeGestures();
}

void WebView::applySwipeGestures() {
    // WebKitGTK's swipe controller snapshots the page it leaves, which crashes the browser when
    // the view is not realized (a tab loading in the background), so swipes are only on while
    // the page is on screen.
    bool on = swipeGestures_ && gtk_widget_get_realized(GTK_WIDGET(view_.get()));
    // Writes only on a real change, so repeated calls do not set the same value again.
    if (webkit_settings_get_enable_back_forward_navigation_gestures(settings()) != on)
        webkit_settings_set_enable_back_forward_navigation_gestures(settings(), on);
}

void WebView::onRealize(GtkWidget*, gpointer data) {
    guarded("realize", [&] { static_cast<WebView*>(data)->applySwipeGestures(); });
}

void WebView::run(const char* script) {
    // The length -1 means the script ends at its null character. The named world shares the page's
    // document but not its script variables, so functions the page has redefined there do not
    // affect these scripts. Without a callback, results and script errors are dropped.
    webkit_web_view_evaluate_javascript(view_.get(), script, -1, build::appID, nullptr, nullptr, nullptr, nullptr);
}

void WebView::leaveFullscreen() {
    // The script checks again because the page may have left full screen before it runs.
    // fullscreen_ is not cleared here; it changes when WebKit reports the leave.
    if (fullscreen_) run("if (document.fullscreenElement) document.exitFullscreen();");
}

void WebView::pauseMedia() { run("document.querySelectorAll('audio, video').forEach(m => m.pause());"); }

gboolean WebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Keep the decision alive: the delegate may close the tab, and with it the view, meanwhile.
    GObjectPtr<WebKitPolicyDecision> held = GObjectPtr<WebKitPolicyDecision>::retain(decision);
    // A delegate that fails lets nothing through.
    bool use = guarded("decide-policy", false, [&] { return self->decide(decision, type); });
    // From here on only the held decision is used, not self, which the delegate may have
    // destroyed.
    if (use) webkit_policy_decision_use(held.get());
    else webkit_policy_decision_ignore(held.get());
    // TRUE says the decision has been made, so WebKit does not apply its default.
    return TRUE;
}

// Starts from refusal: a decision type without a case here is ignored rather than let through.
bool WebView::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    bool use = false;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        // Both types carry a navigation action and take the same path; newWindow tells the
        // delegate which of the two it is.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            auto action = actionOf(webkit_navigation_policy_decision_get_navigation_action(navigation),
                                   type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
            use = delegate_->decideNavigation(action);
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
            const char* uri = webkit_uri_response_get_uri(answer);
            // The delegate learns whether this is the page itself or something within it, and gets
            // an empty string when the response has no address. It weighs the attachment and type
            // answers itself; nothing is refused here on their account.
            use = delegate_->decideResponse(webkit_response_policy_decision_is_main_frame_main_resource(response),
                                            uri ? uri : "", isAttachment(answer),
                                            webkit_response_policy_decision_is_mime_type_supported(response));
            break;
        }
        default:
            break;
    }
    return use;
}

void WebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Load events arrive from the web process, so the first start also says it is running.
    if (event == WEBKIT_LOAD_STARTED) startupMark("web-process");
    if (event == WEBKIT_LOAD_COMMITTED) startupMark("committed");
    guarded("load-changed", [&] { static_cast<WebView*>(data)->delegate_->loadChanged(event); });
}

gboolean WebView::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    // A delegate that fails counts as not having taken the message.
    return guarded("user-message-received", false,
                   [&] { return static_cast<WebView*>(data)->delegate_->userMessage(message); });
}

gboolean WebView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    guarded("load-failed", [&] { static_cast<WebView*>(data)->delegate_->loadFailed(uri ? uri : "", error); });
    // Handled: the window shows the tab's failure text, not WebKit's own error page.
    return TRUE;
}

void WebView::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Cleared before the delegate hears of the end, so that fullscreen() already answers false
    // during that call.
    self->fullscreen_ = false;
    guarded("web-process-terminated", [&] { self->delegate_->processTerminated(); });
}

GtkWidget* WebView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // No view, whether the delegate declined or failed, means no window opens. A view that is
    // returned has to have been built with the asking page as its related view.
    return guarded<GtkWidget*>("create", nullptr, [&]() -> GtkWidget* {
        WebKitWebView* created = self->delegate_->createWindow(actionOf(action, true));
        return created ? GTK_WIDGET(created) : nullptr;
    });
}

void WebView::onClose(WebKitWebView*, gpointer data) {
    guarded("close", [&] { static_cast<WebView*>(data)->delegate_->closeRequested(); });
}

gboolean WebView::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    // WebKit cancels a request nobody answered once it lets go of it.
    guarded("run-file-chooser", [&] { static_cast<WebView*>(data)->delegate_->chooseFiles(request); });
    // TRUE even when the delegate failed, so that WebKit does not open its own chooser instead.
    return TRUE;
}

gboolean WebView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    // A tab shows no script dialogs: alert() returns at once, confirm() answers false, prompt()
    // answers null, and a page that asks before it is left is left.
    guarded("script-dialog", [&] {
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                // The same call means different things for the two dialogs: FALSE here is the
                // page's answer to confirm(), while TRUE below lets the page be left.
                webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
                break;
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
                break;
            // alert() has no answer to give, and a prompt() whose text is never set gives the page
            // null.
            default:
                break;
        }
    });
    // Keeps WebKit from showing its own dialog.
    return TRUE;
}

gboolean WebView::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    // A menu that could not be trimmed is not shown.
    return guarded("context-menu", TRUE, [&] {
        const auto& refused = refusedMenuItems();
        // Removing an entry changes the menu's own list, so the loop walks a copy. Freeing the
        // copy releases only its links; the entries belong to the menu.
        Freed<GList, g_list_free> items(g_list_copy(webkit_context_menu_get_items(menu)));
        for (GList* item = items.get(); item; item = item->next) {
            auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
            if (refused.count(webkit_context_menu_item_get_stock_action(entry)))
                webkit_context_menu_remove(menu, entry);
        }
        // FALSE lets WebKit show what is left of the menu, whereas the fallback TRUE suppresses
        // it.
        return FALSE;
    });
}

gboolean WebView::onEnterFullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Set before the call, so a delegate that asks fullscreen() from fullscreenChanged() gets the
    // new state. The same order holds when leaving.
    self->fullscreen_ = true;
    guarded("enter-fullscreen", [&] { self->delegate_->fullscreenChanged(); });
    // FALSE lets WebKit carry on with its own full screen handling.
    return FALSE;
}

gboolean WebView::onLeaveFullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    self->fullscreen_ = false;
    guarded("leave-fullscreen", [&] { self->delegate_->fullscreenChanged(); });
    return FALSE;
}

void WebView::onNotify(GObject*, GParamSpec* property, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Tells the four properties apart by name, as they share one handler. A fifth one added in
    // connect() needs its own branch here, or it would be reported as progress.
    const char* name = g_param_spec_get_name(property);
    guarded(name, [&] {
        if (std::strcmp(name, "title") == 0) self->delegate_->titleChanged();
        else if (std::strcmp(name, "uri") == 0) self->delegate_->addressChanged();
        else if (std::strcmp(name, "is-loading") == 0) self->delegate_->loadingChanged();
        else self->delegate_->progressChanged();
    });
}

void WebView::onHistory(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
    // What was added or removed is not passed on; the delegate hears only that the history
    // changed.
    guarded("back-forward-list changed", [&] { static_cast<WebView*>(data)->delegate_->historyChanged(); });
}

}  // namespace brenlo
