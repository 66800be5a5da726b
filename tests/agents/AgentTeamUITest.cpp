// The message composer and the team section of the Agents panel in real browser windows under
// Xvfb, with agents calling in through the real brenlo-mcp and pages from the local test server.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/AgentComposerModel.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/agents/TeamPanelModel.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/VoiceDraft.h"
#include "tests/mcp/McpAgent.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::findNamed;
using brenlo::testing::McpAgent;
using brenlo::testing::settle;
using brenlo::testing::runUntil;
using nlohmann::json;

namespace {

using Model = AgentComposerModel;

// The pointers are borrowed: they hold only until the panel rebuilds its widgets, so tests ask
// again after each change.
std::vector<GtkWidget*> childrenOf(GtkWidget* parent) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* child = gtk_widget_get_first_child(parent); child; child = gtk_widget_get_next_sibling(child))
        out.push_back(child);
    return out;
}

// Every widget under `root` (itself included) for which `wanted` holds, in tree order.
std::vector<GtkWidget*> widgetsUnder(GtkWidget* root, const std::function<bool(GtkWidget*)>& wanted) {
    // A match does not end the descent, so a matching widget inside another match is listed too,
    // after its parent. `root` must not be null.
    std::vector<GtkWidget*> found;
    if (wanted(root)) found.push_back(root);
    for (GtkWidget* child : childrenOf(root))
        for (GtkWidget* inner : widgetsUnder(child, wanted)) found.push_back(inner);
    return found;
}

// A missing label reads as "(none)", so a comparison fails with a clear message instead of
// crashing.
std::string textOf(GtkWidget* label) { return label ? gtk_label_get_text(GTK_LABEL(label)) : "(none)"; }

// Also false when a parent is hidden, and for a widget that was not found.
bool shown(GtkWidget* widget) { return widget && gtk_widget_is_visible(widget); }

// Opens one window with agent access on and the Agents panel showing, then acts through the
// widgets as a user would. Agents come in through McpAgent, so each test sees both sides of the
// exchange. Widgets are looked up by name at each use, since the panel replaces them as its state
// changes.
class AgentTeamTest : public brenlo::testing::BrowserWindowsTest {
protected:
    brenlo::testing::TestServer server;
    BrowserWindow* first = nullptr;
    std::shared_ptr<Browser> browser;

    static void SetUpTestSuite() {
        // GTK's own backend for tests keeps the names widgets give assistive technologies,
        // without a bus; it must be chosen before GTK starts.
        setenv("GTK_A11Y", "test", 1);
        BrowserWindowsTest::SetUpTestSuite();
    }

    void SetUp() override {
        BrowserWindowsTest::SetUp();
        server.page("/page",
                    "<html><head><title>Fares</title></head><body><button onclick=\"document.title = "
                    "'Clicked'\">Go</button></body></html>");
        server.page("/other", "<html><head><title>Hotels</title></head><body>hotels</body></html>");
        // The paused message is never answered, so a navigation to this page stays busy until the
        // load timeout ends it.
        server.handle("/never", [](SoupServerMessage* message) { soup_server_message_pause(message); });
        first = openWindow();
        first->set_default_size(1200, 1000);
        browser = first->browser();
        session.agents->setAccess(true);
        ASSERT_TRUE(session.enabled.get());
        browser->showAgents = true;
        // The panel is built from the main loop, so the tests may look up its widgets only after
        // this wait.
        ASSERT_TRUE(runUntil([&] { return named("agent-composer") && named("team-panel"); }));
    }

    void TearDown() override {
        session.agents->setAccess(false);
        // The timeout is static and one test shortens it; without this the short value would carry
        // over into later tests.
        Dispatcher::loadTimeout = std::chrono::milliseconds(10000);
        // Released before the base class tears down, so that this pointer does not keep the
        // browser alive past its window.
        browser.reset();
        BrowserWindowsTest::TearDown();
        session.agents->activity.set({});
    }

    GtkWidget* named(const std::string& name, BrowserWindow* window = nullptr) const {
        return findNamed(GTK_WIDGET((window ? window : first)->gobj()), name);
    }
    // Passes a null root through as null, so a lookup inside a missing card or row can go straight
    // to textOf or press.
    GtkWidget* in(GtkWidget* root, const std::string& name) const { return root ? findNamed(root, name) : nullptr; }
    // Emitting "clicked" would reach a disabled button too, hence the check of its sensitivity. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    static void press(GtkWidget* button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(gtk_widget_is_sensitive(button));
        g_signal_emit_by_name(button, "clicked");
    }

    GtkTextBuffer* field() const { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(named("composer-field"))); }
    // Replaces the field's text as typing and pasting do.
    void type(const std::string& text) const {
        gtk_text_buffer_set_text(field(), text.c_str(), -1);
        settle();
    }
    std::string fieldText() const {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(field(), &start, &end);
        // GTK returns a new string, freed at the end of the scope after the result has been copied
        // from it.
        g_autofree char* text = gtk_text_buffer_get_text(field(), &start, &end, false);
        return text;
    }
    GtkDropDown* picker() const { return GTK_DROP_DOWN(named("composer-recipient")); }
    // The options in list order. Position 0 is "Choose agent", so one known agent makes two
    // choices.
    std::vector<std::string> choices() const {
        std::vector<std::string> out;
        GListModel* model = gtk_drop_down_get_model(picker());
        for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
            out.push_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
        return out;
    }
    // Chooses the agent whose option reads `label`, as the user does in the picker's list.
    void choose(const std::string& label) const {
        auto all = choices();
        auto found = std::find(all.begin(), all.end(), label);
        ASSERT_NE(found, all.end()) << label;
        // The list is read in the model's order, so the offset is the position to select: 1 for
        // the first agent after "Choose agent".
        gtk_drop_down_set_selected(picker(), static_cast<guint>(found - all.begin()));
        settle();
    }
    std::string status() const { return textOf(named("composer-status")); }
    bool sendEnabled() const { return gtk_widget_is_sensitive(named("composer-send")); }
    void sendMessage() const {
        press(named("composer-send"));
        settle();
    }
    // Newest message first.
    std::vector<GtkWidget*> cards() const { return childrenOf(named("composer-cards")); }

    // An agent known to the browser: it has polled its inbox once. Gives its peer.
    static Peer seen(McpAgent& agent) {
        // The call makes the agent known to the browser, and its answer names the caller. The id
        // and name come from there because the browser assigns the id the picker uses.
        json self = agent.call("browser_inbox")["self"];
        return Peer(self.value("id", ""), self.value("name", ""));
    }
    // The label as the picker shows it: an agent "Scout" with id "a1b2c3d4" reads "Scout · a1b2c".
    static std::string option(const Peer& peer) { return peer.name + " · " + peer.id.substr(0, 5); }

    // The rows of the team section: each agent's name with its tabs' titles.
    std::vector<std::vector<std::string>> teamRows(BrowserWindow* window = nullptr) const {
        // One row for each agent, name first: {"Alpha", "Fares", "Hotels"} is Alpha with two
        // claimed tabs. A hidden section gives no rows, so it cannot be told from a missing one.
        std::vector<std::vector<std::string>> rows;
        GtkWidget* agents = named("team-agents", window);
        if (!shown(agents)) return rows;
        for (GtkWidget* agent : childrenOf(agents)) {
            std::vector<std::string> row;
            for (GtkWidget* label : widgetsUnder(agent, [](GtkWidget* w) {
                     return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "team-agent-name");
                 }))
                row.push_back(textOf(label));
            // A tab's title is the label inside a button, found by widget name, while the agent's
            // name is found by its CSS class.
            for (GtkWidget* title : widgetsUnder(agent, [](GtkWidget* w) {
                     return GTK_IS_BUTTON(w) && std::string(gtk_widget_get_name(w)) == "team-tab-title";
                 }))
                row.push_back(textOf(gtk_button_get_child(GTK_BUTTON(title))));
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(AgentTeamTest, WithNoAgentYetOnlyChooseAgentAndTheHintsShow) {
    EXPECT_EQ(choices(), (std::vector<std::string>{"Choose agent"}));
    EXPECT_TRUE(shown(named("composer-hint")));
    EXPECT_EQ(textOf(named("composer-hint")), Model::connectHint);
    EXPECT_TRUE(shown(named("composer-placeholder")));
    EXPECT_EQ(textOf(named("composer-placeholder")), "Speak or type a message…");
    type("Hello");
    EXPECT_FALSE(shown(named("composer-placeholder")));
    // Text alone does not enable Send: a recipient has to be chosen as well.
    EXPECT_FALSE(sendEnabled());
    EXPECT_EQ(status(), Model::dictationStatus);
    EXPECT_TRUE(shown(named("team-empty")));
    EXPECT_EQ(textOf(named("team-empty")), TeamPanelModel::emptyText);
    EXPECT_FALSE(shown(named("team-notes")));
}

// Follows one message through the whole exchange: refused for its length, corrected, queued,
// fetched by the agent and answered. The card is checked at each stage.
TEST_F(AgentTeamTest, AMessageGoesFromQueuedToRetrievedToTheAgentsReply) {
    McpAgent scout("Scout");
    Peer peer = seen(scout);
    ASSERT_TRUE(runUntil([&] { return choices().size() == 2; }));
    EXPECT_FALSE(shown(named("composer-hint")));
    choose(option(peer));
    // The draft keeps the agent's id, not the label shown in the picker.
    EXPECT_EQ(browser->voice->recipient.get(), peer.id);

    // Too long: the inbox says so and the text stays for editing.
    const std::string tooLong(3001, 'a');
    type(tooLong);
    // Length does not disable Send. At 3,001 characters, one over the limit, the refusal comes
    // from the attempt to send.
    ASSERT_TRUE(sendEnabled());
    sendMessage();
    EXPECT_EQ(status(), "Enter a message of up to 3,000 characters.");
    EXPECT_TRUE(gtk_widget_has_css_class(named("composer-status"), "agents-warning"));
    EXPECT_EQ(fieldText(), tooLong);
    EXPECT_TRUE(cards().empty());

    // The blanks and the line break at the ends show the difference: Copy gives the field's text
    // unchanged, while the card and the agent get it trimmed.
    type("  Find the cheapest fare to Lisbon\n");
    ASSERT_TRUE(shown(named("composer-copy")));
    press(named("composer-copy"));
    EXPECT_EQ(clipboardText(), "  Find the cheapest fare to Lisbon\n");
    sendMessage();
    ASSERT_TRUE(runUntil([&] { return cards().size() == 1; }));
    EXPECT_EQ(fieldText(), "");
    EXPECT_FALSE(shown(named("composer-copy")));
    EXPECT_EQ(status(), Model::dictationStatus);
    // Position 1 is Scout. Sending clears the text but keeps the recipient, so a second message
    // needs no new choice.
    EXPECT_EQ(gtk_drop_down_get_selected(picker()), 1u) << "the agent stays chosen";
    GtkWidget* card = cards().front();
    EXPECT_EQ(textOf(in(card, "card-to")), "To Scout");
    EXPECT_EQ(textOf(in(card, "card-text")), "Find the cheapest fare to Lisbon");
    EXPECT_EQ(textOf(in(card, "card-state")), "Queued");

    // Fetching the inbox is what moves the message from "Queued" to "Retrieved".
    json inbox = scout.call("browser_inbox");
    ASSERT_EQ(inbox["messages"].size(), 1u) << inbox.dump();
    EXPECT_EQ(inbox["messages"][0]["text"], "Find the cheapest fare to Lisbon");
    ASSERT_TRUE(runUntil([&] { return textOf(in(cards().front(), "card-state")) == "Retrieved"; }));

    // The agent answers by the message's id, which it learned from its inbox.
    json reply = scout.call("browser_reply", {{"id", inbox["messages"][0]["id"]}, {"text", "TAP, 89 euros"}});
    EXPECT_EQ(reply["sent"], true) << reply.dump();
    ASSERT_TRUE(runUntil([&] { return in(cards().front(), "card-reply") != nullptr; }));
    // Fetched again, because the reply may have replaced the card that the old pointer named.
    card = cards().front();
    EXPECT_EQ(in(card, "card-state"), nullptr) << "an answered message has no state label";
    EXPECT_EQ(textOf(in(card, "card-agent")), "Scout");
    EXPECT_EQ(textOf(in(card, "card-reply")), "TAP, 89 euros");
    EXPECT_FALSE(widgetsUnder(card, [](GtkWidget* w) { return GTK_IS_SEPARATOR(w); }).empty());
}

// The limit is 30 messages, and the refused one must stay in the field so that it can be sent once
// there is room.
TEST_F(AgentTeamTest, AFullInboxRefusesUntilACardIsDismissed) {
    McpAgent scout("Scout");
    Peer peer = seen(scout);
    ASSERT_TRUE(runUntil([&] { return choices().size() == 2; }));
    choose(option(peer));
    for (int i = 0; i < 30; ++i) {
        type("Message " + std::to_string(i + 1));
        sendMessage();
        // Counted in the inbox itself, since the cards follow later. After the last round, with i
        // at 29, it holds 30.
        ASSERT_EQ(session.agents->inbox.messages().size(), static_cast<std::size_t>(i + 1));
    }
    type("One more");
    sendMessage();
    EXPECT_EQ(status(), "The inbox is full. Clear a message before sending another.");
    EXPECT_EQ(fieldText(), "One more");
    ASSERT_TRUE(runUntil([&] { return cards().size() == 30; }));

    // The first card is the newest, "Message 30", so "Message 29" leads after it goes.
    press(in(cards().front(), "card-dismiss"));
    ASSERT_TRUE(runUntil([&] { return cards().size() == 29; }));
    EXPECT_EQ(textOf(in(cards().front(), "card-text")), "Message 29");
    // Nothing is typed again: this sends the "One more" kept from the refusal.
    sendMessage();
    ASSERT_TRUE(runUntil([&] { return cards().size() == 30; }));
    EXPECT_EQ(textOf(in(cards().front(), "card-text")), "One more");
    EXPECT_EQ(fieldText(), "");
    EXPECT_EQ(status(), Model::dictationStatus);
}

// Two windows with one claimed tab each. The test checks the order of rows and titles, then what a
// title and Release do, and last that a released tab is open to another agent.
TEST_F(AgentTeamTest, ClaimedTabsShowInWindowOrderATitleShowsItsTabAndReleaseFreesIt) {
    McpAgent alpha("Alpha");
    McpAgent beta("Beta");
    std::string here = alpha.call("browser_open", {{"url", server.url("/page")}})["tab"];
    // Opened between the two browser_open calls, so that the second tab lands in the new window,
    // which the check below confirms.
    BrowserWindow* second = openWindow();
    std::string there = alpha.call("browser_open", {{"url", server.url("/other")}})["tab"];
    ASSERT_EQ(second->browser()->current().get()->id, there);
    // The tab of the second window is claimed first, yet "Fares" comes before "Hotels" below:
    // titles follow the order of the windows, not of the claims.
    for (const auto& id : {there, here})
        EXPECT_EQ(alpha.call("browser_claim", {{"tab", id}})["claimedBy"]["name"], "Alpha");
    // Beta polls last and so heads the list, although Alpha holds the tabs.
    seen(beta);

    const std::vector<std::vector<std::string>> rows = {{"Beta"}, {"Alpha", "Fares", "Hotels"}};
    ASSERT_TRUE(runUntil([&] { return teamRows() == rows; })) << ::testing::PrintToString(teamRows());

    // The title shows the tab in the other window and brings that window forward.
    second->browser()->setCurrent(second->browser()->tabs.get().front());
    // The other window now shows a different tab and is not active, so both checks after the press
    // can pass only through what the press does.
    makeKey(*first);
    GtkWidget* rowThere = named("team-tab-" + there);
    ASSERT_TRUE(rowThere);
    press(in(rowThere, "team-tab-title"));
    EXPECT_EQ(second->browser()->current().get()->id, there);
    EXPECT_TRUE(runUntil([&] { return second->is_active(); }));

    // Release waits for the agent operation on the tab, and follows it at once.
    Dispatcher::loadTimeout = std::chrono::milliseconds(1500);
    // begin() returns while the call is still running, which leaves time to watch the button. The
    // page never answers, so the navigation lasts until the shortened timeout of 1.5 seconds.
    alpha.begin("browser_navigate", {{"tab", there}, {"url", server.url("/never")}});
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_is_sensitive(in(named("team-tab-" + there), "team-tab-release")); }));
    // Only the busy tab is blocked; Alpha's other tab can still be released.
    EXPECT_TRUE(gtk_widget_is_sensitive(in(named("team-tab-" + here), "team-tab-release")));
    // Collects the answer to the call begun above, so the next call does not meet an unfinished
    // one.
    alpha.finish();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_is_sensitive(in(named("team-tab-" + there), "team-tab-release")); }));

    // A recording of a tab disables its Release as it starts, well before the next redraw.
    auto releaseHere = [&] { return gtk_widget_is_sensitive(in(named("team-tab-" + here), "team-tab-release")); };
    alpha.call("browser_focus", {{"tab", here}});
    json recording = alpha.call("browser_record_start", {{"tab", here}});
    ASSERT_EQ(recording["recording"], true) << recording.dump();
    EXPECT_TRUE(runUntil([&] { return !releaseHere(); }, 3000));
    alpha.call("browser_record_stop");
    // The condition looks the button up anew on each check, so a redraw in between does no harm.
    EXPECT_TRUE(runUntil(releaseHere, 3000));

    // Beta may not use Alpha's tab until the user releases it.
    const std::string claimed = "Tab claimed by Alpha. Ask for a handoff or use another tab.";
    EXPECT_EQ(beta.call("browser_snapshot", {{"tab", here}}).value("error", ""), claimed);
    press(in(named("team-tab-" + here), "team-tab-release"));
    // With no claim left the tab's row disappears, while the claim on the other tab stays.
    ASSERT_TRUE(runUntil([&] { return named("team-tab-" + here) == nullptr; }));
    // Read from the tab rather than written as "Hotels", because the unfinished navigation may
    // have changed the title.
    std::string thereTitle = second->browser()->current().get()->title.get();
    const std::vector<std::vector<std::string>> left = {{"Beta"}, {"Alpha", thereTitle}};
    EXPECT_TRUE(runUntil([&] { return teamRows() == left; })) << ::testing::PrintToString(teamRows());
    json snapshot = beta.call("browser_snapshot", {{"tab", here}});
    ASSERT_FALSE(snapshot.contains("error")) << snapshot.dump();
    ASSERT_FALSE(snapshot["controls"].empty()) << snapshot.dump();
    std::string control = snapshot["controls"][0];
    // A control is listed as one text that starts with its ref, so the part before the first blank
    // is what browser_click takes. Without a blank, the whole text would be used.
    json clicked = beta.call("browser_click", {{"tab", here}, {"ref", control.substr(0, control.find(' '))}});
    EXPECT_FALSE(clicked.contains("error")) << clicked.dump();
}

// The draft belongs to the browser and not to the panel's widgets, so removing the sections would
// not empty it. Text and recipient must be cleared as well.
TEST_F(AgentTeamTest, AccessOffRemovesBothSectionsAndEmptiesTheDraft) {
    McpAgent scout("Scout");
    Peer peer = seen(scout);
    ASSERT_TRUE(runUntil([&] { return choices().size() == 2; }));
    choose(option(peer));
    type("Half written");

    // Switched off through the panel's own control, as the user does it, instead of through
    // setAccess().
    gtk_widget_activate(named("agent-access"));
    ASSERT_TRUE(runUntil([&] { return !session.enabled.get(); }));
    ASSERT_TRUE(runUntil([&] { return named("agent-composer") == nullptr && named("team-panel") == nullptr; }));
    EXPECT_TRUE(shown(named("agent-access")));
    EXPECT_TRUE(shown(named("tool-list")));
    EXPECT_EQ(browser->voice->text.get(), "");
    EXPECT_EQ(browser->voice->recipient.get(), "");

    session.agents->setAccess(true);
    ASSERT_TRUE(runUntil([&] { return named("agent-composer") != nullptr; }));
    EXPECT_EQ(fieldText(), "");
    // Scout is gone from the picker as well: an agent known before access went off is not offered
    // when it comes back on.
    EXPECT_EQ(choices(), (std::vector<std::string>{"Choose agent"}));
}

TEST_F(AgentTeamTest, DictationLeavesTheTextAndEndsWhenThePanelCloses) {
    type("Book the");
    press(named("composer-dictate"));
    // The test's computer has no microphone: the attempt ends in its notice and keeps the text.
    ASSERT_TRUE(runUntil([&] { return browser->voice->notice.get().has_value(); }));
    // The failed attempt is over when its notice appears, so a new one can begin below.
    EXPECT_EQ(browser->voice->phase.get(), VoiceDraft::Phase::idle);
    ASSERT_TRUE(runUntil([&] { return status() == *browser->voice->notice.get(); }));
    EXPECT_EQ(fieldText(), "Book the");

    // Dictating while the panel closes ends the dictation; the words stay.
    browser->voice->begin();
    // Checked with no turn of the main loop after begin(). A turn could already bring the notice
    // about the missing microphone and end this phase, so the checks up to closing the panel must
    // not wait or settle.
    ASSERT_EQ(browser->voice->phase.get(), VoiceDraft::Phase::preparing);
    // While the microphone is prepared the words so far show read-only, and Send waits.
    EXPECT_EQ(std::string(gtk_stack_get_visible_child_name(GTK_STACK(named("composer-area")))), "transcript");
    EXPECT_EQ(textOf(named("composer-transcript")), "Book the");
    // The button holds a box whose last child is its label.
    EXPECT_EQ(textOf(gtk_widget_get_last_child(gtk_button_get_child(GTK_BUTTON(named("composer-dictate"))))),
              "Cancel");
    EXPECT_FALSE(sendEnabled());
    browser->showAgents = false;
    ASSERT_TRUE(runUntil([&] { return named("agent-composer") == nullptr; }));
    // Closing the panel must end the dictation, or it would go on with no control left to stop it.
    EXPECT_EQ(browser->voice->phase.get(), VoiceDraft::Phase::idle);
    EXPECT_EQ(browser->voice->text.get(), "Book the");
}

// Fills both sections with a claimed tab, a shared note and an answered message, so that nearly
// every kind of control is there to be checked for a name.
TEST_F(AgentTeamTest, ThePanelShowsTheComposerAndTheTeamInOrderWithEveryControlNamed) {
    McpAgent alpha("Alpha");
    McpAgent beta("Beta");
    std::string tab = alpha.call("browser_open", {{"url", server.url("/page")}})["tab"];
    alpha.call("browser_claim", {{"tab", tab}});
    alpha.call("browser_note", {{"text", "The fares page lists the cheapest flights first."}});
    Peer peer = seen(alpha);
    seen(beta);
    browser->setCurrent(browser->tabs.get().front());
    // "Choose agent", Alpha and Beta.
    ASSERT_TRUE(runUntil([&] { return choices().size() == 3; }));
    choose(option(peer));
    type("Which fare is the cheapest?");
    sendMessage();
    json inbox = alpha.call("browser_inbox");
    ASSERT_EQ(inbox["messages"].size(), 1u);
    alpha.call("browser_reply", {{"id", inbox["messages"][0]["id"]}, {"text", "The 7:05 flight, 89 euros."}});
    // Waits for the reply and not just for the card, which appears as soon as the message is
    // queued.
    ASSERT_TRUE(runUntil([&] { return cards().size() == 1 && in(cards().front(), "card-reply"); }));
    // Alpha answered last, so it was seen last.
    const std::vector<std::vector<std::string>> rows = {{"Alpha", "Fares"}, {"Beta"}};
    EXPECT_TRUE(runUntil([&] { return teamRows() == rows; })) << ::testing::PrintToString(teamRows());
    GtkWidget* notes = named("team-notes");
    ASSERT_TRUE(shown(notes));
    EXPECT_EQ(std::string(gtk_expander_get_label(GTK_EXPANDER(notes))), "Shared notes (1)");
    EXPECT_FALSE(gtk_expander_get_expanded(GTK_EXPANDER(notes)));
    // A collapsed expander keeps its child out of the widget tree, so the headings can be found
    // only after this.
    gtk_expander_set_expanded(GTK_EXPANDER(notes), true);
    auto headings = widgetsUnder(notes, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "team-note-heading"); });
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(textOf(headings[0]), "Alpha");

    // The access-on group in its order: composer, team, the agent-tab buttons.
    auto group = childrenOf(named("access-on-group"));
    // An ASSERT, since the lines below index up to group[2].
    ASSERT_GE(group.size(), 3u);
    EXPECT_EQ(std::string(gtk_widget_get_name(group[0])), "agent-composer");
    EXPECT_EQ(std::string(gtk_widget_get_name(group[1])), "team-panel");
    EXPECT_EQ(std::string(gtk_widget_get_name(group[2])), "playground-button");

    // Every control of both sections has a name: its own, or the text it shows.
    for (const char* section : {"agent-composer", "team-panel"}) {
        auto controls = widgetsUnder(named(section), [](GtkWidget* w) {
            return GTK_IS_BUTTON(w) || GTK_IS_DROP_DOWN(w) || GTK_IS_TEXT_VIEW(w) || GTK_IS_EXPANDER(w);
        });
        EXPECT_FALSE(controls.empty());
        for (GtkWidget* control : controls) {
            // Looks at the control's own flag only, so one inside a hidden parent is still
            // checked.
            if (!gtk_widget_get_visible(control)) continue;
            bool own = gtk_test_accessible_has_property(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_PROPERTY_LABEL);
            // Text counts when some label inside is not empty; a button with only an icon has none
            // and needs a name of its own.
            bool text = GTK_IS_EXPANDER(control) || !widgetsUnder(control, [](GtkWidget* w) {
                                                         return GTK_IS_LABEL(w) && *gtk_label_get_text(GTK_LABEL(w));
                                                     }).empty();
            // The shown text is enough for a button, and an expander passes through its label. A
            // drop-down or text view must have a name of its own, since what it shows is its
            // value.
            EXPECT_TRUE(own || (GTK_IS_BUTTON(control) && text) || GTK_IS_EXPANDER(control))
                << section << ": " << G_OBJECT_TYPE_NAME(control) << " " << gtk_widget_get_name(control);
        }
    }
    EXPECT_TRUE(
        gtk_test_accessible_has_property(GTK_ACCESSIBLE(named("composer-recipient")), GTK_ACCESSIBLE_PROPERTY_LABEL));

    settle();
    std::string path = saveScreenshot(*Glib::wrap(named("agents-content")), "agents-panel-team");
    EXPECT_FALSE(path.empty());
}

}  // namespace
