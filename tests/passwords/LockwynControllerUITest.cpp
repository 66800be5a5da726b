// The login flow of a window on real HTTPS login pages, against the stand-in Lockwyn: what it
// binds to, what it sends, what it puts into the page, what it says, and what it drops.

#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/Resources.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/passwords/LoginForm.h"
#include "Brenlo/passwords/LoginRoute.h"
#include "Brenlo/window/SheetWindow.h"
#include "tests/passwords/LoginFlowFixture.h"

using namespace brenlo;
using namespace brenlo::testing;
using Action = LockwynWire::Action;
using Controller = LockwynController;

namespace {

// Takes the servers, the window, the controller and the test clock from LoginFlowTest and adds
// shortcuts for the sign-in rules, which are stored by site and page.
class LockwynControllerTest : public LoginFlowTest {
protected:
    // Dereferences the result unchecked, so it is meant for addresses that have a login route,
    // such as pages of the secure server.
    LoginRoute routeOf(const std::string& path) const { return *LoginRoute::make(secure.url(path), false); }
    LoginApprovals& approvals() const { return *session.approvals; }
};

TEST_F(LockwynControllerTest, BindsOnlyToAFinishedSecurePageOfTheCurrentPersonalTab) {
    open(plain.url("/login"));
    EXPECT_FALSE(controller->bound(*tab())) << "plain HTTP";
    EXPECT_FALSE(controller->route.get());

    // The handler shares ownership of the flag, so the flag stays valid for as long as the server
    // keeps the handler.
    auto held = std::make_shared<bool>(false);
    // A paused message sends no response, which holds the tab in its loading state for as long as
    // the test needs it.
    secure.handle("/slow", [held](SoupServerMessage* message) {
        soup_server_message_pause(message);
        *held = true;
    });
    tab()->load(secure.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return *held && tab()->loading(); }));
    EXPECT_FALSE(controller->bound(*tab())) << "while loading";
    tab()->stopLoading();

    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    open(secure.url("/login"));
    // The same address binds in a personal tab at the end of this test, so the kind of the tab is
    // what decides here.
    EXPECT_FALSE(controller->bound(*agent)) << "an agent tab";
    EXPECT_FALSE(controller->route.get());

    // A server whose certificate nothing trusts, let through as an exception: not secure.
    auto stranger = TestCertificates::shared().stranger();
    TestServer untrusted(stranger.get());
    untrusted.page("/login", loginPage);
    // Without the exception the page would not load at all, and the refusal would prove nothing
    // about how the controller treats such a certificate.
    webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(), stranger.get(), "127.0.0.1");
    browser->close(agent, ClosedBy::user);
    open(untrusted.url("/login"));
    EXPECT_FALSE(controller->bound(*tab())) << "a certificate accepted as an exception";
    EXPECT_FALSE(controller->route.get());

    open(secure.url("/login"));
    // The counterpart to the refusals above: a finished page with an accepted certificate in a
    // personal tab binds.
    ASSERT_TRUE(controller->bound(*tab()));
    EXPECT_EQ(controller->route.get(), routeOf("/login"));
    EXPECT_TRUE(controller->active());
    // Binding alone starts no exchange; Lockwyn hears nothing until an action is performed.
    EXPECT_TRUE(requests().empty());
}

TEST_F(LockwynControllerTest, FillsSignsInAndRemembersTheSignInAndFillsOnlyCodesThatStayValid) {
    bindLogin();
    answer(login("acct-1", "ann@example.com", "s3cret"));
    perform(Action::fill);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(field("user"), "ann@example.com");
    EXPECT_EQ(field("pass"), "s3cret");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], nlohmann::json({{"action", "fill"}, {"site", secure.url("/").substr(0, secure.url("/").size() - 1)}}))
        << "only the action and the site";
    EXPECT_FALSE(controller->route.get()) << "a completed fill closes";

    // A manual sign-in with "Auto-login on this page" on stores the page and the answer's account.
    bindLogin();
    controller->remember = true;
    answer(login("acct-7", "bob@example.com", "pa ss"));
    perform(Action::signIn);
    // The page submits its form by itself after the action, so the post can reach the server later
    // than the action ends.
    ASSERT_TRUE(runUntil([&] { return !posts.empty(); }));
    // Form encoding turns the @ into %40 and the space in the password into a plus sign.
    EXPECT_EQ(posts[0], "user=bob%40example.com&pass=pa+ss");
    auto route = routeOf("/login");
    EXPECT_EQ(approvals().rule(route.siteKey()), (std::vector<std::string>{route.pageKey(), "acct-7"}));

    struct Case {
        double expiresIn;
        std::string expectedMessage, expectedField;
    };
    // The limit itself is refused: a code with exactly 2 seconds left is not filled, while one
    // with 2.5 seconds is.
    for (const Case& c : {Case{2.0, Controller::codeExpiringText, ""}, Case{2.5, "", "482913"}}) {
        SCOPED_TRACE(c.expiresIn);
        open(secure.url("/code"));
        ASSERT_TRUE(controller->bound(*tab()));
        LockwynStandin::Login code;
        code.account = "acct-1";
        code.code = "482913";
        code.expiresIn = c.expiresIn;
        // Stamped with the test's clock, so no time has passed since the answer was made and
        // expiresIn is the whole remaining life of the code.
        code.now = clock.wall();
        answer(code);
        perform(Action::code);
        EXPECT_EQ(message(), c.expectedMessage);
        EXPECT_EQ(field("otp"), c.expectedField);
    }
}

TEST_F(LockwynControllerTest, AnswersThatDoNotFitAreRefusedWithTheirSentence) {
    bindLogin();
    // Name and password are complete and only the account is missing, so the refusal can have no
    // other cause.
    LockwynStandin::Login nobody;
    nobody.username = "ann";
    nobody.password = "x";
    answer(nobody);
    perform(Action::fill);
    EXPECT_EQ(message(), Controller::loginChangedText) << "no account, though none was asked for";
    EXPECT_EQ(field("pass"), "");
    EXPECT_TRUE(controller->route.get()) << "a failure keeps the binding";

    LockwynStandin::Login refusal;
    refusal.error = "Lockwyn is locked.";
    answer(refusal);
    perform(Action::fill);
    EXPECT_EQ(message(), "Lockwyn is locked.");

    // The stand-in closes its input unread: the request, too big for the pipe, cannot be written.
    LockwynStandin::Scenario closing;
    closing.closeInput = true;
    LockwynStandin::play(closing);
    controller->username = "ann";
    // 100 * 1024 = 102400 bytes are more than the 65536 a Linux pipe holds by default, so the
    // write cannot finish into the buffer and meets the closed end. They are also below the
    // client's limit of 131072, which would refuse the request before any start.
    controller->password = std::string(100 * 1024, 'p');
    perform(Action::save);
    EXPECT_EQ(message(), Controller::connectionFailedText);
    EXPECT_EQ(controller->username.get(), "ann") << "the editor keeps what was typed";
}

TEST_F(LockwynControllerTest, OneActionAtATimeAndLeavingThePageDropsItsAnswerSilently) {
    bindLogin();
    // Set by hand, so that the check after leaving the page can see the sheet being closed.
    controller->presented = true;
    LockwynStandin::Scenario hang;
    hang.hang = true;
    LockwynStandin::play(hang);
    // Called on the controller directly, because this exchange does not finish and the test has to
    // go on while it runs.
    controller->perform(Action::fill, std::nullopt, false, false);
    ASSERT_TRUE(runUntil([] { return requests().size() == 1; }));
    // The second action is refused with a message and neither queued nor put in place of the
    // first.
    controller->perform(Action::signIn, std::nullopt, false, false);
    EXPECT_EQ(message(), Controller::pageChangedText);
    EXPECT_TRUE(controller->busy.get()) << "the running action goes on";
    EXPECT_EQ(controller->action.get(), Action::fill);

    tab()->load(secure.url("/other"));
    // Lockwyn's end shows up asynchronously, so the test waits for its log entry before it looks
    // at what the controller has dropped.
    ASSERT_TRUE(runUntil([] { return terminated(); })) << "the cancelled exchange ends Lockwyn";
    EXPECT_FALSE(controller->busy.get());
    EXPECT_FALSE(controller->presented.get());
    EXPECT_EQ(message(), "");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(LockwynControllerTest, ACloseDuringThePrepareDropsItsLateAnswerAndLeavesTheNewerAction) {
    // The form script waits for the page to let it go, so the prepare is still running when the
    // flow is closed.
    std::string script = Resources::text(LoginForm::scriptResource);
    // Puts a wait in front of the real script. The counter on the page tells how many runs have
    // reached it: on the first run the missing value becomes NaN, NaN || 0 gives 0, and adding 1
    // makes 1. Other resources are passed through unchanged.
    session.services.resource = [script](const std::string& name) {
        if (name != LoginForm::scriptResource) return Resources::text(name);
        return "document.documentElement.dataset.waiting = (+document.documentElement.dataset.waiting || 0) + 1;"
               " await new Promise(go => document.addEventListener('go', go, {once: true}));\n" +
               script;
    };
    bindLogin();
    controller->perform(Action::fill, std::nullopt, false, false);
    ASSERT_TRUE(runUntil([&] { return evaluate(view(), "document.documentElement.dataset.waiting") == "1"; }));
    controller->close();
    // The flow is free at once, although the script of the closed action is still waiting in the
    // page.
    EXPECT_FALSE(controller->busy.get());

    LockwynStandin::Scenario hang;
    hang.hang = true;
    LockwynStandin::play(hang);
    // Closing dropped the binding, so the page is bound again before the next action.
    ASSERT_TRUE(controller->bound(*tab()));
    controller->perform(Action::signIn, std::nullopt, false, false);
    // The page was not reloaded, so the count goes on to 2 and both scripts now wait for the same
    // event.
    ASSERT_TRUE(runUntil([&] { return evaluate(view(), "document.documentElement.dataset.waiting") == "2"; }));
    // One event lets both scripts go, the old one as well as the new one. The comma expression
    // makes a plain string the result of the evaluation.
    evaluate(view(), "document.dispatchEvent(new Event('go')), 'sent'");
    ASSERT_TRUE(runUntil([] { return requests().size() == 1; })) << "only the newer action asks Lockwyn";
    // Time for the older run to do harm, by sending a second request or by clearing the state of
    // the newer action.
    settle();
    EXPECT_TRUE(controller->busy.get());
    EXPECT_EQ(requests()[0].value("action", ""), "signIn");
    EXPECT_EQ(message(), "");
    controller->close();
    ASSERT_TRUE(runUntil([] { return terminated(); }));
}

TEST_F(LockwynControllerTest, SavesAndFillsWithWhatWasTyped) {
    // "Save Only": the sheet stays open with the editor closed.
    bindLogin();
    controller->presented = true;
    controller->editor = true;
    controller->username = "new@example.com";
    controller->password = "typed pass";
    // The answer differs from what was typed on purpose: whatever the page receives later shows
    // which of the two it came from.
    answer(login("acct-2", "other", "other"));
    perform(Action::save);
    EXPECT_EQ(message(), Controller::savedText);
    EXPECT_FALSE(controller->editor.get());
    EXPECT_TRUE(controller->presented.get());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].value("username", ""), "new@example.com");
    EXPECT_EQ(requests()[0].value("password", ""), "typed pass");
    // A plain save leaves the page alone.
    EXPECT_EQ(field("pass"), "");

    // "Save & Fill" in front: the page gets the values sent, not Lockwyn's.
    controller->username = "new@example.com";
    controller->password = "typed pass";
    // The third argument asks for the page to be filled after the save.
    perform(Action::save, std::nullopt, true);
    EXPECT_EQ(field("user"), "new@example.com");
    EXPECT_EQ(field("pass"), "typed pass");
    EXPECT_FALSE(controller->presented.get());
    EXPECT_FALSE(controller->route.get());

    // A save answered with choices shows them and keeps what was typed for the update. (Without
    // a window manager nobody gives the window the focus back from its closed sheet.)
    makeKey(*shown);
    open(secure.url("/other"));
    ASSERT_TRUE(controller->bound(*tab()));
    LockwynStandin::Login two;
    two.choices = {LockwynStandin::choice("id-a", "a@example.com", "A", true),
                   LockwynStandin::choice("id-b", "b@example.com", "", false)};
    answer(two);
    controller->username = "b@example.com";
    controller->password = "newer";
    perform(Action::save, std::nullopt, true);
    ASSERT_EQ(controller->choices.get().size(), 2u) << message();
    EXPECT_EQ(controller->choices.get()[1].id, "id-b");
    // The wish to fill has to outlive the detour through the chooser; the update below passes it
    // on.
    EXPECT_TRUE(controller->fillAfterSave.get());
    answer(login("id-b", "b@example.com", "newer"));
    // Completes the interrupted save: the chosen id goes out together with the name and password
    // that were typed before the choices came.
    perform(Action::update, "id-b", controller->fillAfterSave.get());
    auto sent = requests().back();
    EXPECT_EQ(sent, nlohmann::json({{"action", "update"},
                                    {"site", sent.value("site", "")},
                                    {"account", "id-b"},
                                    {"username", "b@example.com"},
                                    {"password", "newer"}}));
    EXPECT_EQ(field("pass"), "newer");

    // "Save & Fill" with the browser in the background: saved, but the page is not touched.
    bindLogin();
    controller->presented = true;
    controller->username = "c@example.com";
    controller->password = "later";
    LockwynStandin::Scenario held;
    held.answer = login("acct-3", "c@example.com", "later").text();
    held.hold = hold;
    LockwynStandin::play(held);
    // Earlier requests are still in the log, so the new one is recognised by the count going up.
    size_t before = requests().size();
    controller->perform(Action::save, std::nullopt, false, true);
    ASSERT_TRUE(runUntil([&] { return requests().size() == before + 1; }));
    // A window outside the session is enough to make the browser count as being in the background,
    // even though it belongs to the same process.
    Gtk::Window outside;
    outside.set_default_size(200, 100);
    outside.present();
    ASSERT_TRUE(runUntil([&] { return !session.focus.applicationActive(); }));
    // Released only after the focus has gone, so the answer surely arrives while the browser is in
    // the background.
    LockwynStandin::release(hold);
    ASSERT_TRUE(runUntil([&] { return !controller->busy.get(); }, 60000));
    EXPECT_EQ(message(), Controller::savedCheckText);
    EXPECT_EQ(field("pass"), "");
    // The sheet stays open because its message is the only sign that the fill did not take place.
    EXPECT_TRUE(controller->presented.get());
    outside.hide();
}

TEST_F(LockwynControllerTest, AnActionRunsWhileASheetOfTheWindowHasTheFocus) {
    bindLogin();
    controller->presented = true;
    // Focus moves asynchronously, so the test waits until the sheet is really the active window.
    ASSERT_TRUE(runUntil([] { return sheet() && gtk_window_is_active(sheet()); }));
    // The main window itself is inactive now; a check that looked at it alone would refuse the
    // action.
    EXPECT_FALSE(shown->is_active());
    answer(login("acct-1", "ann@example.com", "s3cret"));
    perform(Action::fill);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(field("pass"), "s3cret");
    EXPECT_FALSE(controller->presented.get());
}

TEST_F(LockwynControllerTest, AnApprovedPageSignsInByItselfOnceAMinute) {
    auto route = routeOf("/login");
    approvals().setRule(route.siteKey(), {route.pageKey(), "acct-7"});
    answer(login("acct-7", "bob@example.com", "auto pass"));
    // Counts sign-ins only; each comparison adds 0 or 1.
    auto signIns = [] {
        size_t n = 0;
        for (auto& request : requests()) n += request.value("action", "") == "signIn";
        return n;
    };
    // The load's end starts it; it waits half a second on the clock before it touches the page.
    showPage(tab(), secure.url("/login"));
    // The flow is busy from the end of the load, before the delay has passed and before anything
    // is sent.
    ASSERT_TRUE(controller->busy.get());
    settle();
    EXPECT_TRUE(requests().empty());
    // The delay runs on the test's clock, so the request can only go out after this step, however
    // long the test has really taken.
    clock.advance(Controller::automaticDelay);
    ASSERT_TRUE(runUntil([&] { return posts.size() == 1; }));
    ASSERT_EQ(signIns(), 1u);
    EXPECT_EQ(requests()[0].value("account", ""), "acct-7");
    EXPECT_EQ(approvals().rule(route.siteKey()), (std::vector<std::string>{route.pageKey(), "acct-7"}))
        << "an automatic sign-in leaves the rule as it is";
    // The action has to be over before the reload, or a busy flow could not be told from a newly
    // started one.
    ASSERT_TRUE(runUntil([&] { return !controller->busy.get(); }));

    // Within a minute of the attempt a reload does nothing; after one it signs in again.
    showPage(tab(), secure.url("/login"));
    EXPECT_FALSE(controller->busy.get());
    // Moves the clock by the full spacing, after which the earlier attempt no longer holds back a
    // new one.
    clock.advance(Controller::automaticSpacing);
    showPage(tab(), secure.url("/login"));
    ASSERT_TRUE(controller->busy.get());
    clock.advance(Controller::automaticDelay);
    ASSERT_TRUE(runUntil([&] { return posts.size() == 2; }));

    // The attempts live only as long as the session: a fresh start signs in at once.
    ASSERT_TRUE(runUntil([&] { return !controller->busy.get(); }));
    // Built over the same stored defaults, as after a restart: the rules are read back, while the
    // attempts start out empty.
    LoginApprovals restarted(session.defaults());
    EXPECT_EQ(restarted.rules().get(), approvals().rules().get());
    EXPECT_TRUE(restarted.attempts.empty());
    approvals().attempts = restarted.attempts;
    showPage(tab(), secure.url("/login"));
    // Busy without the clock having moved, so the emptied attempts are what allows the new
    // sign-in.
    EXPECT_TRUE(controller->busy.get());
    // Closed before the delay has passed, so this run sends nothing and the count of sign-ins
    // stays at 2.
    controller->close();

    // The same page in an agent tab does nothing.
    approvals().attempts.clear();
    // The attempts have just been cleared, so the spacing cannot be what keeps this tab quiet.
    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    showPage(agent, secure.url("/login"));
    EXPECT_FALSE(controller->busy.get());
    EXPECT_EQ(signIns(), 2u);

    // Offered choices, an automatic sign-in does nothing at all; a manual one shows the chooser.
    browser->close(agent, ClosedBy::user);
    LockwynStandin::Login two;
    two.choices = {LockwynStandin::choice("id-a", "a", "A", true), LockwynStandin::choice("id-b", "b", "B", false)};
    answer(two);
    showPage(tab(), secure.url("/login"));
    ASSERT_TRUE(controller->busy.get());
    clock.advance(Controller::automaticDelay);
    // The third request does go out. It is the answer with two choices that ends the automatic run
    // without a trace.
    ASSERT_TRUE(runUntil([&] { return signIns() == 3 && !controller->busy.get(); }));
    EXPECT_TRUE(controller->choices.get().empty());
    EXPECT_EQ(message(), "");
    EXPECT_FALSE(controller->presented.get());
    ASSERT_TRUE(controller->bound(*tab()));
    perform(Action::signIn);
    EXPECT_EQ(controller->choices.get().size(), 2u);
    // Neither run submitted the form, so the page's server has seen just the two earlier posts.
    EXPECT_EQ(posts.size(), 2u);
}

}  // namespace
