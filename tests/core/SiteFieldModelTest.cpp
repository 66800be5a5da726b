#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/History.h"
#include "Brenlo/core/SiteFieldModel.h"
#include "Brenlo/platform/Characters.h"

using brenlo::History;
using brenlo::SiteFieldModel;
using brenlo::TabKind;
using Command = SiteFieldModel::Command;
using Editing = SiteFieldModel::Editing;

namespace {

// A personal tab's field, being edited, over a small history.
class SiteField : public ::testing::Test {
protected:
    void SetUp() override {
        history.record("https://www.example.com/docs", "Example Docs", TabKind::personal);
        attach(model);
    }

    void attach(SiteFieldModel& field) {
        field.setHistory(&history);
        field.setTab("TAB-1", TabKind::personal);
        field.text.observe([&] { texts.push_back(*field.text); });
        field.signalSubmit().connect([&](const std::string& t) { submitted.push_back(t); });
        field.signalCancel().connect([&] { ++cancels; });
        field.beganEditing();
    }

    // The editor after the user typed or deleted to `text`, caret at the end: what it shows
    // afterwards (with the model's completion applied, as the widget does).
    Editing type(const std::string& text, SiteFieldModel& field) {
        auto end = brenlo::characters::codePoints(text);
        Editing now{text, end, end, false};
        if (auto edit = field.edited(now)) return *edit;
        return now;
    }
    Editing type(const std::string& text) { return type(text, model); }

    Editing caretAtEnd(const std::string& text) {
        auto end = brenlo::characters::codePoints(text);
        return {text, end, end, false};
    }

    std::vector<std::string> hitURLs(const SiteFieldModel& field) {
        std::vector<std::string> out;
        for (const auto& h : field.hits()) out.push_back(h.url);
        return out;
    }

    History history;
    SiteFieldModel model;
    std::vector<std::string> texts;
    std::vector<std::string> submitted;
    int cancels = 0;
};

}  // namespace

TEST_F(SiteField, TypingTheStartOfAHostCompletesItAndReturnOpensTheVisit) {
    auto shown = type("exa");
    EXPECT_EQ(shown, (Editing{"example.com/docs", 3, 16, false}));
    EXPECT_EQ(*model.text, "example.com/docs");
    EXPECT_EQ(model.query(), "exa");
    EXPECT_EQ(model.selection(), "https://www.example.com/docs");
    EXPECT_EQ(hitURLs(model), (std::vector<std::string>{"https://www.example.com/docs"}));

    auto response = model.perform(Command::insertNewline, shown);
    EXPECT_TRUE(response.handled);
    EXPECT_EQ(submitted, (std::vector<std::string>{"https://www.example.com/docs"}));
    EXPECT_FALSE(*model.focused);
    EXPECT_EQ(model.query(), "");
    EXPECT_EQ(model.selection(), std::nullopt);
    EXPECT_TRUE(model.hits().empty());
}

TEST_F(SiteField, InlineCompletionTable) {
    history.record("https://github.example/", "Code", TabKind::personal);
    struct Case {
        const char* typed;
        std::optional<Editing> shown;  // none: the editor keeps what was typed
    } cases[] = {
        {"EXA", Editing{"EXAmple.com/docs", 3, 16}},  // the user's letters keep their case
        {"www.ex", Editing{"www.example.com/docs", 6, 20}},
        {"https://w", Editing{"https://www.example.com/docs", 9, 28}},
        {"gi", Editing{"github.example/", 2, 15}},
        {"docs", std::nullopt},              // inside the address: suggested, not completed
        {"Example D", std::nullopt},         // by title
        {"example.com/docs", std::nullopt},  // nothing left to add
        {"exa ", std::nullopt},
        {"zzz", std::nullopt},
    };
    for (const auto& c : cases) {
        SiteFieldModel field;
        attach(field);
        auto end = brenlo::characters::codePoints(c.typed);
        EXPECT_EQ(field.edited({c.typed, end, end, false}), c.shown) << c.typed;
    }
}

TEST_F(SiteField, TypingOverACompletionCompletesAnewAndBackspaceDoesNot) {
    type("exa");
    // GTK removes the selected completion before it inserts the typed letter.
    EXPECT_EQ(model.edited(caretAtEnd("exa")), std::nullopt);
    EXPECT_EQ(type("exam"), (Editing{"example.com/docs", 4, 16}));
    // Backspace removes the completion, and the next Backspace a letter: no completion.
    EXPECT_EQ(model.edited(caretAtEnd("exam")), std::nullopt);
    EXPECT_EQ(model.edited(caretAtEnd("exa")), std::nullopt);
    EXPECT_EQ(*model.text, "exa");
    EXPECT_EQ(model.selection(), std::nullopt);
    // The list still follows the text.
    EXPECT_EQ(model.hits().size(), 1u);
    // Typing forward completes again.
    EXPECT_EQ(type("exam"), (Editing{"example.com/docs", 4, 16}));
}

TEST_F(SiteField, NoCompletionAwayFromTheEndOrWhileComposing) {
    EXPECT_EQ(model.edited({"exa", 1, 1, false}), std::nullopt);  // caret in the middle
    EXPECT_EQ(model.edited({"exam", 0, 4, false}), std::nullopt);  // text selected
    EXPECT_EQ(model.edited({"examp", 5, 5, true}), std::nullopt);  // an input method composes
    EXPECT_EQ(*model.text, "examp");
    EXPECT_EQ(model.query(), "examp");

    // Nor do keys act while composing: they belong to the input method.
    for (auto command : {Command::moveDown, Command::moveUp, Command::insertNewline, Command::cancel}) {
        auto response = model.perform(command, {"examp", 5, 5, true});
        EXPECT_FALSE(response.handled);
        EXPECT_EQ(response.editor, std::nullopt);
    }
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(*model.focused);
}

TEST_F(SiteField, ArrowsMoveThroughTheSuggestionsAndWrapAround) {
    history.record("https://ex2.example/", "Two", TabKind::personal);
    history.record("https://ex3.example/", "Three", TabKind::personal);
    type("ex");
    ASSERT_EQ(hitURLs(model), (std::vector<std::string>{"https://ex3.example/", "https://ex2.example/",
                                                        "https://www.example.com/docs"}));
    // An edit away from the end keeps the list but highlights nothing.
    model.edited({"ex", 1, 1, false});
    ASSERT_EQ(model.selection(), std::nullopt);

    auto down = model.perform(Command::moveDown, caretAtEnd("ex"));
    EXPECT_TRUE(down.handled);
    EXPECT_EQ(down.editor, caretAtEnd("https://ex3.example/"));
    EXPECT_EQ(model.selection(), "https://ex3.example/");
    EXPECT_EQ(*model.text, "https://ex3.example/");
    model.perform(Command::moveDown, *down.editor);
    auto third = model.perform(Command::moveDown, caretAtEnd(*model.text));
    EXPECT_EQ(model.selection(), "https://www.example.com/docs");
    model.perform(Command::moveDown, *third.editor);
    EXPECT_EQ(model.selection(), "https://ex3.example/");
    auto up = model.perform(Command::moveUp, caretAtEnd(*model.text));
    EXPECT_EQ(up.editor, caretAtEnd("https://www.example.com/docs"));
    // Moving keeps the typed text and the list.
    EXPECT_EQ(model.query(), "ex");
    EXPECT_EQ(model.hits().size(), 3u);

    // Up with nothing highlighted picks the last.
    SiteFieldModel other;
    attach(other);
    other.edited({"ex", 1, 1, false});
    other.perform(Command::moveUp, caretAtEnd("ex"));
    EXPECT_EQ(other.selection(), "https://www.example.com/docs");
}

TEST_F(SiteField, ArrowsWithoutSuggestionsAreNotHandled) {
    type("zzz");
    for (auto command : {Command::moveDown, Command::moveUp}) {
        auto response = model.perform(command, caretAtEnd("zzz"));
        EXPECT_FALSE(response.handled);
        EXPECT_EQ(response.editor, std::nullopt);
    }
    EXPECT_EQ(*model.text, "zzz");
}

TEST_F(SiteField, EscapeRestoresTheTypedTextThenEndsEditing) {
    auto shown = type("exa");
    model.perform(Command::moveDown, shown);
    auto first = model.perform(Command::cancel, caretAtEnd(*model.text));
    EXPECT_TRUE(first.handled);
    EXPECT_EQ(first.editor, caretAtEnd("exa"));
    EXPECT_EQ(*model.text, "exa");
    EXPECT_EQ(model.query(), "");
    EXPECT_EQ(model.selection(), std::nullopt);
    EXPECT_TRUE(model.hits().empty());
    EXPECT_TRUE(*model.focused);
    EXPECT_EQ(cancels, 0);

    auto second = model.perform(Command::cancel, caretAtEnd("exa"));
    EXPECT_TRUE(second.handled);
    EXPECT_EQ(second.editor, std::nullopt);
    EXPECT_FALSE(*model.focused);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(submitted.empty());
}

TEST_F(SiteField, ReturnSubmitsWhatTheEditorHolds) {
    for (const std::string& text : {std::string(""), std::string("zzz top"), std::string("docs")}) {
        submitted.clear();
        model.beganEditing();
        type(text);
        EXPECT_TRUE(model.perform(Command::insertNewline, caretAtEnd(text)).handled);
        EXPECT_EQ(submitted, (std::vector<std::string>{text}));
        EXPECT_FALSE(*model.focused);
    }
}

TEST_F(SiteField, AClickedSuggestionIsAccepted) {
    type("docs");
    model.accept(model.hits().at(0).url);
    EXPECT_EQ(submitted, (std::vector<std::string>{"https://www.example.com/docs"}));
    EXPECT_FALSE(*model.focused);
    EXPECT_TRUE(model.hits().empty());
}

TEST_F(SiteField, TheLargeFieldShowsAtMostThreeSuggestions) {
    for (int i = 0; i < 7; ++i)
        history.record("https://site" + std::to_string(i) + ".example/", "S", TabKind::personal);
    SiteFieldModel large(true);
    attach(large);
    type("site");
    type("site", large);
    EXPECT_EQ(model.hits().size(), 5u);
    EXPECT_EQ(large.hits().size(), 3u);
    // Arrows cycle through the ones shown.
    large.edited({"site", 0, 0, false});
    large.perform(Command::moveUp, caretAtEnd("site"));
    EXPECT_EQ(large.selection(), large.hits().back().url);
}

TEST_F(SiteField, EventsThatCloseTheSuggestions) {
    struct Case {
        const char* name;
        std::function<void()> event;
        bool closes;
    } cases[] = {
        {"focus lost", [&] { model.endedEditing(); }, true},
        {"the embedder ends editing", [&] { model.focused = false; }, true},
        {"another tab", [&] { model.setTab("TAB-2", TabKind::personal); }, true},
        {"the same tab again", [&] { model.setTab("TAB-1", TabKind::personal); }, false},
        {"history turned off", [&] { history.setEnabled(false); }, true},
        {"history cleared", [&] { history.clear(); }, true},
        {"another visit", [&] { history.record("https://other.example/", "O", TabKind::personal); }, false},
    };
    for (const auto& c : cases) {
        history.setEnabled(true);
        history.record("https://www.example.com/docs", "Example Docs", TabKind::personal);
        model.setTab("TAB-1", TabKind::personal);
        model.beganEditing();
        type("ex");
        ASSERT_FALSE(model.hits().empty()) << c.name;
        int notes = 0;
        auto watch = model.signalSuggestionsChanged().connect([&] { ++notes; });
        c.event();
        watch.disconnect();
        EXPECT_EQ(model.query().empty(), c.closes) << c.name;
        EXPECT_EQ(model.hits().empty(), c.closes) << c.name;
        if (c.closes) {
            EXPECT_EQ(model.selection(), std::nullopt) << c.name;
            EXPECT_GT(notes, 0) << c.name;
        }
    }
}

TEST_F(SiteField, AgentTabsGetNeitherSuggestionsNorCompletion) {
    model.setTab("AGENT-1", TabKind::agent);
    EXPECT_EQ(model.edited(caretAtEnd("exa")), std::nullopt);
    EXPECT_TRUE(model.hits().empty());
    EXPECT_FALSE(model.perform(Command::moveDown, caretAtEnd("exa")).handled);
}
