/*
 * Builds the whole card once in the constructor; after that, show only swaps the texts. Both
 * buttons end in answer, which passes the decision to the control together with the id that show
 * last stored. The same id tells a new review from an update of the current one, so an update
 * keeps the reader's scroll position.
 */
#include "Brenlo/live/LiveReview.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/image.h>

#include "Brenlo/live/LiveStatusModel.h"
#include "Brenlo/widgets/Panel.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

using Model = LiveStatusModel;

constexpr int partSpacing = 12;
constexpr int textSpacing = 10;

// The label displays its text letter for letter. With mnemonics on, "save_all" would lose its
// underscore and turn the "a" into an access key; with markup on, "<b>" would be read as a tag.
void shownAsIs(Gtk::Label& label, std::initializer_list<const char*> classes) {
    label.set_use_markup(false);
    label.set_use_underline(false);
    panel::wrap(label);
    for (const char* name : classes) label.add_css_class(name);
}

// A button that only the pointer presses: never focused, never the default, no access key.
void clickOnly(Gtk::Button& button, const char* text) {
    button.set_label(text);
    button.set_use_underline(false);
    button.set_focusable(false);
    button.set_can_focus(false);
    button.set_focus_on_click(false);
    button.set_receives_default(false);
}

}  // namespace

LiveReview::LiveReview(LiveControl& control) : Gtk::Box(Gtk::Orientation::VERTICAL), control_(control) {
    set_name("live-review");
    add_css_class("live-review");
    set_spacing(partSpacing);
    set_vexpand(true);

    auto* title = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    title->add_css_class(Model::orange);
    auto* hand = Gtk::make_managed<Gtk::Image>();
    hand->set_from_icon_name(symbols::iconName("hand.raised.fill"));
    // The hand only decorates the heading beside it, so a screen reader skips it. The -1 ends the
    // variadic list of states.
    gtk_accessible_update_state(GTK_ACCESSIBLE(hand->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    title->append(*hand);
    auto* heading = panel::label(Model::reviewTitle, {"heading"});
    heading->set_name("live-review-title");
    title->append(*heading);
    append(*title);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, textSpacing);
    site_.set_name("live-review-site");
    shownAsIs(site_, {"monospace", "callout"});
    action_.set_name("live-review-action");
    shownAsIs(action_, {"heading"});
    detail_.set_name("live-review-detail");
    shownAsIs(detail_, {});
    detail_.set_selectable(true);
    texts->append(site_);
    texts->append(action_);
    texts->append(detail_);
    scroller_.set_name("live-review-scroller");
    // Without horizontal scrolling the texts get the card's width, so a long detail grows
    // downwards and only the vertical bar can appear.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_overlay_scrolling(false);
    scroller_.set_vexpand(true);
    scroller_.set_child(*texts);
    append(scroller_);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    deny_.set_name("live-deny");
    clickOnly(deny_, Model::denyLabel);
    deny_.signal_clicked().connect([this] { answer(false); });
    buttons->append(deny_);
    buttons->append(*panel::spacer());
    allow_.set_name("live-allow");
    clickOnly(allow_, Model::allowLabel);
    allow_.add_css_class("suggested-action");
    allow_.signal_clicked().connect([this] { answer(true); });
    buttons->append(allow_);
    append(*buttons);
}

void LiveReview::show(const LiveControl::Review& review) {
    // Compared before shown_ is overwritten. An empty shown_ differs from any id, so the first
    // review counts as new as well.
    bool other = shown_ != review.id;
    shown_ = review.id;
    site_.set_text(review.site);
    action_.set_text(review.action);
    detail_.set_text(review.detail);
    // A new review starts at its top.
    if (other) scroller_.get_vadjustment()->set_value(0);
}

void LiveReview::answer(bool approved) {
    // Before the first show there is no review to name, and a click does nothing.
    if (shown_) control_.resolve(approved, *shown_);
}

}  // namespace brenlo
