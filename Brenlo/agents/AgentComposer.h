#pragma once

// The message composer of a window's Agents panel, shown while agent access is on: the user picks
// a recently seen agent, writes or dictates a message into the window's dictation draft, sends
// it into the inbox and follows every message to its reply. The draft (text, recipient, notice,
// phase) is the window's, so it outlives the composer; the composer keeps only view state. Any
// dictation ends when the composer leaves the screen or its window is minimised.

#include <memory>
#include <optional>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/textview.h>

#include "Brenlo/agents/AgentComposerModel.h"
#include "Brenlo/agents/RedrawTimer.h"
#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/widgets/IconButton.h"

namespace brenlo {

class Browser;
class BrowserSession;
class VoiceDraft;

class AgentComposer : public Gtk::Box {
public:
    // The field grows between these numbers of lines before it scrolls.
    static constexpr int fieldLines[2] = {3, 7};
    static constexpr int transcriptHeight = 80;

    explicit AgentComposer(std::shared_ptr<Browser> browser);
    ~AgentComposer() override;
    AgentComposer(const AgentComposer&) = delete;
    AgentComposer& operator=(const AgentComposer&) = delete;

    // Brings what the composer shows up to date now.
    void refresh();

private:
    void buildHeader();
    void buildMessageArea();
    void buildButtons();
    void followWindow();
    void refreshCards(const std::vector<AgentComposerModel::Card>& cards);
    Gtk::Widget* card(const AgentComposerModel::Card& card);
    void picked();
    void send();
    std::vector<Peer> recent() const;

    std::shared_ptr<Browser> browser_;
    BrowserSession& session_;
    VoiceDraft& draft_;
    std::optional<AgentComposerModel> shown_;
    // The widgets are being set from the draft, not by the user.
    bool syncing_ = false;

    Glib::RefPtr<Gtk::StringList> choices_;
    Gtk::DropDown picker_;
    Gtk::Label hint_;
    Gtk::Stack area_;
    Gtk::Overlay fieldOverlay_;
    Gtk::ScrolledWindow fieldScroller_;
    Gtk::TextView field_;
    Gtk::Label placeholder_;
    Gtk::ScrolledWindow transcriptScroller_;
    Gtk::Box transcriptBox_{Gtk::Orientation::VERTICAL};
    Gtk::Label transcript_;
    // The end of the transcript, kept in view while words come in.
    Gtk::Box end_;
    Gtk::Button dictate_;
    Gtk::Box dictateContent_{Gtk::Orientation::HORIZONTAL};
    Gtk::Image dictateSymbol_;
    Gtk::Label dictateText_;
    IconButton copy_;
    Gtk::Button send_;
    Gtk::Label status_;
    Gtk::Box cards_{Gtk::Orientation::VERTICAL};

    Subscriptions model_;
    Subscriptions window_;
    RedrawTimer timer_;
};

}  // namespace brenlo
