#pragma once

// The text field in which the user types an address or a search: the navigation bar's address
// field and the start page's large field. A thin adapter over SiteFieldModel: it reports every
// edit and key of its entry to the model and shows what the model answers (inline completion,
// the floating list of history suggestions). What an accepted text means is the embedder's
// business: it connects to signalSubmit().

#include <optional>
#include <string>

#include <gtkmm.h>

#include "Brenlo/core/SiteFieldModel.h"
#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class History;

class SiteField : public Gtk::Widget {
public:
    // `prompt` is the placeholder and the accessible label; `large` the start page's variant.
    explicit SiteField(const std::string& prompt, bool large = false);
    ~SiteField() override;
    SiteField(const SiteField&) = delete;
    SiteField& operator=(const SiteField&) = delete;

    SiteFieldModel& model() { return model_; }
    Gtk::Entry& entry() { return entry_; }

    // The history that completes and suggests, and the window's current tab.
    void setHistory(History* history) { model_.setHistory(history); }
    void setTab(const std::string& id, TabKind kind) { model_.setTab(id, kind); }

    // The field's text; setting it replaces what the entry shows.
    std::string text() const { return *model_.text; }
    void setText(const std::string& text) { model_.text = text; }

    // Whether the field is being edited; setting it takes or gives up the keyboard focus.
    Observable<bool>& focused() { return model_.focused; }

    // Return or a click on a suggestion accepted this text.
    sigc::signal<void(const std::string&)>& signalSubmit() { return model_.signalSubmit(); }
    // Escape ended editing without a result.
    sigc::signal<void()>& signalCancel() { return model_.signalCancel(); }

    // The floating list of suggestions (shown while there are any) and its rows' box.
    Gtk::Popover& suggestions() { return popover_; }
    Gtk::ListBox& suggestionRows() { return list_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    SiteFieldModel::Editing editing();
    void apply(const SiteFieldModel::Editing& editing);
    // Shows the model's text in the entry when they differ.
    void showText();
    void entryChanged();
    void takeEdit();
    void selectionMoved();
    void restoreCompletion();
    bool keyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
    void followFocus();
    void showSuggestions();
    void acceptSuggestion(std::string url);

    SiteFieldModel model_;
    Gtk::Entry entry_;
    Gtk::Popover popover_;
    Gtk::ListBox list_;
    Glib::RefPtr<Gtk::EventControllerFocus> focus_;
    // Set while the field itself changes the entry, so that the change is not taken as typing.
    bool applying_ = false;
    // The entry changed and the model has not seen it yet.
    bool editPending_ = false;
    // An input method is composing (its preedit text is not empty).
    bool composing_ = false;
    // Handlers on the entry's text widget.
    Subscriptions textHandlers_;
    // The inline completion last shown, selected, while the user has not pressed a key or
    // clicked since; and whether a check of its selection is due.
    std::optional<SiteFieldModel::Editing> shownCompletion_;
    bool restorePending_ = false;
    int listWidth_ = -1;
};

}  // namespace brenlo
