/*
 * Runs a review as one coroutine: it fetches the text, shows it in a modal dialog, waits for the
 * answer and passes a confirmed choice to the decision. Installing it puts a callback into the
 * session's notifications that starts this coroutine detached, so nobody waits for its result and
 * the end is reported through `done` alone. The dialog's signals are turned into an awaited bool
 * by a completion. The text goes through escaping before it reaches the dialog, so hidden
 * characters show up as visible codes.
 */
#include "Brenlo/window/ReviewAlert.h"

#include <cstdio>

#include <adwaita.h>
#include <unicode/utf8.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/Guarded.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

constexpr const char* cancelResponse = "cancel";
constexpr const char* confirmResponse = "confirm";
constexpr const char* textCSS = "textview.review-text { font-family: monospace; font-size: 12px; }";

// Runs `done` when the review ends, however it ends.
struct Ending {
    // Calling from the destructor covers normal ends, early returns and exceptions alike. An empty
    // function is skipped.
    std::function<void()> done;
    ~Ending() {
        if (done) guarded("review ended", done);
    }
};

void tell(const std::shared_ptr<Tab>& tab, const std::string& message) {
    // The tab holds its browser weakly; once the browser is gone, the message is dropped.
    if (auto owner = tab->browser.lock()) owner->message = message;
}

GtkWidget* textOf(const std::string& text) {
    // The static initialiser installs the style sheet once, on the first call, for the whole
    // display. The display keeps its own reference to the provider, so the local one is released.
    static bool styled = [] {
        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, textCSS, -1);
        gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
        return true;
    }();
    (void)styled;
    GtkWidget* view = gtk_text_view_new();
    gtk_widget_set_name(view, "review-text");
    gtk_widget_add_css_class(view, "review-text");
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), ReviewAlert::inset);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), ReviewAlert::inset);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), ReviewAlert::inset);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), ReviewAlert::inset);
    // The buffer needs valid UTF-8, and the length of -1 makes it read up to the first NUL. The
    // caller passes escaped text, in which broken bytes have been replaced.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    GtkWidget* scroller = gtk_scrolled_window_new();
    // Long lines wrap instead of scrolling sideways, so no part of the text is hidden to the
    // right; only the height scrolls.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroller, ReviewAlert::textWidth, ReviewAlert::textHeight);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
    return scroller;
}

// The alert, not yet shown.
GtkWidget* alertFor(GtkWindow* parent, const WebsiteDecision& decision, bool approve, const std::string& text) {
    std::string body = decision.origin + "\n" + decision.title + " · " + decision.siteID;
    GtkWidget* dialog =
        adw_message_dialog_new(parent, approve ? ReviewAlert::approveHeading : ReviewAlert::denyHeading, body.c_str());
    gtk_widget_set_name(dialog, "review-alert");
    auto* alert = ADW_MESSAGE_DIALOG(dialog);
    adw_message_dialog_set_extra_child(alert, textOf(ReviewAlert::escaped(text)));
    adw_message_dialog_add_response(alert, cancelResponse, ReviewAlert::cancelTitle);
    adw_message_dialog_add_response(alert, confirmResponse, approve ? ReviewAlert::approveTitle : ReviewAlert::denyTitle);
    // Closing the dialog and pressing Enter both count as cancel, so confirming takes a deliberate
    // choice of the second button.
    adw_message_dialog_set_close_response(alert, cancelResponse);
    adw_message_dialog_set_default_response(alert, cancelResponse);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    return dialog;
}

using Answer = Completion<bool>;

// Each signal handler owns its own heap copy of the completer, freed when GLib drops the handler's
// closure.
void releaseAnswer(gpointer data, GClosure*) { delete static_cast<Answer::Completer*>(data); }

// Shows `dialog` and completes `answer` with whether its second button ended it.
void ask(GtkWidget* dialog, Answer& answer) {
    // An answered dialog is destroyed afterwards too, so the second handler then calls
    // complete(false) after this one has completed. The user's answer therefore depends on the
    // first completion being the one that counts.
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                              static_cast<Answer::Completer*>(data)->complete(
                                  response && std::string_view(response) == confirmResponse);
                          }),
                          new Answer::Completer(answer.completer()), &releaseAnswer, G_CONNECT_DEFAULT);
    // Gone with its window without an answer: a cancel.
    g_signal_connect_data(
        dialog, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Answer::Completer*>(data)->complete(false); }),
        new Answer::Completer(answer.completer()), &releaseAnswer, G_CONNECT_DEFAULT);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void ReviewAlert::install(BrowserSession& session) {
    session.notifications().review = [](std::shared_ptr<Tab> tab, std::shared_ptr<WebsiteDecision> decision,
                                        bool approve, std::function<void()> done) {
        detach(run(std::move(tab), std::move(decision), approve, std::move(done)));
    };
}

std::string ReviewAlert::escaped(std::string_view text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        int32_t start = at;
        UChar32 c;
        // U8_NEXT moves `at` past one character and sets `c` negative for an ill-formed sequence.
        // That sign is tested before the cast to an unsigned type, which would turn it into a huge
        // code point.
        U8_NEXT(bytes, at, length, c);
        // Tabs and line breaks are the text's own layout and stay.
        bool hidden = c >= 0 && c != '\t' && c != '\n' && characters::isHidden(static_cast<char32_t>(c));
        if (c < 0) {
            out += "\uFFFD";
        } else if (hidden) {
            // The longest code, "<U+10FFFF>", takes 10 characters and the terminator, so 16 is
            // enough. A right-to-left override comes out as "<U+202E>".
            char code[16];
            std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
            out += code;
        } else {
            // Copies the character's original bytes: for a two-byte "é" at the start, `start` is 0
            // and `at` is 2.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return out;
}

// The shared pointers are taken by value, so the coroutine's frame keeps the tab and the decision
// alive while it is suspended.
Task<void> ReviewAlert::run(std::shared_ptr<Tab> tab, std::shared_ptr<WebsiteDecision> decision, bool approve,
                            std::function<void()> done) {
    // Declared first, so it is destroyed after the other locals and `done` runs last.
    Ending ending{std::move(done)};
    auto reviewing = decision->review(tab);
    std::string text;
    try {
        text = co_await reviewing;
    } catch (const std::exception& e) {
        tell(tab, e.what());
        co_return;
    }
    // The window is looked up only after the wait, since it may have closed while the text was
    // loading. In that case the review ends without a message and without a decision.
    auto owner = tab->browser.lock();
    if (!owner || !owner->window()) co_return;
    bool confirmed = co_await untilCompleted<bool>(
        [&](Answer& answer) { ask(alertFor(owner->window(), *decision, approve, text), answer); });
    // Cancelling leaves the request undecided; it is not treated as a denial.
    if (!confirmed) co_return;
    // `approve` was fixed when the review was opened. Confirming carries out that choice, so with
    // `approve` false the second button denies the request.
    auto deciding = decision->decide(tab, approve);
    try {
        co_await deciding;
    } catch (const std::exception& e) {
        tell(tab, e.what());
    }
}

}  // namespace brenlo
