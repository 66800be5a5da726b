#pragma once

// The Live side panel of a window: before a call it explains Live and offers its main options and
// the start button; during a call it shows the timer, the captions, the typed-message field, tab
// sharing, mute and end; afterwards it keeps the last call's captions. It owns no call state: it
// reads the window's LiveCall (with its LiveControl and LiveSpeed) and the app-wide
// LivePreferences, calls their operations, and tells a running call of option changes. Its own
// state is the typed text and whether that text corrects the current video-site search; both
// start empty each time the panel is made.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>

#include "Brenlo/live/LiveReview.h"
#include "Brenlo/live/LiveStatus.h"
#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/widgets/IconButton.h"

namespace brenlo {

class Browser;
class LiveCall;

class LivePanel : public Gtk::Box {
public:
    explicit LivePanel(std::shared_ptr<Browser> browser);
    ~LivePanel() override;

    // The typed text and the correction mode, as the user sees them.
    const std::string& text() const { return text_; }
    bool editingSearch() const { return editingSearch_; }

    // Opens Settings, or brings it forward, on its Live pane.
    void settings();

private:
    void buildHeader();
    void buildContent();
    void buildSetup();
    void buildControls();
    void observe();
    void react();
    void followCurrentTab();

    void refresh();
    void refreshCaptions();
    void refreshTimer();
    void scrollToEnd();

    void setText(std::string text);
    void start();
    void sendText();
    void toggleCorrection();
    void leavePage();
    // The query of the results page the current tab shows, if it shows one.
    std::optional<std::string> shownQuery() const;

    std::shared_ptr<Browser> browser_;
    LiveCall& call_;
    std::string text_;
    bool editingSearch_ = false;
    // The user pressed start: a start that finds no key opens Settings.
    bool starting_ = false;
    std::optional<std::string> address_;
    std::vector<size_t> captionLengths_;
    // Changes the panel makes itself are not the user's.
    bool applying_ = false;

    Subscriptions model_;
    Subscriptions reactions_;
    Subscriptions tab_;
    // The call timer's tick while the call has a start.
    sigc::connection tick_;
    // Open for a moment after the captions changed while talking: the list follows its end.
    sigc::connection follow_;

    Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label timer_;
    IconButton close_;

    // While the call talks, the status strip and its divider sit under the header.
    LiveStatus status_;
    Gtk::Separator statusDivider_{Gtk::Orientation::HORIZONTAL};
    // A review waiting for its answer takes the place of the captions.
    LiveReview review_;

    Gtk::ScrolledWindow scroller_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL};
    Gtk::Box setup_{Gtk::Orientation::VERTICAL};
    Gtk::Button settingsLink_;
    Gtk::Switch browserControl_;
    Gtk::Label browserControlCaption_;
    Gtk::Label reviewCaption_;
    Gtk::Switch fast_;
    Gtk::Label speedCaption_;
    Gtk::Label timingTitle_;
    Gtk::Box timing_{Gtk::Orientation::HORIZONTAL};
    std::vector<Gtk::ToggleButton*> timingButtons_;
    Gtk::Button pricing_;
    Gtk::Label notice_;
    Gtk::Box hint_{Gtk::Orientation::VERTICAL};
    Gtk::Image hintSymbol_;
    Gtk::Label hintLabel_;
    Gtk::Box captions_{Gtk::Orientation::VERTICAL};
    Gtk::Label captionsTitle_;
    IconButton copy_;
    Gtk::Box captionRows_{Gtk::Orientation::VERTICAL};
    Gtk::Box endMarker_;

    Gtk::Box controls_{Gtk::Orientation::VERTICAL};
    Gtk::Button start_;
    Gtk::Box connecting_{Gtk::Orientation::HORIZONTAL};
    Gtk::Spinner connectingSpinner_;
    Gtk::Button cancel_;
    Gtk::Box closing_{Gtk::Orientation::HORIZONTAL};
    Gtk::Spinner closingSpinner_;
    Gtk::Box talking_{Gtk::Orientation::VERTICAL};
    Gtk::Button correction_;
    Gtk::Box messageRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Entry message_;
    IconButton send_;
    Gtk::Label tooLong_;
    Gtk::Box sharedRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Label sharedHost_;
    Gtk::Button stopSharing_;
    Gtk::Button share_;
    Gtk::Label shareCaption_;
    Gtk::Label voiceOnly_;
    Gtk::Box callRow_{Gtk::Orientation::HORIZONTAL};
    Gtk::Button mute_;
    Gtk::Button endCall_;
};

}  // namespace brenlo
