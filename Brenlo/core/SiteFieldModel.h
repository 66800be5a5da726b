#pragma once

// What the address field does with the user's typing, without any widget: inline completion
// from the history, the floating list of suggestions, the arrow keys moving through it, Return
// and Escape. The widget (SiteField in Brenlo/window) reports every edit and key to this model
// and applies what it answers; tests drive the model directly.
//
// Text positions are counted in Unicode code points, as GTK's editables count them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Brenlo/core/History.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class SiteFieldModel {
public:
    static constexpr std::size_t suggestionLimit = 5;
    static constexpr std::size_t largeSuggestionLimit = 3;

    // The text editor as it is now: its text, its selection (start and end in code points; equal
    // for a bare caret) and whether an input method is composing.
    struct Editing {
        std::string text;
        std::size_t selectionStart = 0;
        std::size_t selectionEnd = 0;
        bool composing = false;

        bool operator==(const Editing&) const = default;
    };

    enum class Command { moveDown, moveUp, insertNewline, cancel };

    // The answer to a key command: whether the field consumed the key, and the text and
    // selection to put into the editor, if it changes.
    struct Response {
        bool handled = false;
        std::optional<Editing> editor;
    };

    // `large` is the start page's variant, which shows fewer suggestions.
    explicit SiteFieldModel(bool large = false);
    SiteFieldModel(const SiteFieldModel&) = delete;
    SiteFieldModel& operator=(const SiteFieldModel&) = delete;

    // The field's text, owned by the embedder; the widget shows it whenever it changes.
    Observable<std::string> text;
    // The field is being edited. The embedder may set it to ask for focus or to end editing.
    Observable<bool> focused{false};

    bool large() const { return large_; }
    // The history that completes and suggests (none: neither).
    void setHistory(History* history);
    // The window's current tab; a different tab closes the suggestions.
    void setTab(const std::string& id, TabKind kind);
    bool agent() const { return kind_ == TabKind::agent; }

    // What the user last typed, without inline completion.
    const std::string& query() const { return query_; }
    // The address of the highlighted suggestion.
    const std::optional<std::string>& selection() const { return selection_; }
    // The suggestions shown now, best first.
    std::vector<History::Visit> hits() const;

    // The user changed the editor's text; answers the text and selection to show instead when
    // the history completes what was typed.
    std::optional<Editing> edited(const Editing& now);
    // A key command while editing.
    Response perform(Command command, const Editing& now);
    // Hands `text` to the embedder as the field's result (Return, or a click on a suggestion).
    void accept(const std::string& text);

    // Editing began or ended in the widget.
    void beganEditing();
    void endedEditing();

    // The embedder's handler of an accepted text.
    sigc::signal<void(const std::string&)>& signalSubmit() { return submit_; }
    // Escape ended editing without a result.
    sigc::signal<void()>& signalCancel() { return cancel_; }
    // The suggestions or the highlighted one changed.
    sigc::signal<void()>& signalSuggestionsChanged() { return suggestionsChanged_; }

private:
    void reset();
    Editing moveTo(const History::Visit& visit);

    bool large_;
    History* history_ = nullptr;
    std::string tab_;
    TabKind kind_ = TabKind::personal;
    std::string query_;
    std::optional<std::string> selection_;
    Subscriptions historyChanged_;
    sigc::signal<void(const std::string&)> submit_;
    sigc::signal<void()> cancel_;
    sigc::signal<void()> suggestionsChanged_;
};

}  // namespace brenlo
