/*
 * Turns the edits, keys and focus changes of an address editor into completed text, a highlighted
 * suggestion and signals. An edit stores the typed text in query_, and hits() looks the
 * suggestions up from that query on each call instead of keeping a list. selection_ holds the
 * highlighted address, whether inline completion or an arrow key chose it. Losing focus, another
 * tab or another history clears both through reset(), which leaves text alone.
 */
#include "Brenlo/core/SiteFieldModel.h"

#include "Brenlo/platform/Characters.h"

namespace brenlo {

namespace {

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

SiteFieldModel::Editing caretAtEnd(std::string text) {
    auto end = characters::codePoints(text);
    return {std::move(text), end, end, false};
}

}  // namespace

SiteFieldModel::SiteFieldModel(bool large) : large_(large) {
    // Ending focus from the widget, a key or the embedder arrives here, so the query and highlight
    // are cleared in one place.
    focused.observe([this] {
        if (!focused.get()) reset();
        suggestionsChanged_.emit();
    });
}

void SiteFieldModel::setHistory(History* history) {
    if (history == history_) return;
    // The old connections go before the pointer changes, because the callbacks below read history_
    // and would otherwise answer the old history's signals with the new one.
    historyChanged_.clear();
    history_ = history;
    reset();
    if (history_) {
        historyChanged_ += history_->signalEnabledChanged().connect([this] {
            reset();
            suggestionsChanged_.emit();
        });
        historyChanged_ += history_->signalVisitsChanged().connect([this] {
            // Only an emptied history drops the query; after other changes the list is refreshed
            // for the same typed text.
            if (history_->visits().empty()) reset();
            suggestionsChanged_.emit();
        });
    }
    suggestionsChanged_.emit();
}

void SiteFieldModel::setTab(const std::string& id, TabKind kind) {
    bool changed = id != tab_ || kind != kind_;
    // A change of kind alone keeps the query but is still announced, because the kind is passed to
    // matches().
    if (id != tab_) reset();
    tab_ = id;
    kind_ = kind;
    if (changed) suggestionsChanged_.emit();
}

std::vector<History::Visit> SiteFieldModel::hits() const {
    if (!focused.get() || !history_) return {};
    auto found = history_->matches(query_, kind_);
    std::size_t limit = large_ ? largeSuggestionLimit : suggestionLimit;
    if (found.size() > limit) found.resize(limit);
    return found;
}

void SiteFieldModel::reset() {
    query_.clear();
    selection_.reset();
}

std::optional<SiteFieldModel::Editing> SiteFieldModel::edited(const Editing& now) {
    const std::string& typed = now.text;
    // Typing back over the text (Backspace, or the first half of typing over a completion)
    // must not complete again until the user types forward.
    bool deleted = !query_.empty() && startsWith(query_, typed);
    // Overwritten only after the comparison above, which needs the previous query. With "exam"
    // stored, "exa" counts as deleting; typing "m" next extends "exa" and may complete again.
    query_ = typed;
    selection_.reset();
    text = typed;
    auto done = [&](std::optional<Editing> edit) {
        suggestionsChanged_.emit();
        return edit;
    };

    if (deleted || typed.empty() || now.composing) return done(std::nullopt);
    auto end = characters::codePoints(typed);
    // A completion is appended at the end, so it needs a bare caret there; an edit in the middle
    // only updates the suggestions.
    if (now.selectionStart != end || now.selectionEnd != end) return done(std::nullopt);
    if (!history_) return done(std::nullopt);
    auto best = history_->matches(typed, kind_);
    if (best.empty()) return done(std::nullopt);
    // The best suggestion may match inside the address or by its title: nothing to complete.
    auto form = best.front().completion(typed);
    if (!form) return done(std::nullopt);
    auto typedCount = characters::count(typed);
    if (characters::count(*form) <= typedCount) return done(std::nullopt);

    // The user's own letters keep their case; only the rest comes from the address.
    std::string completed = typed + form->substr(characters::prefix(*form, typedCount).size());
    // Typed "Exa" with the form "example.com" gives "Example.com" with code points 3 to 11
    // selected, so the next letter typed replaces the completed part.
    Editing edit{completed, end, characters::codePoints(completed), false};
    text = completed;
    selection_ = best.front().url;
    return done(edit);
}

// Leaves query_ as typed, so hits() still searches for the user's own text while the editor shows
// the highlighted address.
SiteFieldModel::Editing SiteFieldModel::moveTo(const History::Visit& visit) {
    selection_ = visit.url;
    text = visit.url;
    suggestionsChanged_.emit();
    return caretAtEnd(visit.url);
}

SiteFieldModel::Response SiteFieldModel::perform(Command command, const Editing& now) {
    // An input method that is composing owns every key.
    if (now.composing) return {};
    auto shown = hits();
    switch (command) {
        case Command::moveDown:
        case Command::moveUp: {
            if (shown.empty()) return {};
            // An `at` equal to `count` means no shown suggestion is highlighted. With three
            // suggestions, down goes from none or 2 to 0, and up goes from none or 0 to 2.
            std::size_t count = shown.size(), at = count;
            for (std::size_t i = 0; i < count; ++i) {
                if (selection_ && shown[i].url == *selection_) at = i;
            }
            std::size_t next;
            if (command == Command::moveDown) {
                next = at == count || at + 1 == count ? 0 : at + 1;
            } else {
                next = at == count || at == 0 ? count - 1 : at - 1;
            }
            return {true, moveTo(shown[next])};
        }
        case Command::insertNewline: {
            // The highlighted suggestion wins over the completed text: it is the full address.
            std::string result = selection_ ? *selection_ : now.text;
            // Ending focus runs reset() through the observer, which is why the result was copied
            // out of selection_ first.
            focused = false;
            accept(result);
            return {true, std::nullopt};
        }
        case Command::cancel: {
            // While suggestions show, Escape puts back the typed text, dropping a completion or an
            // address reached by arrow key, and editing goes on. With none shown it ends editing.
            if (!shown.empty()) {
                std::string typed = query_;
                text = typed;
                reset();
                suggestionsChanged_.emit();
                return {true, caretAtEnd(typed)};
            }
            focused = false;
            cancel_.emit();
            return {true, std::nullopt};
        }
    }
    return {};
}

// Emits the result last, when query, highlight and focus are already cleared. The argument must
// not refer to selection_ or query_, since reset() empties them before it is used.
void SiteFieldModel::accept(const std::string& result) {
    reset();
    focused = false;
    suggestionsChanged_.emit();
    submit_.emit(result);
}

void SiteFieldModel::beganEditing() {
    if (!focused.get()) focused = true;
}

void SiteFieldModel::endedEditing() {
    if (focused.get()) focused = false;
}

}  // namespace brenlo
