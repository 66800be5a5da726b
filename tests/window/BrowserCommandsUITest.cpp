// The menu commands and their shortcuts on real windows: every item acts on the key browser
// window and its current tab, does nothing without one, and is never disabled.

#include <cmath>
#include <functional>
#include <set>

#include <adwaita.h>

#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/window/NavigationCommands.h"
#include "Brenlo/window/Shortcuts.h"
#include "Brenlo/window/Stylesheet.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::BrowserWindowsTest;
using brenlo::testing::runUntil;
using brenlo::testing::TestServer;

namespace {

// What a command may change in a window model.
struct WindowState {
    // Shared pointers compare by identity, so a tab replaced by an equal-looking one counts as a
    // change. Holding them also keeps the old tabs alive, so a new tab can't turn up at an old
    // tab's address and pass for it.
    std::vector<std::shared_ptr<Tab>> tabs;
    std::shared_ptr<Tab> current;
    bool showFind, showLive, showAgents, showPasskeys, showUpdates, presented;
    std::optional<std::string> focusRequest, message;
    // Runs parallel to tabs: entry i belongs to tabs[i], and a tab without a web view gets 0.
    std::vector<double> zoom;
    // One entry for each tab, joining the tab's own url and the address its web view reports, so
    // that a change in either one shows.
    std::vector<std::string> urls;

    // Copies the values out of the observables at this moment. Later changes to the window don't
    // reach the copy, which is what lets two snapshots taken before and after a command be
    // compared.
    explicit WindowState(const Browser& w)
        : tabs(w.tabs.get()),
          current(w.current().get()),
          showFind(w.showFind.get()),
          showLive(w.showLive.get()),
          showAgents(w.showAgents.get()),
          showPasskeys(w.showPasskeys.get()),
          showUpdates(w.showUpdates.get()),
          presented(w.passwords->presented.get()),
          focusRequest(w.addressFocusRequest.get()),
          message(w.message.get()) {
        for (const auto& tab : tabs) {
            WebKitWebView* view = tab->web.get().get();
            // A view starts at zoom 1.0, so the 0 for a missing view makes the creation of a view
            // visible as a difference, even if nothing else about the tab changed.
            zoom.push_back(view ? webkit_web_view_get_zoom_level(view) : 0);
            // WebKit returns null for a view that has not loaded anything, and building a string
            // from null is undefined, hence the fallback to an empty text on the next line.
            const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
            // A tab with url X and no view gives "X|"; once the view shows X as well, it gives
            // "X|X". The separator keeps the two halves apart.
            urls.push_back(std::string(tab->url.get()) + "|" + (uri ? uri : ""));
        }
    }
    // Compares member by member. The zoom levels are compared exactly, which is right here because
    // an untouched view returns the same double each time.
    bool operator==(const WindowState&) const = default;
};

// Every action the menu bar names, in menu order.
void collectActions(const Glib::RefPtr<Gio::MenuModel>& menu, std::vector<std::string>& out) {
    // Walks depth first: an item's own action comes first, then its section, then its submenu,
    // which keeps the result in menu order. Names are appended to out, so the recursive calls
    // share one list.
    for (int i = 0; i < menu->get_n_items(); ++i) {
        // Asking for type "s" makes the result empty both when the item has no action and when the
        // attribute is not a string, so the cast below only ever meets strings.
        Glib::VariantBase action =
            menu->get_item_attribute(i, Gio::MenuModel::Attribute::ACTION, Glib::VariantType("s"));
        if (action) out.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(action).get());
        // An item that only groups others has a link and no action, so the links are followed
        // whether or not an action was found.
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU})
            if (auto child = menu->get_item_link(i, link)) collectActions(child, out);
    }
}

// Returns the names without their "app." prefix, the form that run() and lookup_action() are given
// in these tests.
std::vector<std::string> menuActions() {
    std::vector<std::string> actions;
    collectActions(BrowserWindowsTest::commands().menu(), actions);
    for (auto& action : actions) {
        // Searching backwards from position 0 can only match at the very start, so the result is 0
        // or npos. This has to be an EXPECT: a fatal ASSERT needs a function that returns void.
        EXPECT_EQ(action.rfind("app.", 0), 0u) << action;
        // Drops the four characters of the prefix, so "app.x" becomes "x".
        action.erase(0, 4);
    }
    return actions;
}

// GoogleTest builds a new fixture object for each test, so every test has its own server and its
// hit counts don't carry over from one test to another.
class Commands : public BrowserWindowsTest {
protected:
    TestServer server;

    void SetUp() override {
        BrowserWindowsTest::SetUp();
        // Each page uses its path as both title and text. Tests address them through server.url()
        // with the same path.
        for (const char* path : {"/a", "/b", "/home"})
            server.page(path, std::string("<title>") + path + "</title><p>" + path);
    }
};

// Each case prepares the key window, runs one action and checks what changed in it; the other
// window must come out unchanged.
TEST_F(Commands, EachCommandActsOnTheKeyWindowOnly) {
    // prepare may be null when a new window is already in the right state. check receives the
    // snapshot taken after prepare and before the action, so it sees the action's effect alone.
    struct Case {
        const char* action;
        std::function<void(Browser&)> prepare;
        std::function<void(Browser&, const WindowState& before)> check;
    };
    // Loads the path into whichever tab is current at the time of the call and hands back its web
    // view. The table's lambdas hold this helper by reference, so it has to outlive the loop.
    auto page = [this](Browser& w, const char* path) { return showPage(w.current().get(), server.url(path)); };
    auto uri = [](Browser& w) {
        const char* shown = webkit_web_view_get_uri(w.current().get()->web.get().get());
        return std::string(shown ? shown : "");
    };
    const Case cases[] = {
        {BrowserCommands::newTab, nullptr,
         [](Browser& w, const WindowState& before) {
             // An ASSERT inside these lambdas leaves only the lambda; the loop still goes on to
             // its cleanup and the next case.
             ASSERT_EQ(w.tabs.get().size(), before.tabs.size() + 1);
             EXPECT_EQ(w.current().get(), w.tabs.get().back());
             EXPECT_FALSE(w.current().get()->agent);
             EXPECT_TRUE(w.addressFocusRequest.get());
         }},
        {BrowserCommands::openLocation, [](Browser& w) { w.addressFocusRequest = std::string("earlier"); },
         [](Browser& w, const WindowState&) {
             ASSERT_TRUE(w.addressFocusRequest.get());
             // A request is already pending here, so the command must write a new value rather
             // than keep the one it finds.
             EXPECT_NE(*w.addressFocusRequest.get(), "earlier");
         }},
        {BrowserCommands::closeTab, [](Browser& w) { w.newTab(std::nullopt, TabKind::personal, Select::yes); },
         [](Browser& w, const WindowState& before) {
             // prepare left two tabs with the second one current. Closing that one leaves one tab,
             // and the first becomes current again.
             EXPECT_EQ(w.tabs.get().size(), 1u);
             EXPECT_EQ(w.current().get(), before.tabs.front());
         }},
        {NavigationCommands::home,
         [this](Browser& w) {
             // The homepage lives in the preferences of the session, not in the window, so it
             // would leak into later cases without the reset at the end of the loop.
             w.session.preferences.modify([&](Options& o) { o.homepage = server.url("/home"); });
             (void)w;
         },
         [this](Browser& w, const WindowState&) { EXPECT_EQ(w.current().get()->url.get(), server.url("/home")); }},
        // On a start page Find hides the find bar; on a page it shows it.
        {NavigationCommands::find, [](Browser& w) { w.showFind = true; },
         [](Browser& w, const WindowState&) { EXPECT_FALSE(w.showFind.get()); }},
        {NavigationCommands::find, [&](Browser& w) { page(w, "/a"); },
         [](Browser& w, const WindowState&) { EXPECT_TRUE(w.showFind.get()); }},
        {NavigationCommands::toggleBookmark, [&](Browser& w) { page(w, "/b"); },
         [this](Browser& w, const WindowState&) {
             // The command is a toggle, so this relies on /b not being bookmarked yet; no earlier
             // case in the table bookmarks a page.
             const auto& list = w.session.bookmarks().get();
             EXPECT_TRUE(
                 std::any_of(list.begin(), list.end(), [&](const Bookmark& b) { return b.url == server.url("/b"); }));
         }},
        {NavigationCommands::back,
         [&](Browser& w) {
             // Two loads in the same tab give it a history of /a then /b, which is what going back
             // needs. The navigation finishes later, so the check polls for the address.
             page(w, "/a");
             page(w, "/b");
         },
         [&](Browser& w, const WindowState&) { EXPECT_TRUE(runUntil([&] { return uri(w) == server.url("/a"); })); }},
        {NavigationCommands::forward,
         [&](Browser& w) {
             page(w, "/a");
             page(w, "/b");
             // Goes back through WebKit directly, not through the command, so that this case
             // depends only on the forward command. Afterwards /b is the forward entry.
             webkit_web_view_go_back(w.current().get()->web.get().get());
             WebKitWebView* view = w.current().get()->web.get().get();
             // The address can change before the load ends, so both are awaited; otherwise the
             // forward command could run in the middle of the backward navigation.
             ASSERT_TRUE(runUntil([&] { return uri(w) == server.url("/a") && !webkit_web_view_is_loading(view); }));
         },
         [&](Browser& w, const WindowState&) { EXPECT_TRUE(runUntil([&] { return uri(w) == server.url("/b"); })); }},
        {NavigationCommands::reload, [&](Browser& w) { page(w, "/home"); },
         [this](Browser&, const WindowState&) {
             // The first hit comes from prepare and the second from the reload. Allowing more than
             // two tolerates an extra request for the page.
             EXPECT_TRUE(runUntil([&] { return server.hits("/home") >= 2; })) << server.hits("/home");
         }},
        {NavigationCommands::nextTab,
         [](Browser& w) {
             // Gives three tabs with the last one current, so the next tab is the first: the
             // command has to wrap around.
             w.newTab(std::nullopt, TabKind::personal, Select::yes);
             w.newTab(std::nullopt, TabKind::personal, Select::yes);
         },
         [](Browser& w, const WindowState& before) { EXPECT_EQ(w.current().get(), before.tabs.front()); }},
        {NavigationCommands::previousTab, [](Browser& w) { w.newTab(std::nullopt, TabKind::personal, Select::no); },
         [](Browser& w, const WindowState& before) { EXPECT_EQ(w.current().get(), before.tabs.back()); }},
        {NavigationCommands::zoomIn, [&](Browser& w) { page(w, "/a"); },
         [](Browser& w, const WindowState&) {
             // One step up from 1.0. The tolerance allows for 0.1 having no exact binary form.
             EXPECT_NEAR(webkit_web_view_get_zoom_level(w.current().get()->web.get().get()), 1.1, 1e-9);
         }},
        {NavigationCommands::zoomOut, [&](Browser& w) { page(w, "/a"); },
         [](Browser& w, const WindowState&) {
             EXPECT_NEAR(webkit_web_view_get_zoom_level(w.current().get()->web.get().get()), 0.9, 1e-9);
         }},
        {NavigationCommands::actualSize, [&](Browser& w) { webkit_web_view_set_zoom_level(page(w, "/a"), 2.5); },
         [](Browser& w, const WindowState&) {
             // Exact on purpose: the result has to be 1.0 itself, starting from 2.5, and not a sum
             // of steps that lands close to it.
             EXPECT_EQ(webkit_web_view_get_zoom_level(w.current().get()->web.get().get()), 1.0);
         }},
        {NavigationCommands::lockwyn, nullptr,
         [](Browser& w, const WindowState&) { EXPECT_TRUE(w.passwords->presented.get()); }},
        // Not for an agent tab.
        {NavigationCommands::lockwyn, [](Browser& w) { w.newTab(std::nullopt, TabKind::agent, Select::yes); },
         [](Browser& w, const WindowState&) { EXPECT_FALSE(w.passwords->presented.get()); }},
        {NavigationCommands::passkeys, nullptr,
         [](Browser& w, const WindowState&) { EXPECT_TRUE(w.showPasskeys.get()); }},
        {NavigationCommands::toggleLive, nullptr,
         [](Browser& w, const WindowState&) { EXPECT_TRUE(w.showLive.get()); }},
        {NavigationCommands::toggleAgents, [](Browser& w) { w.showAgents = false; },
         [](Browser& w, const WindowState&) { EXPECT_TRUE(w.showAgents.get()); }},
        {BrowserCommands::moveTabToNewWindow, nullptr,
         [](Browser& w, const WindowState&) {
             // A new window has a single tab, and an only tab may not move, so the command answers
             // with its message instead. A successful move has its own test.
             EXPECT_EQ(w.message.get(), std::string(BrowserCommands::moveRefusedMessage));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The order matters: the window opened last becomes the key one, so the bystander has to
        // be opened first.
        BrowserWindow* other = openWindow();
        BrowserWindow* key = openWindow();
        Browser& w = *key->browser();
        if (c.prepare) c.prepare(w);
        // Taken after prepare, so the tabs and pages set up there count as the starting state.
        WindowState before(w);
        // Also taken after prepare, so only what the action itself does to the other window can
        // break the comparison below.
        WindowState untouched(*other->browser());
        run(c.action);
        c.check(w, before);
        EXPECT_TRUE(WindowState(*other->browser()) == untouched);
        // The action must not have moved the command target to another window either.
        EXPECT_EQ(session.commandWindow.get(), &w);
        // Closes both windows before the next case opens its own pair. The reference w must not be
        // used after this.
        closeAll();
        // Undoes option changes such as the homepage, so every case starts from default options.
        session.preferences.setOptions(Options{});
    }
}

TEST_F(Commands, FollowTheKeyWindowWhenItChanges) {
    BrowserWindow* first = openWindow();
    BrowserWindow* second = openWindow();
    // The second window is key because it was opened last, so it gets the tab: the counts become 1
    // and 2.
    run(BrowserCommands::newTab);
    EXPECT_EQ(first->browser()->tabs.get().size(), 1u);
    EXPECT_EQ(second->browser()->tabs.get().size(), 2u);
    makeKey(*first);
    // The change of key window arrives through the event loop. Running the command before the
    // session has noticed would still aim at the second window.
    ASSERT_TRUE(runUntil([&] { return session.commandWindow.get() == first->browser().get(); }));
    // The same command now lands in the first window, which brings the counts to 2 and 2.
    run(BrowserCommands::newTab);
    EXPECT_EQ(first->browser()->tabs.get().size(), 2u);
    EXPECT_EQ(second->browser()->tabs.get().size(), 2u);
}

TEST_F(Commands, UpdatesGoToTheWindowUsedLast) {
    BrowserWindow* first = openWindow();
    BrowserWindow* last = openWindow();
    // A plain window takes the key status away from both browser windows. The command target
    // becomes null, while the active window stays the browser window used last, and that is where
    // the update panel has to appear.
    openPlainWindow();
    ASSERT_EQ(session.commandWindow.get(), nullptr);
    ASSERT_EQ(session.active.get(), last->browser().get());
    run(BrowserCommands::checkForUpdates);
    EXPECT_TRUE(last->browser()->showUpdates.get());
    EXPECT_FALSE(first->browser()->showUpdates.get());
}

TEST_F(Commands, NoneIsEverDisabled) {
    auto actions = menuActions();
    // With an empty list the loops below would pass without checking anything.
    ASSERT_FALSE(actions.empty());
    // Runs in three situations: with no window at all, with a key browser window, and with a plain
    // window as key. The name is printed on failure because one call covers the whole menu.
    auto checkAll = [&] {
        for (const auto& name : actions) {
            auto action = application()->lookup_action(name);
            ASSERT_TRUE(action) << name;
            EXPECT_TRUE(action->get_enabled()) << name;
        }
    };
    checkAll();
    openWindow();
    checkAll();
    openPlainWindow();
    ASSERT_EQ(session.commandWindow.get(), nullptr);
    checkAll();
}

// While a window that is not a browser window is key (Settings, say) the items find no target.
TEST_F(Commands, WithoutAKeyBrowserWindowItemsDoNothing) {
    BrowserWindow* browser = openWindow();
    showPage(browser->browser()->current().get(), server.url("/a"));
    // The loaded page and the second tab give the commands something to act on: zoom, reload or a
    // tab switch would show up in the snapshot if one of them found this window after all.
    browser->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    openPlainWindow();
    ASSERT_EQ(session.commandWindow.get(), nullptr);
    // These commands may have an effect without a key browser window, such as opening or closing
    // one, so they are left out here. Several have their own tests in this suite.
    const std::set<std::string> windowCommands = {BrowserCommands::about,           BrowserCommands::quit,
                                                  BrowserCommands::newWindow,       BrowserCommands::newTab,
                                                  BrowserCommands::closeTab,        BrowserCommands::closeWindow,
                                                  BrowserCommands::checkForUpdates, BrowserCommands::settings};
    // Taken once and compared after each item, so an effect that shows up late still fails the
    // test, though perhaps under the name of a later item.
    WindowState before(*browser->browser());
    // Counts every window of the application, not only browser windows, so a dialog opened by an
    // item is noticed too.
    size_t windows = application()->get_windows().size();
    for (const auto& name : menuActions()) {
        if (windowCommands.count(name)) continue;
        SCOPED_TRACE(name);
        run(name);
        // Nothing is expected to happen, so there is no condition to wait for. Pending work gets
        // its chance to run before the state is compared.
        brenlo::testing::settle();
        EXPECT_TRUE(WindowState(*browser->browser()) == before);
        EXPECT_EQ(application()->get_windows().size(), windows);
    }
}

TEST_F(Commands, NewTabWithoutABrowserWindowOpensOne) {
    openPlainWindow();
    ASSERT_TRUE(session.windows.get().empty());
    run(BrowserCommands::newTab);
    ASSERT_TRUE(runUntil([&] { return session.windows.get().size() == 1; }));
    auto& opened = *session.windows.get().front();
    EXPECT_EQ(opened.tabs.get().size(), 1u);
    // The new tab has no web view yet: it is a start page, and no page has been loaded into it.
    EXPECT_FALSE(opened.current().get()->web.get());
    EXPECT_TRUE(opened.ticket());

    run(BrowserCommands::newWindow);
    EXPECT_TRUE(runUntil([&] { return session.windows.get().size() == 2; }));
    EXPECT_TRUE(session.windows.get().back()->ticket());
}

// Ctrl+W and Shift+Ctrl+W close whatever window is key when no browser window is.
TEST_F(Commands, ClosingWithoutABrowserWindowClosesTheKeyWindow) {
    for (const char* action : {BrowserCommands::closeTab, BrowserCommands::closeWindow}) {
        SCOPED_TRACE(action);
        BrowserWindow* browser = openWindow();
        Gtk::Window* settings = openPlainWindow();
        bool gone = false;
        // Only the flag is read afterwards, not the window pointer, because the window may be
        // destroyed once it has closed.
        settings->signal_hide().connect([&] { gone = true; });
        run(action);
        EXPECT_TRUE(runUntil([&] { return gone; }));
        // The browser window in the background must lose neither its tab nor itself, though both
        // commands would act on it if it were key.
        EXPECT_EQ(browser->browser()->tabs.get().size(), 1u);
        EXPECT_FALSE(browser->browser()->closed());
        closeAll();
    }
}

TEST_F(Commands, CloseWindowClosesTheKeyBrowserWindow) {
    BrowserWindow* other = openWindow();
    BrowserWindow* key = openWindow();
    // Holds a share of the model, so closed() can still be asked after the window itself is gone.
    auto model = key->browser();
    run(BrowserCommands::closeWindow);
    EXPECT_TRUE(runUntil([&] { return model->closed(); }));
    EXPECT_FALSE(other->browser()->closed());
}

TEST_F(Commands, ClosingTheLastTabFollowsTheCloseLastOption) {
    for (bool closeLast : {true, false}) {
        SCOPED_TRACE(closeLast);
        // Set before the window opens, and set in both rounds, so neither round depends on the
        // option's default.
        session.preferences.modify([&](Options& o) { o.closeLast = closeLast; });
        auto model = openWindow()->browser();
        // Keeping the old tab alive makes the later comparison sound: its replacement can't be
        // given the same address.
        auto only = model->current().get();
        run(BrowserCommands::closeTab);
        if (closeLast) {
            EXPECT_TRUE(runUntil([&] { return model->closed(); }));
        } else {
            // Waits for something that must not happen, within a limit of 200, and ignores the
            // result; the next line makes the actual check.
            runUntil([&] { return model->closed(); }, 200);
            EXPECT_FALSE(model->closed());
            // The closed tab is replaced rather than kept, so the count stays at 1 while the
            // current tab is a different, personal one.
            ASSERT_EQ(model->tabs.get().size(), 1u);
            EXPECT_NE(model->current().get(), only);
            EXPECT_FALSE(model->current().get()->agent);
        }
        closeAll();
    }
}

TEST_F(Commands, MovingATabToANewWindowKeepsItsPage) {
    auto source = openWindow()->browser();
    // A second tab is needed because the only tab of a window may not move.
    source->newTab(std::nullopt, TabKind::personal, Select::yes);
    auto moving = source->current().get();
    WebKitWebView* view = showPage(moving, server.url("/b"));
    run(BrowserCommands::moveTabToNewWindow);
    ASSERT_TRUE(runUntil([&] { return session.windows.get().size() == 2; }));
    auto target = session.windows.get().back();
    // The window and the tab are awaited separately, because the window can be listed before the
    // tab has reached it. In the end it must hold the moved tab and no extra start page.
    ASSERT_TRUE(runUntil([&] { return target->tabs.get().size() == 1 && target->tabs.get().front() == moving; }));
    EXPECT_EQ(target->current().get(), moving);
    // The same web view has to travel with the tab. A new view with the same address would mean a
    // reload and the loss of the page's state.
    EXPECT_EQ(moving->web.get().get(), view);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), server.url("/b"));
    // The tab points back to its window through a weak pointer, which has to name the new owner
    // after the move.
    EXPECT_EQ(moving->browser.lock(), target);
    ASSERT_EQ(source->tabs.get().size(), 1u);
    EXPECT_NE(source->current().get(), moving);
    EXPECT_FALSE(source->message.get());
}

TEST_F(Commands, MovingATabThatMayNotMoveShowsWhy) {
    struct Case {
        const char* name;
        std::function<void(Browser&)> prepare;
    };
    const Case cases[] = {
        {"the only tab", [](Browser&) {}},
        {"a busy tab",
         [](Browser& w) {
             // With this tab the window has two, so being the only tab can't be the reason for the
             // refusal; only busy is left.
             w.newTab(std::nullopt, TabKind::agent, Select::yes);
             w.current().get()->busy = true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = openWindow()->browser();
        c.prepare(*model);
        // A copy of the list, so the comparison below covers the same tabs in the same order, not
        // just their number.
        auto tabs = model->tabs.get();
        run(BrowserCommands::moveTabToNewWindow);
        brenlo::testing::settle();
        EXPECT_EQ(model->message.get(), std::string(BrowserCommands::moveRefusedMessage));
        EXPECT_EQ(model->tabs.get(), tabs);
        EXPECT_EQ(session.windows.get().size(), 1u);
        // A refused move must not leave a half-finished transfer behind in the session.
        EXPECT_TRUE(session.transfers.empty());
        // Cleared so that closing the windows doesn't meet a busy tab. In the case without one
        // this changes nothing.
        model->current().get()->busy = false;
        closeAll();
    }
}

TEST_F(Commands, ZoomStaysWithinItsLimits) {
    auto model = openWindow()->browser();
    WebKitWebView* view = showPage(model->current().get(), server.url("/a"));
    // Ten steps of 0.1 lead from 1.0 to 2.0, with a tolerance for the rounding that adds up on the
    // way.
    for (int i = 0; i < 10; ++i) run(NavigationCommands::zoomIn);
    EXPECT_NEAR(webkit_web_view_get_zoom_level(view), 2.0, 1e-9);
    // Twenty more steps reach 4.0 and the other twenty must have no effect. The comparison is
    // exact because the value has to be the limit itself, without accumulated rounding.
    for (int i = 0; i < 40; ++i) run(NavigationCommands::zoomIn);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 4.0);
    // From 4.0 down to 0.3 takes 37 steps, so 60 runs go well past the lower limit.
    for (int i = 0; i < 60; ++i) run(NavigationCommands::zoomOut);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 0.3);
    run(NavigationCommands::actualSize);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
}

// Keys pressed at the keyboard reach the commands through GTK's whole event path.
TEST_F(Commands, KeysPressedInTheWindowRunTheCommands) {
    // Without a way to send real key events the test fails at once instead of passing without
    // having pressed anything.
    ASSERT_TRUE(brenlo::testing::userInputAvailable());
    struct Case {
        const char* keys;
        std::function<void(Browser&)> prepare;
        std::function<void(Browser&, const WindowState& before)> check;
    };
    const Case cases[] = {
        {"<Control>t", nullptr,
         [](Browser& w, const WindowState& before) { EXPECT_EQ(w.tabs.get().size(), before.tabs.size() + 1); }},
        {"<Control>Tab", [](Browser& w) { w.newTab(std::nullopt, TabKind::personal, Select::yes); },
         [](Browser& w, const WindowState& before) { EXPECT_EQ(w.current().get(), before.tabs.front()); }},
        {"<Shift><Control>Tab", [](Browser& w) { w.newTab(std::nullopt, TabKind::personal, Select::no); },
         [](Browser& w, const WindowState& before) { EXPECT_EQ(w.current().get(), before.tabs.back()); }},
        {"<Control>Page_Down", [](Browser& w) { w.newTab(std::nullopt, TabKind::personal, Select::yes); },
         [](Browser& w, const WindowState& before) { EXPECT_EQ(w.current().get(), before.tabs.front()); }},
        {"<Control>w", [](Browser& w) { w.newTab(std::nullopt, TabKind::personal, Select::yes); },
         [](Browser& w, const WindowState& before) { EXPECT_EQ(w.tabs.get().size(), before.tabs.size() - 1); }},
        {"<Control>l", nullptr, [](Browser& w, const WindowState&) { EXPECT_TRUE(w.addressFocusRequest.get()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Browser& w = *openWindow()->browser();
        if (c.prepare) c.prepare(w);
        // Opening a window or a tab may already have asked for the address focus. Clearing it here
        // means the check for Ctrl+L can only succeed through the key press.
        w.addressFocusRequest = std::nullopt;
        WindowState before(w);
        ASSERT_TRUE(brenlo::testing::pressAccelerator(c.keys));
        // Key events are handled later by the event loop, so this waits for any difference from
        // the snapshot. The result is ignored: on a timeout, check reports what is wrong.
        runUntil([&] { return !(WindowState(w) == before); }, 3000);
        c.check(w, before);
        closeAll();
    }
}

// Shift+Ctrl+A and Shift+Ctrl+G toggle the panels wherever the focused widget does not use them
// itself: a text field keeps Shift+Ctrl+A (select nothing), the find field Shift+Ctrl+G (previous
// match); the address field has no Shift+Ctrl+G, and neither the page nor a button has either key.
TEST_F(Commands, PanelKeysYieldToAFocusedFieldThatUsesThem) {
    ASSERT_TRUE(brenlo::testing::userInputAvailable());
    auto* window = openWindow();
    Browser& w = *window->browser();
    GtkWidget* root = GTK_WIDGET(window->gobj());
    // Focus may land on a child of the target, such as the text widget inside an entry, so a
    // focused descendant counts as well.
    auto focusIn = [&](GtkWidget* target) {
        gtk_widget_grab_focus(target);
        ASSERT_TRUE(runUntil([&] {
            GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(root));
            return focus && (focus == target || gtk_widget_is_ancestor(focus, target));
        }));
    };
    // Compares with the value before the press, so it works whether the panel is open or closed.
    // When toggles is false the flag has to stay put for the whole wait, which is why that limit
    // is the shorter one.
    auto press = [&](const char* keys, const Observable<bool>& flag, bool toggles) {
        bool before = flag.get();
        ASSERT_TRUE(brenlo::testing::pressAccelerator(keys));
        if (toggles)
            EXPECT_TRUE(runUntil([&] { return flag.get() != before; }, 3000)) << keys;
        else
            EXPECT_FALSE(runUntil([&] { return flag.get() != before; }, 500)) << keys;
    };

    EXPECT_STREQ(gtk_widget_get_tooltip_text(brenlo::testing::findNamed(root, "agents-button")),
                 "Agent access and MCP setup  Shift+Ctrl+A");

    // The address field of the new window: Shift+Ctrl+A takes its selection away.
    GtkWidget* bar = brenlo::testing::findNamed(root, "navigation-bar");
    // The test relies on a new window putting the focus into its address field by itself. The
    // focused widget is the inner GtkText, not the bar around it.
    ASSERT_TRUE(runUntil([&] {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(root));
        return focus && GTK_IS_TEXT(focus) && gtk_widget_is_ancestor(focus, bar);
    }));
    GtkWidget* text = gtk_root_get_focus(GTK_ROOT(root));
    gtk_editable_set_text(GTK_EDITABLE(text), "selected");
    // An end of -1 means the end of the text, so all of it is selected.
    gtk_editable_select_region(GTK_EDITABLE(text), 0, -1);
    press("<Shift><Control>a", w.showAgents, false);
    // GTK returns false when nothing is selected. Together with the unchanged panel flag this
    // shows that the field itself handled the key.
    EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(text), nullptr, nullptr))
        << "the field selected nothing";
    press("<Shift><Control>g", w.showLive, true);
    // Reverses the toggle that the key press just made, so the live panel is back where it was
    // before the page is tested.
    w.toggleLive();

    // The page and a button have neither key.
    WebKitWebView* view = showPage(w.current().get(), server.url("/a"));
    ASSERT_TRUE(view);
    focusIn(GTK_WIDGET(view));
    // Pressed twice, the key has to work in both directions, and the panel ends in the state it
    // started in.
    press("<Shift><Control>a", w.showAgents, true);
    press("<Shift><Control>a", w.showAgents, true);
    focusIn(brenlo::testing::findNamed(root, "agents-button"));
    press("<Shift><Control>g", w.showLive, true);
    press("<Shift><Control>g", w.showLive, true);

    // The find field's Shift+Ctrl+G is its previous match.
    w.showFind = true;
    // The find field may appear only some time after the flag is set, so it is looked up until it
    // exists.
    ASSERT_TRUE(runUntil([&] { return brenlo::testing::findNamed(root, "find-field"); }));
    focusIn(brenlo::testing::findNamed(root, "find-field"));
    press("<Shift><Control>g", w.showLive, false);
}

// About shows the application's own icon, which comes with the application.
TEST_F(Commands, AboutShowsTheApplicationsIcon) {
    openWindow();
    run(BrowserCommands::about);
    AdwAboutWindow* about = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // The list belongs to GTK and is not released here, unlike the items taken from it.
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            // g_list_model_get_item returns a new reference, so each item is released below. The
            // about pointer kept from the loop holds no reference of its own; GTK keeps the window
            // alive until it is destroyed.
            auto* window = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
            if (ADW_IS_ABOUT_WINDOW(window)) about = ADW_ABOUT_WINDOW(window);
            g_object_unref(window);
        }
        // Finding the window is not enough: it also has to be on screen.
        return about && gtk_widget_get_mapped(GTK_WIDGET(about));
    }));
    // The string belongs to the About window, so the window may only be destroyed after the last
    // use of it.
    const char* icon = adw_about_window_get_application_icon(about);
    ASSERT_TRUE(icon);
    EXPECT_STREQ(icon, stylesheet::applicationIcon);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(about)));
    // The name alone proves little, since GTK draws a placeholder for an unknown icon. The theme
    // of this display has to know it.
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon)) << "not the broken-image icon";
    gtk_window_destroy(GTK_WINDOW(about));
}

// The shortcuts as GTK labels them, which is also what tooltips show.
TEST_F(Commands, ShortcutsUseTheDesktopsKeys) {
    struct Case {
        const char* action;
        const char* label;
    };
    // An empty label means that the command has no shortcut.
    const Case cases[] = {
        {BrowserCommands::newWindow, "Ctrl+N"},
        {BrowserCommands::newTab, "Ctrl+T"},
        {BrowserCommands::openLocation, "Ctrl+L"},
        {BrowserCommands::closeTab, "Ctrl+W"},
        {BrowserCommands::closeWindow, "Shift+Ctrl+W"},
        {BrowserCommands::moveTabToNewWindow, ""},
        {BrowserCommands::checkForUpdates, ""},
        {NavigationCommands::back, "Alt+Left"},
        {NavigationCommands::forward, "Alt+Right"},
        {NavigationCommands::reload, "Ctrl+R"},
        {NavigationCommands::home, "Shift+Ctrl+H"},
        {NavigationCommands::find, "Ctrl+F"},
        {NavigationCommands::toggleBookmark, "Ctrl+D"},
        {NavigationCommands::nextTab, "Ctrl+Tab"},
        {NavigationCommands::previousTab, "Shift+Ctrl+Tab"},
        {NavigationCommands::zoomIn, "Ctrl+="},
        {NavigationCommands::zoomOut, "Ctrl+-"},
        {NavigationCommands::actualSize, "Ctrl+0"},
        {NavigationCommands::lockwyn, "Shift+Ctrl+P"},
        {NavigationCommands::passkeys, ""},
        {NavigationCommands::toggleLive, "Shift+Ctrl+G"},
        {NavigationCommands::toggleAgents, "Shift+Ctrl+A"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcuts::label(std::string("app.") + c.action), c.label) << c.action;

    // The keys Linux browsers also answer to.
    auto accels = [&](const char* action) {
        return application()->get_accels_for_action(std::string("app.") + action);
    };
    auto has = [&](const char* action, const char* accel) {
        // Compares whole strings, so an accelerator has to be spelled the way GTK writes it, for
        // instance with Shift before Control.
        auto list = accels(action);
        return std::find(list.begin(), list.end(), Glib::ustring(accel)) != list.end();
    };
    EXPECT_TRUE(has(NavigationCommands::back, "<Control>bracketleft"));
    EXPECT_TRUE(has(NavigationCommands::forward, "<Control>bracketright"));
    EXPECT_TRUE(has(NavigationCommands::reload, "F5"));
    // Nothing takes the desktop's find-previous and deselect-all keys.
    for (const auto& name : menuActions()) {
        // The labels above show these two keys for toggleLive and toggleAgents, yet neither may be
        // registered as an application accelerator, because a focused field that uses the key has
        // to get it.
        EXPECT_FALSE(has(name.c_str(), "<Shift><Control>g")) << name;
        EXPECT_FALSE(has(name.c_str(), "<Shift><Control>a")) << name;
    }
}

}  // namespace
