#pragma once

// The find bar above the page area: a search field and previous, next and dismiss buttons that
// search the tab's page with the web view's own find-on-page, which selects and scrolls to the
// match. It lives only while the window shows it, so every opening starts empty.

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/searchentry.h>

#include "Brenlo/widgets/IconButton.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;

namespace brenlo {

class Browser;
class Tab;

class FindBar : public Gtk::Box {
public:
    static constexpr const char* missingText = "No match";
    static constexpr const char* placeholder = "Find on page";
    static constexpr const char* previousHelp = "Previous";
    static constexpr const char* nextHelp = "Next";
    static constexpr const char* dismissHelp = "Dismiss";

    FindBar(std::shared_ptr<Browser> browser, std::shared_ptr<Tab> tab);
    ~FindBar() override;
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // Searches the term in the tab's web view, backwards or forwards; nothing without one.
    void find(bool backwards);

    const std::shared_ptr<Tab>& tab() const { return tab_; }
    const std::string& term() const { return term_; }
    // The last search found nothing.
    bool missing() const { return missing_; }
    // The colour of the current match, which the page shows as its selection while the bar
    // searches it: the engine's own, drawn as an unfocused selection, is a pale grey hard to
    // tell from the other matches' highlight.
    static constexpr const char* currentMatchBackground = "#ff9632";
    static constexpr const char* currentMatchText = "#000000";

private:
    void setMissing(bool missing);
    void forgetView();
    // Shows the current match in its own colour in the searched page, or stops doing so.
    void markCurrent(bool on);

    std::shared_ptr<Browser> browser_;
    std::shared_ptr<Tab> tab_;
    std::string term_;
    // The term of this bar's last new search in its controller.
    std::string searched_;
    bool missing_ = false;

    Gtk::Box spacer_;
    Gtk::Label missingLabel_{missingText};
    Gtk::SearchEntry field_;
    IconButton previous_;
    IconButton next_;
    IconButton dismiss_;

    // The web view whose find results this bar listens to.
    WebKitWebView* searchedView_ = nullptr;
    // The style sheet that colours the current match, while the searched page holds it.
    WebKitUserStyleSheet* currentStyle_ = nullptr;
};

}  // namespace brenlo
