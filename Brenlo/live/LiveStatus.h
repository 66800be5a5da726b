#pragma once

// The status strip under the Live panel's header while a call talks: the reply volume with its
// speaker symbol and percentage, "Reconnect Audio", where the model's voice plays, Fast mode for
// the running call with its progress and Priority caption, the last speed problem, and, when the
// call was started with Browser Control, pausing or resuming control with control's status. It
// keeps no state of its own: it reads the call, its speed and control, the Live options and the
// window's current tab, and calls their operations.

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class Browser;
class LiveCall;

class LiveStatus : public Gtk::Box {
public:
    explicit LiveStatus(std::shared_ptr<Browser> browser);
    ~LiveStatus() override;

private:
    void build();
    void observe();
    void refresh();

    std::shared_ptr<Browser> browser_;
    LiveCall& call_;
    Subscriptions model_;
    // The handlers of the user's own moves, held back while the model moves the controls.
    sigc::connection volumeMoved_;
    sigc::connection fastToggled_;

    Gtk::Image speaker_;
    Gtk::Scale volume_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label percent_;
    Gtk::Button reconnect_;
    Gtk::Label output_;
    Gtk::Switch fast_;
    Gtk::Spinner progress_;
    Gtk::Label priority_;
    Gtk::Button control_;
    Gtk::Label message_;
    Gtk::Box statusRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Image statusSymbol_;
    Gtk::Label status_;
};

}  // namespace brenlo
