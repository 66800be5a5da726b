/*
 * Builds a preferences page of three groups and keeps it in step with the stored options and a
 * separate state object. A user's input assigns an option or the draft, or starts a task on the
 * state; observers then call follow or followKeys, which copy the current values back into the
 * widgets. While they copy, applying_ is raised so that the widgets' own change signals are not
 * taken for input. The constructor builds the widgets before connecting the observers, because
 * those passes touch widgets of all groups, and the destructor cuts the observers first.
 */
#include "Brenlo/live/LiveSettings.h"

#include <cmath>
#include <iterator>

#include <gtkmm/stringlist.h>

#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

// Sets the name that assistive technology reads, without changing any visible text. The -1 ends
// the list of property and value pairs.
void name(Gtk::Widget& widget, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

// A picker is named, and so is its button, which is what the keyboard and a screen reader land on.
void namePicker(Gtk::DropDown& picker, const std::string& text) {
    name(picker, text);
    // GTK creates the dropdown's button internally and offers no accessor for it, so the direct
    // children are searched for a toggle button.
    for (GtkWidget* inner = gtk_widget_get_first_child(GTK_WIDGET(picker.gobj())); inner;
         inner = gtk_widget_get_next_sibling(inner))
        if (GTK_IS_TOGGLE_BUTTON(inner))
            gtk_accessible_update_property(GTK_ACCESSIBLE(inner), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

Glib::RefPtr<Gtk::StringList> texts(const std::vector<std::string>& rows) {
    std::vector<Glib::ustring> list(rows.begin(), rows.end());
    return Gtk::StringList::create(list);
}

void secondary(Gtk::Label& label) {
    label.set_wrap(true);
    label.set_xalign(0);
    label.add_css_class("dim-label");
}

}  // namespace

// A null preview is replaced by a default one, so the test button and gone can use preview_
// without a check. A null lister is accepted too: it leaves the choose button disabled.
LiveSettings::LiveSettings(LivePreferences& prefs, LiveSettingsState::Lister lister,
                           std::unique_ptr<LiveVoicePreview> preview)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      prefs_(prefs),
      lister_(std::move(lister)),
      preview_(preview ? std::move(preview) : std::make_unique<LiveVoicePreview>()),
      page_(adw_preferences_page_new()) {
    add_css_class("live-settings");
    gtk_widget_set_vexpand(page_, TRUE);
    // The box takes ownership of the page. page_ and the row pointers stored later are plain
    // pointers into this widget tree and hold no reference.
    gtk_box_append(gobj(), page_);
    buildKey();
    buildVoice();
    buildControl();

    // Tasks finish against the state; the widgets hear about it only while they exist.
    for (auto* field : {&state_->message.signalChanged(), &state_->loading.signalChanged()})
        watching_ += field->connect([this] { follow(); });
    watching_ += state_->choices.observe([this] { followKeys(); });
    watching_ += state_->draft.observe([this] {
        // Typing changes the draft and the draft changes the field, so the field is written only
        // when the texts differ. That ends the echo and keeps the cursor in place while the user
        // types.
        if (std::string(keyField.get_text()) != state_->draft.get()) keyField.set_text(state_->draft.get());
        follow();
    });
    watching_ += prefs_.source.observe([this] {
        // The state hears of the new source first, so the two passes after it draw what the state
        // holds by then.
        state_->sourceChanged();
        follow();
        followKeys();
    });
    // These observers include the source as well as both stored choices, so one source change can
    // run followKeys more than once. That is harmless, since it rebuilds the list from current
    // values each time.
    for (auto& connection : prefs_.observeSelected([this] { followKeys(); })) watching_ += connection;
    watching_ += prefs_.hasManualKey.observe([this] { follow(); });
    watching_ += prefs_.fast.observe([this] { follow(); });
    watching_ += prefs_.timing.observe([this] { follow(); });
    watching_ += prefs_.volume.observe([this] { follow(); });
    watching_ += prefs_.browserControl.observe([this] { follow(); });
    watching_ += prefs_.priority.observe([this] { follow(); });

    signal_unmap().connect([this] { gone(); });
    // Observers report later changes; these two calls give the freshly built widgets their first
    // values.
    follow();
    followKeys();
}

LiveSettings::~LiveSettings() {
    // With the connections gone, a task that finishes later still updates the state but no longer
    // reaches these widgets.
    watching_.clear();
    dismissRemoval();
}

GtkWidget* LiveSettings::group(const char* title) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page_), ADW_PREFERENCES_GROUP(group));
    return group;
}

void LiveSettings::footer(GtkWidget* group, Gtk::Label& label, const char* text) {
    label.set_text(text);
    secondary(label);
    label.add_css_class("caption");
    label.set_margin_top(6);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(label.gobj()));
}

GtkWidget* LiveSettings::actionRow(GtkWidget* group, const char* title) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return row;
}

void LiveSettings::switchRow(GtkWidget* group, const char* title, Gtk::Switch& control) {
    GtkWidget* row = actionRow(group, title);
    control.set_valign(Gtk::Align::CENTER);
    // The row names its switch by the row's title: a name of the switch's own would be read out
    // after it a second time.
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(control.gobj()));
    // A click anywhere on the row now flips the switch, not just one on the switch itself.
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(control.gobj()));
}

void LiveSettings::buildKey() {
    GtkWidget* key = group(keyTitle);

    // Positions in sourceNames stand for positions in liveSource::all: the handler below and
    // follow translate by index, so both lists must keep the same order and length.
    std::vector<std::string> sources(std::begin(sourceNames), std::end(sourceNames));
    source.set_model(texts(sources));
    source.set_valign(Gtk::Align::CENTER);
    namePicker(source, sourceTitle);
    adw_action_row_add_suffix(ADW_ACTION_ROW(actionRow(key, sourceTitle)), GTK_WIDGET(source.gobj()));
    source.property_selected().signal_changed().connect([this] {
        unsigned index = source.get_selected();
        // With nothing selected, GTK reports the largest unsigned number as the index, which the
        // range check also turns away.
        if (applying_ || index >= liveSource::all.size()) return;
        // An assignment writes to the store even when the value is the same, hence the comparison
        // first.
        if (liveSource::all[index] != prefs_.source.get()) prefs_.source = liveSource::all[index];
    });

    // The manual source: the field with its buttons in one row.
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    line->set_margin(8);
    keyField.set_hexpand(true);
    keyField.set_show_peek_icon(true);
    // The draft's observer runs follow, and that is what enables the save button once the field
    // holds text.
    keyField.signal_changed().connect([this] {
        if (!applying_) state_->draft = std::string(keyField.get_text());
    });
    // Return in the field saves, as the button does.
    g_signal_connect(keyField.gobj(), "activate",
                     G_CALLBACK(+[](GtkPasswordEntry*, gpointer self) { static_cast<LiveSettings*>(self)->save(); }),
                     this);
    line->append(keyField);
    saveButton.signal_clicked().connect([this] { save(); });
    line->append(saveButton);
    removeButton.set_label(removeLabel);
    removeButton.add_css_class("destructive-action");
    removeButton.signal_clicked().connect([this] { confirmRemoval(); });
    line->append(removeButton);
    manualRow_ = adw_preferences_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(manualRow_), newKeyPlaceholder);
    // The row has no action of its own; only the field and the buttons inside it respond.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(manualRow_), FALSE);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(manualRow_), GTK_WIDGET(line->gobj()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(key), manualRow_);

    auto* note = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    note->set_margin_top(6);
    savedMark.set_from_icon_name(symbols::iconName(savedSymbol));
    savedMark.add_css_class("dim-label");
    note->append(savedMark);
    secondary(keyNote);
    note->append(keyNote);
    manualNote_ = GTK_WIDGET(note->gobj());
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(key), manualNote_);

    // The password manager's sources: the chosen key, the listing under way, the way to list.
    lockwynRow_ = actionRow(key, savedKeyTitle);
    savedKey.set_valign(Gtk::Align::CENTER);
    namePicker(savedKey, savedKeyTitle);
    savedKey.property_selected().signal_changed().connect([this] {
        unsigned index = savedKey.get_selected();
        // The index refers to keyRows_, which followKeys replaces together with the picker's
        // model. The check covers an empty list and the "nothing selected" index.
        if (applying_ || index >= keyRows_.size()) return;
        if (keyRows_[index].id != prefs_.selected()) prefs_.setSelected(keyRows_[index].id);
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(lockwynRow_), GTK_WIDGET(savedKey.gobj()));
    listing.set_valign(Gtk::Align::CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(lockwynRow_), GTK_WIDGET(listing.gobj()));
    chooseButton.set_label(chooseLabel);
    chooseButton.set_valign(Gtk::Align::CENTER);
    chooseButton.signal_clicked().connect([this] { choose(); });
    adw_action_row_add_suffix(ADW_ACTION_ROW(lockwynRow_), GTK_WIDGET(chooseButton.gobj()));
    lockwynNote_.set_text(lockwynNote);
    secondary(lockwynNote_);
    lockwynNote_.set_margin_top(6);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(key), GTK_WIDGET(lockwynNote_.gobj()));

    message.set_wrap(true);
    message.set_xalign(0);
    message.set_margin_top(6);
    message.add_css_class("live-caution");
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(key), GTK_WIDGET(message.gobj()));
}

void LiveSettings::buildVoice() {
    GtkWidget* voice = group(voiceTitle);
    GtkWidget* row = actionRow(voice, volumeTitle);
    volume.set_range(0, 1);
    volume.set_draw_value(false);
    volume.set_hexpand(true);
    volume.set_size_request(160, -1);
    volume.set_valign(Gtk::Align::CENTER);
    name(volume, volumeTitle);
    // Each step of a drag is stored at once, and the volume's observer then updates the percentage
    // and the test button through follow.
    volume.signal_value_changed().connect([this] {
        if (!applying_) prefs_.volume = volume.get_value();
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(volume.gobj()));
    percent.add_css_class("numeric");
    percent.set_width_chars(5);
    percent.set_xalign(1);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(percent.gobj()));
    testButton.set_label(testLabel);
    testButton.set_valign(Gtk::Align::CENTER);
    // Plays at the stored volume, which the slider's handler has already brought up to date.
    testButton.signal_clicked().connect([this] { preview_->play(prefs_.volume.get()); });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(testButton.gobj()));

    switchRow(voice, fastTitle, fast);
    fast.property_active().signal_changed().connect([this] {
        if (!applying_) prefs_.fast = fast.get_active();
    });

    // The segments carry their own names; the row's title is for assistive technology only.
    auto* segments = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    segments->add_css_class("linked");
    segments->set_halign(Gtk::Align::CENTER);
    segments->set_margin(8);
    name(*segments, timingTitle);
    for (std::size_t i = 0; i < std::size(timingNames); ++i) {
        auto* segment = Gtk::make_managed<Gtk::ToggleButton>(timingNames[i]);
        // Joining the first segment's group makes the buttons exclusive: pressing one releases the
        // others.
        if (!timing.empty()) segment->set_group(*timing.front());
        // timingNames and timingValues run in parallel: the entry at i in one is the caption for
        // the stored value at i in the other.
        const char* value = timingValues[i];
        // One click toggles two segments, the released one and the pressed one. Checking
        // get_active lets only the pressed one write, so moving from the first to the second
        // stores the second's value once.
        segment->signal_toggled().connect([this, segment, value] {
            if (!applying_ && segment->get_active()) prefs_.timing = std::string(value);
        });
        timing.push_back(segment);
        segments->append(*segment);
    }
    timingRow_ = adw_preferences_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(timingRow_), timingTitle);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(timingRow_), FALSE);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(timingRow_), GTK_WIDGET(segments->gobj()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(voice), timingRow_);
    footer(voice, voiceFooter_, voiceFooter);
}

void LiveSettings::buildControl() {
    GtkWidget* control = group(controlTitle);
    switchRow(control, controlTitle, browserControl);
    browserControl.property_active().signal_changed().connect([this] {
        if (!applying_) prefs_.browserControl = browserControl.get_active();
    });
    switchRow(control, priorityTitle, priority);
    priority.property_active().signal_changed().connect([this] {
        if (!applying_) prefs_.priority = priority.get_active();
    });
    footer(control, controlFooter_, controlFooter);
}

// Copies the options and the state into the widgets, except for the list of keys. It has to run
// through to its end: an early return would leave applying_ raised, and later input would no
// longer be stored.
void LiveSettings::follow() {
    applying_ = true;
    LiveSource current = prefs_.source.get();
    bool manual = current == LiveSource::manual;
    bool stored = prefs_.hasManualKey.get();
    bool loading = state_->loading.get();
    for (unsigned i = 0; i < liveSource::all.size(); ++i)
        if (liveSource::all[i] == current && source.get_selected() != i) source.set_selected(i);
    // Locked during a listing, so the user can't switch here away from the source the listing was
    // started for.
    source.set_sensitive(!loading);

    gtk_widget_set_visible(manualRow_, manual);
    gtk_widget_set_visible(manualNote_, manual);
    keyField.set_property("placeholder-text", Glib::ustring(stored ? replaceKeyPlaceholder : newKeyPlaceholder));
    name(keyField, stored ? replaceKeyPlaceholder : newKeyPlaceholder);
    // With a key already stored, the same field and button serve to replace it, so placeholder,
    // spoken name, caption and note all change together.
    saveButton.set_label(stored ? replaceLabel : saveLabel);
    saveButton.set_sensitive(!state_->draft.get().empty());
    removeButton.set_visible(stored);
    savedMark.set_visible(stored);
    keyNote.set_text(stored ? savedNote : unsavedNote);

    gtk_widget_set_visible(lockwynRow_, !manual);
    lockwynNote_.set_visible(!manual);
    listing.set_visible(loading);
    listing.set_spinning(loading);
    chooseButton.set_sensitive(!loading && lister_ != nullptr);

    const auto& text = state_->message.get();
    message.set_visible(text.has_value());
    message.set_text(text.value_or(""));

    double level = prefs_.volume.get();
    if (volume.get_value() != level) volume.set_value(level);
    percent.set_text(percentText(level));
    // Only a volume of exactly 0 disables the test; 0.01 still leaves it available.
    testButton.set_sensitive(level != 0);
    fast.set_active(prefs_.fast.get());
    // The timing choice is offered only while the fast option is off; hiding the row leaves the
    // stored timing unchanged.
    gtk_widget_set_visible(timingRow_, !prefs_.fast.get());
    // For a stored "medium", the segment with that value becomes active and its group releases the
    // others. A value that matches no segment leaves the buttons as they were.
    for (std::size_t i = 0; i < timing.size(); ++i)
        if (prefs_.timing.get() == timingValues[i]) timing[i]->set_active(true);
    browserControl.set_active(prefs_.browserControl.get());
    priority.set_active(prefs_.priority.get());
    applying_ = false;
}

// Rebuilds the picker from the selected id and the listed choices. This is kept apart from follow,
// so a volume step or a keystroke doesn't replace the model.
void LiveSettings::followKeys() {
    applying_ = true;
    keyRows_ = LiveSettingsState::keyRows(prefs_.selected(), state_->choices.get());
    std::vector<std::string> titles;
    // If no row carries the selected id, the first row is shown, but nothing is stored because
    // applying_ is raised.
    unsigned chosen = 0;
    for (unsigned i = 0; i < keyRows_.size(); ++i) {
        titles.push_back(keyRows_[i].title);
        if (keyRows_[i].id == prefs_.selected()) chosen = i;
    }
    // A new model resets the picker's selection, so the chosen row is set afterwards. Without
    // applying_, that reset could overwrite the stored choice with the first row's id.
    savedKey.set_model(texts(titles));
    savedKey.set_selected(chosen);
    applying_ = false;
}

void LiveSettings::save() {
    // The task ends against the state, even after the pane is gone.
    auto saving = LiveSettingsState::save(state_, prefs_);
}

void LiveSettings::choose() {
    // The result isn't awaited here: it arrives through the state's signals, which lead to follow
    // and followKeys.
    auto listing = LiveSettingsState::choose(state_, prefs_, lister_);
}

void LiveSettings::confirmRemoval() {
    // removal_ stays set while a dialog is open, so a second click on the button doesn't open
    // another.
    if (removal_) return;
    auto* root = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(gobj())));
    removal_ = adw_message_dialog_new(root, removeTitle, nullptr);
    auto* dialog = ADW_MESSAGE_DIALOG(removal_);
    adw_message_dialog_add_response(dialog, cancelResponse, cancelLabel);
    adw_message_dialog_add_response(dialog, removeResponse, removeAction);
    adw_message_dialog_set_response_appearance(dialog, removeResponse, ADW_RESPONSE_DESTRUCTIVE);
    // Both the default and the close response are the cancelling one, so pressing Return straight
    // away or Escape removes nothing.
    adw_message_dialog_set_default_response(dialog, cancelResponse);
    adw_message_dialog_set_close_response(dialog, cancelResponse);
    // The handler receives this as a plain pointer, so the dialog must not outlive the pane with
    // it connected; dismissRemoval takes care of that.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                         auto* self = static_cast<LiveSettings*>(data);
                         // The dialog closes itself after answering.
                         self->removal_ = nullptr;
                         // Any other response, closing the dialog included, ends here without
                         // starting a removal.
                         if (g_strcmp0(response, removeResponse) == 0)
                             auto removing = LiveSettingsState::remove(self->state_, self->prefs_);
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(removal_));
}

void LiveSettings::dismissRemoval() {
    if (!removal_) return;
    // The member is emptied before the dialog is destroyed, so it never points to a destroyed
    // window.
    GtkWidget* dialog = std::exchange(removal_, nullptr);
    // Disconnecting first keeps a response raised while the dialog closes from calling into a pane
    // that is being destroyed.
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_window_destroy(GTK_WINDOW(dialog));
}

// Runs on unmapping, which happens when the pane is hidden as well as when its window closes.
// Clearing the draft also empties the field through the draft's observer, so a typed but unsaved
// key is gone when the pane is shown again.
void LiveSettings::gone() {
    state_->draft = "";
    preview_->stop();
}

}  // namespace brenlo
