// The login-form bridge on real pages over HTTPS: the native checks before a script runs, how the
// script's answers are read, and what "VaultForms.js" does to fixture login forms.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/core/Resources.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/passwords/LoginForm.h"
#include "Brenlo/passwords/PasswordFeatures.h"
#include "tests/core/TabFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

using namespace brenlo;
using namespace brenlo::testing;
using LockwynWire::Action;

namespace {

// A login page whose form tells the page's own script about every input event.
const std::string loginPage = R"(<!DOCTYPE html><html><head><title>Sign in</title></head><body>
<form id="login" method="post" action="/session">
  <label>Email <input id="user" name="user" type="email" autocomplete="username"></label>
  <label>Password <input id="pass" name="pass" type="password" autocomplete="current-password"></label>
  <button type="submit">Sign in</button>
</form>
<script>
  window.inputs = 0;
  for (const field of document.querySelectorAll("input"))
    field.addEventListener("input", () => window.inputs++);
</script></body></html>)";

const std::string codePage = R"(<!DOCTYPE html><html><head><title>Code</title></head><body>
<form method="post" action="/verify">
  <input id="pass" type="password" value="kept">
  <input id="otp" name="otp" inputmode="numeric" autocomplete="one-time-code">
</form></body></html>)";

const std::string framedPage = R"(<!DOCTYPE html><html><head><title>Framed</title></head><body>
<iframe id="frame" srcdoc='<form><input id="user"><input id="pass" type="password"></form>'></iframe>
</body></html>)";

const std::string plainPage = R"(<!DOCTYPE html><html><head><title>Plain</title></head><body><p>Hello</p></body></html>)";

class LoginFormTest : public TabTest {
protected:
    GObjectPtr<GTlsCertificate> certificate = TestCertificates::shared().server();
    TestServer secure{certificate.get()};
    std::string script = Resources::text(LoginForm::scriptResource);
    std::chrono::milliseconds savedDeadline = LoginForm::deadline;

    LoginFormTest() {
        passwords::install(session);
        session.services.resource = [this](const std::string& name) {
            return name == LoginForm::scriptResource ? script : Resources::text(name);
        };
        // The bridge does not look at the connection's trust, so these pages may use the test
        // authority's certificate without the system trusting it.
        webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(),
                                                              certificate.get(), "127.0.0.1");
        secure.page("/login", loginPage);
        secure.page("/code", codePage);
        secure.page("/framed", framedPage);
        secure.page("/plain", plainPage);
    }
    ~LoginFormTest() override { LoginForm::deadline = savedDeadline; }

    // A personal tab in a shown window, on `path` of the HTTPS server.
    std::shared_ptr<Tab> page(const std::string& path) {
        auto browser = window();
        auto tab = browser->current().get();
        tab->load(secure.url(path));
        host(*tab);
        EXPECT_TRUE(settle(*tab));
        EXPECT_FALSE(tab->failure.get()) << tab->failure.get().value_or("");
        // The script only takes fields that are laid out, as a person would see them.
        EXPECT_TRUE(runUntil([&] { return run(*tab, "String(innerWidth > 0)") == "true"; }));
        return tab;
    }

    // The message of the call's BrenloError; empty on success.
    std::string call(const Tab& tab, Action action, const std::string& nonce,
                     std::optional<LockwynWire::Answer> answer = std::nullopt, std::optional<std::string> url = {}) {
        return errorMessage([&] {
            runTask(LoginForm::call(tab, url.value_or(tab.url.get()), action, nonce, std::move(answer)), 20000);
        });
    }

    // What the page shows now, as WebKit draws it, in the test artefacts.
    static void savePage(const Tab& tab, const std::string& name) {
        struct Shot {
            std::string path;
            bool done = false;
        } shot;
        const char* dir = std::getenv("BRENLO_ARTIFACTS");
        shot.path = std::string(dir ? dir : ".") + "/" + name + ".png";
        webkit_web_view_get_snapshot(
            tab.web.get().get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* shot = static_cast<Shot*>(data);
                GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (texture) {
                    gdk_texture_save_to_png(texture, shot->path.c_str());
                    g_object_unref(texture);
                }
                shot->done = true;
            },
            &shot);
        ASSERT_TRUE(runUntil([&] { return shot.done; }));
    }

    static LockwynWire::Answer login(std::string username, std::string password) {
        LockwynWire::Answer answer;
        answer.username = std::move(username);
        answer.password = std::move(password);
        return answer;
    }
};

TEST_F(LoginFormTest, NothingRunsUnlessTheTabStillShowsTheExpectedSettledPage) {
    // The stand-in script counts its runs in the page's document, which every world shares.
    script = "document.documentElement.dataset.runs = (+document.documentElement.dataset.runs || 0) + 1;"
             " return {ready: true};";
    auto tab = page("/login");
    auto runs = [&] { return run(*tab, "document.documentElement.dataset.runs || '0'"); };
    ASSERT_EQ(call(*tab, Action::fill, "N1"), "") << "the stand-in itself is accepted";
    ASSERT_EQ(runs(), "1");

    EXPECT_EQ(call(*tab, Action::fill, "N2", std::nullopt, secure.url("/code")), LoginForm::pageChangedText)
        << "the tab shows another page than the one expected";
    EXPECT_EQ(call(*tab, Action::fill, "N3", std::nullopt, server.url("/login")), LoginForm::pageChangedText)
        << "an address without an HTTPS origin";
    script.clear();
    EXPECT_EQ(call(*tab, Action::fill, "N4"), LoginForm::pageChangedText) << "no script";
    EXPECT_EQ(runs(), "1");

    script = "document.title = 'ran'; return {ready: true};";
    auto held = std::make_shared<bool>(false);
    secure.handle("/slow", [held](SoupServerMessage* message) {
        soup_server_message_pause(message);
        *held = true;
    });
    std::string expected = tab->url.get();
    tab->load(secure.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return *held && tab->loading(); }));
    EXPECT_EQ(call(*tab, Action::fill, "N5", std::nullopt, expected), LoginForm::pageChangedText) << "while loading";
    EXPECT_EQ(call(*tab, Action::fill, "N6", std::nullopt, secure.url("/slow")), LoginForm::pageChangedText)
        << "while the expected page itself loads";
    tab->stopLoading();
    EXPECT_NE(tab->title.get(), "ran");
}

TEST_F(LoginFormTest, OnlyTheRightBooleanOfItsPhaseIsSuccess) {
    auto tab = page("/plain");
    struct Case {
        const char* name;
        const char* body;
        bool apply;
        std::string expected;
    };
    const Case cases[] = {
        {"ready in prepare", "return {ready: true};", false, ""},
        {"filled in apply", "return {filled: true};", true, ""},
        {"a bare true", "return true;", false, LoginForm::formChangedText},
        {"ready as text", "return {ready: 'true'};", false, LoginForm::formChangedText},
        {"ready in apply", "return {ready: true};", true, LoginForm::formChangedText},
        {"a failure", "return {filled: false, failure: 'No form here.'};", true, "No form here."},
        {"a failure that is no text", "return {failure: 7};", false, LoginForm::formChangedText},
        {"nothing", "return;", false, LoginForm::formChangedText},
        {"a throw", "throw new Error('page says hello');", false, LoginForm::scriptFailedText},
        {"a rejected promise", "await Promise.reject(new Error('no'));", true, LoginForm::scriptFailedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.body;
        auto answer = c.apply ? std::optional(login("ann", "secret")) : std::nullopt;
        EXPECT_EQ(call(*tab, Action::fill, "N", answer), c.expected);
    }

    // The arguments, as the script reads them: "value" is the code when there is one.
    script = "return {failure: [site, page, nonce, operation, phase, username, value].join('|')};";
    auto answer = login("ann", "secret");
    answer.code = "123456";
    EXPECT_EQ(call(*tab, Action::code, "NONCE", answer),
              "https://127.0.0.1:" + std::to_string(secure.port()) + "|" + tab->url.get() + "|NONCE|code|apply|ann|123456");
    EXPECT_EQ(call(*tab, Action::signIn, "NONCE"),
              "https://127.0.0.1:" + std::to_string(secure.port()) + "|" + tab->url.get() + "|NONCE|signIn|prepare||");

    // A page whose script never answers is given up on, like one that threw.
    LoginForm::deadline = std::chrono::milliseconds(300);
    script = "await new Promise(() => {});";
    EXPECT_EQ(call(*tab, Action::fill, "N"), LoginForm::scriptFailedText);
}

TEST_F(LoginFormTest, FillsTheFormItPreparedAsTypingWouldAndSignsIn) {
    auto tab = page("/login");
    ASSERT_EQ(call(*tab, Action::fill, "A1"), "");
    ASSERT_EQ(call(*tab, Action::fill, "A1", login("ann@example.com", "s3cret")), "");
    EXPECT_EQ(run(*tab, "document.querySelector('#user').value"), "ann@example.com");
    EXPECT_EQ(run(*tab, "document.querySelector('#pass').value"), "s3cret");
    EXPECT_EQ(run(*tab, "String(window.inputs)"), "2") << "the page heard both fields typed";
    savePage(*tab, "login-form-filled");

    std::string posted;
    secure.handle("/session", [&posted](SoupServerMessage* message) {
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        posted.assign(body->data ? body->data : "", body->length);
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, "<title>Welcome</title>", 22);
    });
    ASSERT_EQ(call(*tab, Action::signIn, "A2"), "");
    ASSERT_EQ(call(*tab, Action::signIn, "A2", login("bob@example.com", "pa ss&word")), "");
    ASSERT_TRUE(runUntil([&] { return !posted.empty(); }, 15000));
    EXPECT_EQ(posted, "user=bob%40example.com&pass=pa+ss%26word");
}

TEST_F(LoginFormTest, ACodeGoesIntoTheCodeFieldAlone) {
    auto tab = page("/code");
    LockwynWire::Answer answer;
    answer.code = "482913";
    answer.password = "not this";
    ASSERT_EQ(call(*tab, Action::code, "C1"), "");
    ASSERT_EQ(call(*tab, Action::code, "C1", answer), "");
    EXPECT_EQ(run(*tab, "document.querySelector('#otp').value"), "482913");
    EXPECT_EQ(run(*tab, "document.querySelector('#pass').value"), "kept");
}

TEST_F(LoginFormTest, StaleForeignAndFramedFormsAreRefused) {
    auto tab = page("/login");
    auto filled = [&] {
        return run(*tab, "document.querySelector('#user').value + document.querySelector('#pass').value");
    };
    ASSERT_EQ(call(*tab, Action::fill, "P1"), "");
    EXPECT_EQ(call(*tab, Action::fill, "OTHER", login("eve", "x")), LoginForm::formChangedText);
    EXPECT_EQ(call(*tab, Action::signIn, "P1", login("eve", "x")), LoginForm::formChangedText)
        << "the apply must be of the operation prepared";
    EXPECT_EQ(filled(), "");
    EXPECT_EQ(call(*tab, Action::fill, "P2", login("eve", "x")), LoginForm::formChangedText) << "never prepared";

    ASSERT_EQ(call(*tab, Action::fill, "P3"), "");
    tab->reload();
    ASSERT_TRUE(settle(*tab));
    EXPECT_EQ(call(*tab, Action::fill, "P3", login("eve", "x")), LoginForm::formChangedText)
        << "a reload is another document";
    EXPECT_EQ(filled(), "");

    // The page cannot see what the script keeps in its own world.
    ASSERT_EQ(call(*tab, Action::fill, "P4"), "");
    EXPECT_EQ(run(*tab, "typeof window.__brenloVault"), "undefined");
    EXPECT_EQ(run(*tab, "String(Object.getOwnPropertyNames(window).some(k => /vault/i.test(k)))"), "false");

    auto framed = page("/framed");
    EXPECT_EQ(call(*framed, Action::fill, "F1"), "No login form was found on this page.");
    EXPECT_EQ(run(*framed, "document.querySelector('#frame').contentDocument.querySelector('#pass').value"), "");

    auto plain = page("/plain");
    EXPECT_EQ(call(*plain, Action::fill, "X1"), "No login form was found on this page.");
    EXPECT_EQ(call(*plain, Action::code, "X2"), "No one-time code field was found on this page.");
}

}  // namespace
