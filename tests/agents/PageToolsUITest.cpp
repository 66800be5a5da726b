// Agents reading and operating pages: real browser windows under Xvfb, real agent tabs on pages
// from the local test server, every call through the session's `perform`.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/agents/PageTools.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "agentwire/BrenloError.h"
#include "tests/agents/AgentCallsFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"

namespace brenlo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

// Controls of every kind the tools act on; the page's own script records what it sees.
constexpr const char* formsPage = R"page(<html><head><title>Forms</title></head><body>
<h1>Sign up</h1>
<p>Plain words to read.</p>
<a href="/next">Next page</a>
<button id="counter" onclick="this.textContent = 'Clicked ' + (++window.clicks)">Count</button>
<label>Nickname <input id="nick" type="text"></label>
<label>Secret <input type="password"></label>
<label>Upload <input type="file"></label>
<label>Fruit <select id="fruit"><option value="a">Apple</option><option value="b">Banana</option></select></label>
<form id="signup" onsubmit="event.preventDefault(); document.title = 'Submitted'">
  <label>Email <input id="email" name="email" required></label>
  <button type="submit">Send</button>
</form>
<div style="height: 3000px"></div>
<p id="seen"></p>
<script>
window.clicks = 0;
document.getElementById('nick').addEventListener('input', e => { document.getElementById('seen').textContent = 'heard ' + e.target.value; });
document.getElementById('fruit').addEventListener('change', e => { document.getElementById('seen').textContent = 'chose ' + e.target.value; });
</script>
</body></html>)page";

// The 500 names all differ, so a test can tell a repeated control from a new one, and they are too
// many for a single snapshot.
std::string manyControlsPage() {
    std::string body = "<html><head><title>Many</title></head><body>";
    for (int i = 0; i < 500; ++i) body += "<button>Item " + std::to_string(i) + "</button> ";
    return body + "</body></html>";
}

// Serves the test pages and opens a browser window before each test. The tests then open a tab,
// call the tools by name through the base class, and compare the replies with what the page and
// the tab show.
class PageActions : public testing::AgentCallsTest {
protected:
    // The base class goes first, since the server and the window used here come from it.
    void SetUp() override {
        AgentCallsTest::SetUp();
        server.page("/forms", formsPage);
        server.page("/next", "<html><head><title>Next</title></head><body>Arrived</body></html>");
        server.page("/many", manyControlsPage());
        // The text appears three seconds after the script runs, so a wait for it has to outlast
        // the loading of the page.
        server.page("/late",
                    "<html><head><title>Late</title></head><body><script>setTimeout(() => "
                    "{ document.body.append('Ready now'); }, 3000);</script></body></html>");
        // The click handler keeps the page's script busy for four seconds, longer than the call
        // limit of 1.5 seconds that its test sets.
        server.page("/stuck",
                    "<html><head><title>Stuck</title></head><body><button onclick=\"const end = "
                    "Date.now() + 4000; while (Date.now() < end) {}\">Spin</button></body></html>");
        browser = window();
    }

    // The limit is static and so outlives a test. Restoring it here covers a test that stops
    // before its own reset.
    void TearDown() override {
        PageTools::callTimeout = std::chrono::milliseconds(10000);
        AgentCallsTest::TearDown();
    }

    // Hides the base method so that tests can give a path on the test server instead of a whole
    // URL.
    std::string open(const std::string& path) { return AgentCallsTest::open(server.url(path)); }

    // The ref of the snapshot line whose role and name are these.
    static std::string ref(const json& snapshot, const std::string& role, const std::string& name) {
        // A line has the form ref, role, quoted name. For the line e7 button "Count" the tail is
        // everything from the first space on, and the result is e7. The closing quote that dump
        // adds keeps "Item 1" from matching "Item 10".
        std::string tail = " " + role + " " + json(name).dump();
        for (const auto& line : snapshot["controls"]) {
            auto text = line.get<std::string>();
            auto space = text.find(' ');
            // Compares just the length of the tail, so a line may carry more after the name.
            if (text.compare(space, tail.size(), tail) == 0) return text.substr(0, space);
        }
        // ADD_FAILURE marks the test as failed but lets it run on, which a function that returns a
        // value needs. The "none" returned is merely a placeholder for the calls that follow.
        ADD_FAILURE() << "no " << role << " " << name << " in " << snapshot.dump();
        return "none";
    }

    // A tool's own reply must not use these keys. Printing the whole reply shows where a stray one
    // came from.
    static void expectNoReservedKeys(const json& reply) {
        for (const char* key : {"png", "jpeg", "error"})
            EXPECT_FALSE(reply.contains(key)) << key << ": " << reply.dump();
    }

    // Read from the browser's tab and not through a tool, so it confirms an action independently
    // of the tool's reply.
    std::string title(const std::string& id) const { return tab(id)->title.get(); }

    std::shared_ptr<Browser> browser;
};

TEST_F(PageActions, SnapshotListsTextAndControlsUnderTheBrowsersDescription) {
    std::string id = open("/forms");
    json snapshot = call("browser_snapshot", {{"tab", id}});
    expectNoReservedKeys(snapshot);
    EXPECT_EQ(snapshot["tab"], id);
    EXPECT_EQ(snapshot["url"], server.url("/forms"));
    EXPECT_EQ(snapshot["window"], browser->id);
    EXPECT_NE(snapshot["text"].get<std::string>().find("Plain words to read."), std::string::npos);
    // A role and name that are not listed fail inside ref, and those that are must have a ref of
    // at most 80 characters. The password field is listed under a role of its own, not as a
    // textbox.
    for (const auto& [role, name] : std::vector<std::pair<std::string, std::string>>{{"link", "Next page"},
                                                                                     {"button", "Count"},
                                                                                     {"textbox", "Nickname"},
                                                                                     {"password", "Secret"},
                                                                                     {"combobox", "Fruit"},
                                                                                     {"button", "Send"}})
        EXPECT_LE(ref(snapshot, role, name).size(), 80u);
    // The same control keeps its ref in a later snapshot.
    json again = call("browser_snapshot", {{"tab", id}});
    // Refs from an earlier snapshot stay usable because a later one does not number the controls
    // anew.
    EXPECT_EQ(ref(again, "button", "Count"), ref(snapshot, "button", "Count"));
}

TEST_F(PageActions, EachToolActsOnItsControl) {
    std::string id = open("/forms");
    json snapshot = call("browser_snapshot", {{"tab", id}});
    std::string counter = ref(snapshot, "button", "Count");

    struct Case {
        std::string tool;
        json arguments;
        std::string expected;  // the error, or succeeded
    };
    // The cases share one page and run in order. A list option is found by its label, "Banana", or
    // by its value, "a", with case respected, so "banana" matches nothing and leaves "a" chosen.
    // The wait after the loop depends on that: adding a successful select at the end would change
    // the text it looks for.
    const std::vector<Case> cases = {
        {"browser_click", {{"ref", counter}}, succeeded},
        {"browser_fill", {{"ref", ref(snapshot, "textbox", "Nickname")}, {"text", "Robin"}}, succeeded},
        {"browser_fill",
         {{"ref", ref(snapshot, "password", "Secret")}, {"text", "x"}},
         "Password fields cannot be filled by agents."},
        {"browser_fill",
         {{"ref", ref(snapshot, "file", "Upload")}, {"text", "/etc/passwd"}},
         "File inputs cannot be filled by agents."},
        {"browser_select", {{"ref", ref(snapshot, "combobox", "Fruit")}, {"value", "Banana"}}, succeeded},
        {"browser_select", {{"ref", ref(snapshot, "combobox", "Fruit")}, {"value", "a"}}, succeeded},
        {"browser_select",
         {{"ref", ref(snapshot, "combobox", "Fruit")}, {"value", "banana"}},
         "No option of that list has that value or label."},
        {"browser_click", {{"ref", "e9999"}}, "Unknown control reference. Take a snapshot first."},
    };
    for (const auto& c : cases) {
        // The table is const and shares no tab, so the tab is added to a copy.
        json arguments = c.arguments;
        arguments["tab"] = id;
        EXPECT_EQ(error(c.tool, arguments), c.expected) << c.tool << " " << c.arguments.dump();
        // The tab must be free again after a refusal as well as after a success.
        EXPECT_FALSE(tab(id)->busy);
    }
    // The page's change listener writes this text, so finding it shows that the select raised the
    // event and did not just set the value.
    json seen = call("browser_wait_for", {{"tab", id}, {"text", "chose a"}});
    EXPECT_EQ(seen["found"], true);
    json after = call("browser_snapshot", {{"tab", id}});
    // The click renamed the button from "Count" to "Clicked 1", yet its ref is unchanged: a ref
    // belongs to the element and not to its name.
    EXPECT_EQ(ref(after, "button", "Clicked 1"), counter);
    EXPECT_EQ(call("browser_wait_for", {{"tab", id}, {"text", "Clicked 1"}})["found"], true);

    // The page's own listener heard the fill.
    std::string nick = ref(after, "textbox", "Nickname");
    json filled = call("browser_fill", {{"tab", id}, {"ref", nick}, {"text", "Kestrel"}});
    expectNoReservedKeys(filled);
    EXPECT_EQ(call("browser_wait_for", {{"tab", id}, {"text", "heard Kestrel"}})["found"], true);

    // The required field stops the form; once filled, the form is sent.
    std::string send = ref(after, "button", "Send");
    std::string stopped = error("browser_submit", {{"tab", id}, {"ref", send}});
    // Searching backwards from position 0 tests for a prefix. What follows the field's name is
    // left open.
    EXPECT_EQ(stopped.rfind("The form was not submitted: Email", 0), 0u) << stopped;
    // The title is set by the form's submit handler, so an unchanged title means the handler did
    // not run.
    EXPECT_NE(title(id), "Submitted");
    call("browser_fill", {{"tab", id}, {"ref", ref(after, "textbox", "Email")}, {"text", "a@example.com"}});
    // The handler prevents the real submission, so the page stays and the refs in the same
    // snapshot still serve for the link below.
    expectNoReservedKeys(call("browser_submit", {{"tab", id}, {"ref", send}}));
    // The title reaches the tab through the main loop, so it is waited for and not compared at
    // once.
    EXPECT_TRUE(runUntil([&] { return title(id) == "Submitted"; }));

    // A link leads away, and the refs of the old page are refused there.
    call("browser_click", {{"tab", id}, {"ref", ref(after, "link", "Next page")}});
    EXPECT_TRUE(runUntil([&] { return title(id) == "Next"; }));
    EXPECT_EQ(error("browser_click", {{"tab", id}, {"ref", counter}}),
              "Unknown control reference. Take a snapshot first.");
}

TEST_F(PageActions, MoveShowsThePointerOnlyWithTheOptionAndScrollHidesIt) {
    std::string id = open("/forms");
    json snapshot = call("browser_snapshot", {{"tab", id}});
    std::string counter = ref(snapshot, "button", "Count");
    auto shown = tab(id);

    session.preferences.modify([](Options& options) { options.agentCursor = false; });
    // With the option off the move still answers with its point. That reply is kept to compare
    // with the one given while the pointer is shown.
    json quiet = call("browser_move", {{"tab", id}, {"ref", counter}});
    EXPECT_FALSE(AgentPointer::of(*shown).cursor.get());

    session.preferences.modify([](Options& options) { options.agentCursor = true; });
    json moved = call("browser_move", {{"tab", id}, {"ref", counter}});
    expectNoReservedKeys(moved);
    // The reply must not depend on whether the user sees the pointer.
    EXPECT_EQ(moved, quiet);
    // Stops the test when there is no pointer, since the next line dereferences it.
    ASSERT_TRUE(AgentPointer::of(*shown).cursor.get());
    const AgentPoint& point = *AgentPointer::of(*shown).cursor.get();
    // The pointer is stored as a fraction of the view, while the reply gives page units: x 200 in
    // a width of 800 is stored as 0.25.
    EXPECT_DOUBLE_EQ(point.x, moved["x"].get<double>() / moved["width"].get<double>());
    EXPECT_DOUBLE_EQ(point.y, moved["y"].get<double>() / moved["height"].get<double>());
    EXPECT_EQ(point.operation, "move");
    EXPECT_EQ(point.agent, "Scout");

    json scrolled = call("browser_scroll", {{"tab", id}, {"dy", 500}});
    expectNoReservedKeys(scrolled);
    EXPECT_FALSE(AgentPointer::of(*shown).cursor.get());
    // The page holds a block 3,000 pixels high, so there is room to scroll down by 500.
    EXPECT_GT(scrolled["scrollY"].get<double>(), 0);
}

// Controls that the page took off the screen, or out of the document, after the snapshot.
TEST_F(PageActions, ActionsOnAControlNoLongerShownAskForANewSnapshot) {
    std::string id = open("/forms");
    // Two messages, because a control that is hidden but still in the document is told apart from
    // one that has left it.
    constexpr const char* unshown = "That control is no longer shown on the page. Take another snapshot.";
    constexpr const char* removed = "That control is no longer on the page. Take another snapshot.";
    struct Change {
        const char* name;
        const char* script;  // run in the page on each control used below, as `el`
        const char* expected;
    };
    // The zero-sized case also clears the padding and border, which would otherwise give a button
    // a visible box, and uses inline-block so that the width and height apply.
    const std::vector<Change> changes = {
        {"hidden", "el.style.display = 'none'", unshown},
        {"invisible", "el.style.visibility = 'hidden'", unshown},
        {"zero-sized",
         "el.style.cssText = 'width:0;height:0;padding:0;border:0;margin:0;overflow:hidden;display:inline-block'",
         unshown},
        {"removed", "el.remove()", removed},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // Loading the page again undoes the previous change. The refs of the old page are refused
        // afterwards, so a new snapshot is needed too.
        call("browser_navigate", {{"tab", id}, {"url", server.url("/forms")}});
        json fresh = call("browser_snapshot", {{"tab", id}});
        // Runs after the snapshot, so the refs in it point at controls that have since changed.
        // The email field is left out on purpose: the last check of the loop fills it to show that
        // the rest of the page still works.
        evaluate(tab(id)->web.get().get(),
                 std::string("for (const el of [document.getElementById('counter'), document.getElementById('nick'), "
                             "document.getElementById('fruit'), document.querySelector('#signup button')]) { ") +
                     change.script + "; }");
        struct Use {
            const char* tool;
            json arguments;
        };
        // These refs come from the snapshot taken before the change, which still lists all the
        // controls.
        const std::vector<Use> uses = {
            {"browser_click", {{"ref", ref(fresh, "button", "Count")}}},
            {"browser_fill", {{"ref", ref(fresh, "textbox", "Nickname")}, {"text", "Robin"}}},
            {"browser_select", {{"ref", ref(fresh, "combobox", "Fruit")}, {"value", "b"}}},
            {"browser_submit", {{"ref", ref(fresh, "button", "Send")}}},
            {"browser_move", {{"ref", ref(fresh, "button", "Count")}}},
        };
        for (const auto& use : uses) {
            json arguments = use.arguments;
            arguments["tab"] = id;
            EXPECT_EQ(error(use.tool, arguments), change.expected) << use.tool;
        }
        // No click was counted and the title is still "Forms", so neither the click nor the submit
        // took effect despite being called.
        EXPECT_EQ(evaluate(tab(id)->web.get().get(), "String(window.clicks) + document.title"), "0Forms");
        // A control still shown answers as before.
        EXPECT_EQ(error("browser_fill", {{"tab", id}, {"ref", ref(fresh, "textbox", "Email")}, {"text", "a@b.c"}}),
                  succeeded);
    }
}

// An agent that pages by the text offset alone gets each control once, on the pages after the
// first continuing where the last one stopped; and the same the other way round.
TEST_F(PageActions, PagingByOneCursorContinuesTheOther) {
    // The text and the controls both need several snapshots here, which lets either cursor run on
    // after a first page.
    std::string words;
    for (int i = 0; i < 400; ++i) words += "<p>Paragraph number " + std::to_string(i) + " with some words.</p>";
    std::string page = "<html><head><title>Long</title></head><body>" + words;
    for (int i = 0; i < 400; ++i) page += "<button>Item " + std::to_string(i) + "</button> ";
    server.page("/long", page + "</body></html>");
    std::string id = open("/long");

    for (const char* cursor : {"offset", "start"}) {
        SCOPED_TRACE(cursor);
        // Each cursor has its own key in the reply for the next position: nextOffset for the text
        // and nextStart for the controls.
        const char* next = std::string(cursor) == "offset" ? "nextOffset" : "nextStart";
        std::set<std::string> controls;
        std::string text;
        // Only the cursor under test is ever added, so the tool itself has to work out where the
        // other one continues.
        json arguments = {{"tab", id}};
        for (int pages = 0;; ++pages) {
            // A cursor that never came to an end would loop for ever without this limit.
            ASSERT_LT(pages, 50);
            json snapshot = call("browser_snapshot", arguments);
            text += snapshot.value("text", "");
            for (const auto& line : snapshot["controls"])
                EXPECT_TRUE(controls.insert(line.get<std::string>()).second) << line;
            // The cursor under test decides when to stop, even if the reply still offers a next
            // position for the other one.
            if (!snapshot.contains(next)) break;
            arguments[cursor] = snapshot[next];
        }
        // The last paragraph shows that the text was read to its end. Equal results from find and
        // rfind mean the first paragraph occurs once, so no page began again from the top.
        if (std::string(cursor) == "offset") {
            EXPECT_NE(text.find("Paragraph number 399"), std::string::npos);
            EXPECT_EQ(text.find("Paragraph number 0 "), text.rfind("Paragraph number 0 "));
        }
        // Controls continue as far as the cursor paged; the text runs out before them here.
        EXPECT_GE(controls.size(), std::string(cursor) == "offset" ? 150u : 400u);
    }
    // Both cursors named: each is taken as given.
    json both = call("browser_snapshot", {{"tab", id}, {"offset", 0}, {"start", 0}});
    // A zero that is given counts as a position, so both lists start from the beginning.
    EXPECT_EQ(both["start"], 0);
    EXPECT_EQ(both["offset"], 0);
}

TEST_F(PageActions, PagingThroughManyControlsGivesEachOnce) {
    std::string id = open("/many");
    std::set<std::string> names;
    std::set<std::string> refs;
    json arguments = {{"tab", id}};
    int pages = 0;
    // Follows both cursors together, unlike the test above, and ends when the reply offers
    // neither.
    for (;;) {
        json snapshot = call("browser_snapshot", arguments);
        expectNoReservedKeys(snapshot);
        // The part before the first space is the ref and the rest is the role and name. Keeping
        // two sets catches a control that returns under a new ref as well as a ref given to two
        // controls.
        for (const auto& line : snapshot["controls"]) {
            auto text = line.get<std::string>();
            EXPECT_TRUE(refs.insert(text.substr(0, text.find(' '))).second) << text;
            EXPECT_TRUE(names.insert(text.substr(text.find(' '))).second) << text;
        }
        ++pages;
        if (!snapshot.contains("nextStart") && !snapshot.contains("nextOffset")) break;
        // When the controls have run out but text remains, the old start is dropped. Sending it
        // again would ask for controls that were already given.
        if (snapshot.contains("nextStart"))
            arguments["start"] = snapshot["nextStart"];
        else
            arguments.erase("start");
        if (snapshot.contains("nextOffset")) arguments["offset"] = snapshot["nextOffset"];
        ASSERT_LT(pages, 50);
    }
    EXPECT_EQ(names.size(), 500u);
    // One single snapshot holding everything would satisfy the checks above without any paging.
    EXPECT_GT(pages, 1);
}

TEST_F(PageActions, WaitForTextAnswersWhenItAppearsAndTimesOutOtherwise) {
    std::string id = open("/late");
    auto began = std::chrono::steady_clock::now();
    json found = call("browser_wait_for", {{"tab", id}, {"text", "Ready now"}});
    EXPECT_EQ(found["found"], true);
    // The page's timer of three seconds began while the page was opening, before the clock here,
    // so half a second is allowed for that.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2500ms);

    // The text wait shares the load wait's deadline; a short one keeps the rule and the test quick.
    Dispatcher::loadTimeout = 2000ms;
    began = std::chrono::steady_clock::now();
    // The shortened limit of two seconds must run out in full, give or take 100 milliseconds,
    // before the wait gives up.
    EXPECT_EQ(error("browser_wait_for", {{"tab", id}, {"text", "Never there"}}), PageTools::waitTimedOutMessage);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1900ms);
    // A wait that timed out must not leave the tab marked as busy.
    EXPECT_FALSE(tab(id)->busy);
}

TEST_F(PageActions, APageThatDoesNotAnswerEndsTheCallAndFreesTheTab) {
    // The page spins longer than a call may take; the rule is the same at 10 seconds.
    PageTools::callTimeout = 1500ms;
    std::string id = open("/stuck");
    // Taken before the click, as the page cannot answer a snapshot while its handler spins.
    json snapshot = call("browser_snapshot", {{"tab", id}});
    EXPECT_EQ(error("browser_click", {{"tab", id}, {"ref", ref(snapshot, "button", "Spin")}}),
              PageTools::noAnswerMessage);
    // The tab is released when the call ends, although the page may still be spinning at this
    // moment.
    EXPECT_FALSE(tab(id)->busy);
    // The longer limit lets the next call outlast what is left of the four seconds.
    PageTools::callTimeout = 10000ms;
    // The outcome of this snapshot is left open. What counts is that the tab is not refused as
    // busy because of the abandoned click.
    EXPECT_NE(error("browser_snapshot", {{"tab", id}}), Dispatcher::busyMessage);
}

// The same tools with the page script replaced, as the session lets a test give the browser's
// own files from a root of its own.
class ReplacedScript : public PageActions {
protected:
    // Controls.js as the build has it, with `head` run before it in the same function.
    void prefixScript(const std::string& head) {
        // Starts from the build's script each time, so a second call replaces the earlier head and
        // does not add to it. A head that returns keeps the rest of the script from running for
        // that request.
        const std::string script = head + Resources::text(PageTools::scriptResource);
        // The script is captured by value because the function stays in the session after this
        // method has returned. Other resources still come from the build.
        session.services.resource = [script](const std::string& name) {
            return name == PageTools::scriptResource ? script : Resources::text(name);
        };
    }
};

TEST_F(ReplacedScript, WithoutThePageScriptEveryActionFailsPlainly) {
    std::string id = open("/forms");
    // The ref has to be fetched while the script still works, since no snapshot can be had
    // afterwards.
    std::string counter = ref(call("browser_snapshot", {{"tab", id}}), "button", "Count");
    // A resource root that lacks the script.
    session.services.resource = [](const std::string& name) {
        // An empty text stands for the absent script, and the tab that is already open is affected
        // too.
        return name == PageTools::scriptResource ? std::string() : Resources::text(name);
    };
    EXPECT_EQ(error("browser_snapshot", {{"tab", id}}), PageTools::pageChangedMessage);
    // The click reports that the control could not be located, not that the page changed, because
    // it has to find the control's point before it acts.
    EXPECT_EQ(error("browser_click", {{"tab", id}, {"ref", counter}}), PageTools::unlocatedMessage);
    EXPECT_FALSE(tab(id)->busy);
}

TEST_F(ReplacedScript, AMoveAnswerWithoutAUsablePointIsNoControl) {
    std::string id = open("/forms");
    std::string counter = ref(call("browser_snapshot", {{"tab", id}}), "button", "Count");
    struct Case {
        const char* what;
        const char* answer;
    };
    // None of these gives a point that can be placed in the view: the position is a fraction of
    // the width, so a width of 0 cannot be used, and a number written as text is not accepted as a
    // number.
    const Case cases[] = {
        {"no coordinates", "{ moved: true }"},
        {"no width", "{ x: 10, y: 10, width: 0, height: 600 }"},
        {"a point as text", "{ x: '10', y: 10, width: 800, height: 600 }"},
    };
    for (const auto& c : cases) {
        // Just the "move" request is answered by the head. Any other action, a click included,
        // would still reach the real script, so the count of clicks below is a true test.
        prefixScript(std::string("if (JSON.parse(request).action === 'move') return ") + c.answer + ";\n");
        // A click first asks the page to move to the control, and an unusable answer to that must
        // end the call.
        EXPECT_EQ(error("browser_click", {{"tab", id}, {"ref", counter}}), PageTools::unlocatedMessage) << c.what;
        EXPECT_EQ(evaluate(tab(id)->web.get().get(), "String(window.clicks)"), "0")
            << c.what << ": the click never ran";
    }
    EXPECT_FALSE(AgentPointer::of(*tab(id)).cursor.get()) << "no pointer without a point";
}

}  // namespace
}  // namespace brenlo
