/*
 * Turns the state of the window and its call into the button's icon, title, colour class and help
 * text. The constructor builds the widgets, subscribes one redraw to four observed values and
 * draws once. Each later change runs `refresh`, which gathers a new situation, lets
 * `LiveButtonModel` choose the look and applies it. A press only calls `toggleLive`; the look
 * follows from the values that change.
 */
#include "Brenlo/live/LiveButton.h"

#include "Brenlo/core/Browser.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

using Model = LiveButtonModel;

constexpr int labelSpacing = 5;
constexpr int symbolSize = 13;

}  // namespace

LiveButton::LiveButton(std::shared_ptr<Browser> browser, int height, std::function<std::string()> shortcut)
    : browser_(std::move(browser)), shortcut_(std::move(shortcut)) {
    set_size_request(-1, height);
    set_has_frame(false);
    set_focus_on_click(false);
    add_css_class("top-bar-button");
    add_css_class("live");
    content_.set_spacing(labelSpacing);
    symbol_.set_pixel_size(symbolSize);
    content_.append(symbol_);
    content_.append(title_);
    set_child(content_);
    signal_clicked().connect([this] { browser_->toggleLive(); });

    auto again = [this] { refresh(); };
    LiveCall& call = *browser_->live;
    model_ += browser_->showLive.observe(again);
    model_ += call.phase.observe(again);
    model_ += call.muted.observe(again);
    model_ += call.sharedHost.observe(again);
    // The key bindings may be made after the window: the help reads them when it shows.
    signal_map().connect(again);
    refresh();
}

// The callbacks hold a plain `this`, and `model_` is declared before the widgets, so by itself it
// would be destroyed after them. Clearing it first keeps a late change from redrawing widgets that
// are gone.
LiveButton::~LiveButton() { model_.clear(); }

void LiveButton::refresh() {
    const LiveCall& call = *browser_->live;
    Model::Situation s;
    s.phase = call.phase.get();
    s.showLive = browser_->showLive.get();
    s.muted = call.muted.get();
    s.sharing = call.sharedHost.get().has_value();
    if (shortcut_) s.shortcut = shortcut_();
    Model::Look look = Model::look(s);

    symbol_.set_from_icon_name(symbols::iconName(look.symbol));
    title_.set_text(look.title);
    // Style classes add up, so the other colours are taken off first.
    for (auto colour : {Model::Colour::primary, Model::Colour::teal, Model::Colour::orange})
        if (colour != look.colour) remove_css_class(Model::colourClass(colour));
    add_css_class(Model::colourClass(look.colour));
    // Comparing doubles exactly works here because the model copies one of its two constants
    // unchanged.
    if (look.capsule == Model::openCapsule)
        add_css_class("open");
    else
        remove_css_class("open");
    set_tooltip_text(look.help);
    // Read out by its title, once, with the help as its description.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, look.title.c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, look.help.c_str(), -1);
    look_ = std::move(look);
}

}  // namespace brenlo
