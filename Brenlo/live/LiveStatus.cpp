/*
 * Builds the strip's controls once, then redraws them from the call whenever a value they depend
 * on changes. Control runs in a circle: a handler connected in build changes an option or asks the
 * call for something, an observed value changes, and refresh takes a snapshot, lets
 * LiveStatusModel::strip work out the display and copies it into the widgets. refresh blocks the
 * volume and Fast handlers while it moves those controls, so its own writes are not taken for the
 * user's. build has to run before refresh, which relies on the connections made there.
 */
#include "Brenlo/live/LiveStatus.h"

#include <gtkmm/adjustment.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveStatusModel.h"
#include "Brenlo/widgets/Panel.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

using Model = LiveStatusModel;

constexpr int rowSpacing = 8;
constexpr int itemSpacing = 6;
constexpr int volumeSpacing = 8;
// The slider's keyboard steps; the pointer moves it without steps.
constexpr double volumeStep = 0.01;
// On the range 0 to 1, a step moves the volume by one percentage point and a page by ten.
constexpr double volumePage = 0.1;

// xalign places the text inside the label and halign places the label in its box; both are set so
// that the text starts at the same edge whatever width the label gets.
void leading(Gtk::Label& label, std::initializer_list<const char*> classes) {
    label.set_xalign(0);
    label.set_halign(Gtk::Align::START);
    for (const char* name : classes) label.add_css_class(name);
}

// One of the stylesheet's colour classes on `widget`, the others off.
void tint(Gtk::Widget& widget, const char* colour) {
    // Compares the text, not the pointers, and leaves the wanted class alone, so a redraw in the
    // same colour removes nothing.
    for (const char* name : {Model::teal, Model::orange, Model::secondary})
        if (std::string_view(name) != colour) widget.remove_css_class(name);
    widget.add_css_class(colour);
}

// A symbol beside a text that says the same: assistive technologies skip it.
void decorative(Gtk::Image& image) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(image.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

// Gives assistive technologies a label for a widget that shows none, such as the volume slider.
// The -1 ends GTK's variable list of properties.
void name(Gtk::Widget& widget, const char* text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
}

}  // namespace

// browser_ is declared before call_, so it is already set when call_ is bound through it; the
// parameter has been moved from by then. The closing refresh fills the widgets without waiting for
// a first change.
LiveStatus::LiveStatus(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL), browser_(std::move(browser)), call_(*browser_->live) {
    build();
    observe();
    refresh();
}

// Members are destroyed in reverse order, so the widgets, declared after model_, go before it.
// Ending the subscriptions here keeps a late notification from running refresh on destroyed
// widgets.
LiveStatus::~LiveStatus() { model_.clear(); }

void LiveStatus::build() {
    set_name("live-status");
    add_css_class("live-status");
    set_spacing(rowSpacing);
    LivePreferences& prefs = call_.preferences;

    auto* volumeRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, volumeSpacing);
    speaker_.set_name("live-speaker");
    decorative(speaker_);
    volumeRow->append(speaker_);
    volume_.set_name("live-volume");
    // Takes the stored volume before the handler is connected, so building the slider writes
    // nothing back to the options.
    volume_.set_adjustment(Gtk::Adjustment::create(prefs.volume.get(), 0, 1, volumeStep, volumePage));
    volume_.set_draw_value(false);
    // Continuous: no rounding of what the pointer sets.
    gtk_range_set_round_digits(GTK_RANGE(volume_.gobj()), -1);
    volume_.set_hexpand(true);
    name(volume_, Model::volumeName);
    // Setting the option leads back to refresh through its observer; the slider already holds that
    // value, so the exchange ends there.
    volumeMoved_ = volume_.signal_value_changed().connect([this, &prefs] { prefs.volume = volume_.get_value(); });
    volumeRow->append(volume_);
    percent_.set_name("live-volume-percent");
    leading(percent_, {"caption", "numeric"});
    volumeRow->append(percent_);
    reconnect_.set_name("live-reconnect");
    reconnect_.set_label(Model::reconnectLabel);
    reconnect_.add_css_class("small");
    reconnect_.set_valign(Gtk::Align::CENTER);
    reconnect_.signal_clicked().connect([this] { call_.retrySpeaker(); });
    volumeRow->append(reconnect_);
    append(*volumeRow);

    output_.set_name("live-output");
    leading(output_, {"caption", Model::secondary});
    panel::wrap(output_);
    append(output_);

    auto* speedRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, itemSpacing);
    auto* fastTitle = panel::label(Model::fastLabel, {});
    fastTitle->set_mnemonic_widget(fast_);
    speedRow->append(*fastTitle);
    fast_.set_name("live-status-fast");
    fast_.add_css_class("small");
    fast_.set_valign(Gtk::Align::CENTER);
    // The nullptr ends the list of labelling widgets and the -1 the list of relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(fast_.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   fastTitle->gobj(), nullptr, -1);
    // The switch's state is the call's mode; the user's toggle only asks for a change, and the
    // state follows once the provider acknowledges it. The model moves the switch with this
    // handler held back, or every acknowledgement would ask again.
    fastToggled_ = fast_.signal_state_set().connect(
        [this](bool wanted) {
            // Returning true stops GTK's default handler, which would set the state at once. The
            // false passed to connect puts this handler ahead of that one.
            call_.speed.set(wanted);
            return true;
        },
        false);
    speedRow->append(fast_);
    progress_.set_name("live-speed-progress");
    speedRow->append(progress_);
    priority_.set_name("live-priority");
    priority_.set_text(Model::priorityCaption);
    leading(priority_, {"caption", Model::orange});
    speedRow->append(priority_);
    speedRow->append(*panel::spacer());
    control_.set_name("live-control");
    control_.add_css_class("small");
    control_.set_valign(Gtk::Align::CENTER);
    // Decides by the paused state at the moment of the click, the same state that gives the button
    // its label.
    control_.signal_clicked().connect([this] {
        if (call_.control.paused().get())
            call_.control.begin();
        else
            call_.control.pause();
    });
    speedRow->append(control_);
    append(*speedRow);

    message_.set_name("live-speed-message");
    leading(message_, {"caption", Model::orange});
    panel::wrap(message_);
    append(message_);

    statusRow_.set_name("live-control-status");
    statusRow_.set_spacing(itemSpacing);
    statusSymbol_.set_valign(Gtk::Align::START);
    decorative(statusSymbol_);
    statusRow_.append(statusSymbol_);
    leading(status_, {"callout"});
    panel::wrap(status_);
    // At most two lines; a longer status ends in an ellipsis.
    status_.set_lines(2);
    // GTK applies the line limit only to a label that both wraps and ellipsizes, so set_lines has
    // no effect without this.
    status_.set_ellipsize(Pango::EllipsizeMode::END);
    statusRow_.append(status_);
    append(statusRow_);
}

// Each handler redraws the whole strip, so the order of notifications does not matter. A new field
// in Situation needs an observer here too, or the strip keeps its old value until something else
// changes.
void LiveStatus::observe() {
    auto again = [this] { refresh(); };
    LivePreferences& prefs = call_.preferences;
    model_ += prefs.volume.observe(again);
    model_ += prefs.browserControl.observe(again);
    model_ += call_.playing.observe(again);
    model_ += call_.audioRoute.observe(again);
    model_ += call_.speed.fast.observe(again);
    model_ += call_.speed.changing.observe(again);
    model_ += call_.speed.priority.observe(again);
    model_ += call_.speed.message.observe(again);
    model_ += call_.control.requested.observe(again);
    model_ += call_.control.paused().observe(again);
    model_ += call_.control.status().observe(again);
    // Whether the current tab is an agent's is fixed with the tab.
    model_ += browser_->current().observe(again);
}

void LiveStatus::refresh() {
    const LivePreferences& prefs = call_.preferences;
    const auto& tab = browser_->current().get();
    Model::Situation s;
    s.volume = prefs.volume.get();
    s.playing = call_.playing.get();
    s.route = call_.audioRoute.get();
    s.fast = call_.speed.fast.get();
    s.changing = call_.speed.changing.get();
    s.priority = call_.speed.priority.get();
    s.message = call_.speed.message.get();
    s.requested = call_.control.requested.get();
    s.paused = call_.control.paused().get();
    // With no current tab this is false, so a missing tab does not block resuming control.
    s.agentTab = tab && tab->agent;
    s.browserControl = prefs.browserControl.get();
    s.status = call_.control.status().get();
    const Model::Strip strip = Model::strip(s);

    speaker_.set_from_icon_name(symbols::iconName(strip.speakerSymbol));
    tint(speaker_, strip.speakerColour);
    // Written only when it differs and with the handler blocked, or a volume set elsewhere would
    // come back as a move by the user.
    if (volume_.get_value() != s.volume) {
        volumeMoved_.block();
        volume_.set_value(s.volume);
        volumeMoved_.unblock();
    }
    percent_.set_text(strip.percent);
    output_.set_text(strip.output);

    // While a change is under way the switch keeps the position the user asked for.
    if (fast_.get_state() != strip.fast || (!strip.progress && fast_.get_active() != strip.fast)) {
        // If Fast is asked for from normal mode and fails, the state is still off while the knob
        // is on; once progress ends, the knob goes back. set_state does nothing there because the
        // state has not changed, so set_active is needed as well.
        fastToggled_.block();
        fast_.set_state(strip.fast);
        fast_.set_active(strip.fast);
        fastToggled_.unblock();
    }
    fast_.set_sensitive(strip.fastEnabled);
    progress_.set_visible(strip.progress);
    progress_.set_spinning(strip.progress);
    priority_.set_visible(strip.priority);
    message_.set_visible(strip.message.has_value());
    message_.set_text(strip.message.value_or(""));

    control_.set_visible(strip.control);
    control_.set_sensitive(strip.controlEnabled);
    control_.set_label(strip.controlText);
    statusRow_.set_visible(strip.control);
    // Without control the model leaves the symbol empty, so the hidden row gets a fixed name to
    // look up.
    statusSymbol_.set_from_icon_name(symbols::iconName(strip.control ? strip.statusSymbol : "cursorarrow.rays"));
    tint(statusSymbol_, strip.statusColour);
    status_.set_text(strip.statusText);
    tint(status_, strip.statusColour);
}

}  // namespace brenlo
