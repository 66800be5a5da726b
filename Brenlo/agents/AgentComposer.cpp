/*
 * Lets the user type or dictate a message to an agent and shows the inbox's messages as cards with
 * their replies. The state lives outside the widgets, in the window's voice draft and the
 * session's team and inbox: the handlers change those, and observers on them call `refresh`.
 * `refresh` makes an `AgentComposerModel` from that state and copies it into the widgets. While it
 * writes to the picker and the field, `syncing_` makes their change handlers ignore the signals
 * this causes. The last model stays in `shown_`, so that options and cards are rebuilt only when
 * they differ.
 */
#include "Brenlo/agents/AgentComposer.h"

#include <gtkmm/native.h>
#include <gtkmm/separator.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringobject.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/widgets/PanelParts.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/VoiceDraft.h"
#include "Brenlo/platform/Clipboard.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

using Model = AgentComposerModel;

using panel::label;
using panel::spacer;

// A selectable text that wraps to as many lines as it needs within the panel's width.
Gtk::Label* paragraph(const std::string& text, const char* name) {
    auto* shown = label(text);
    shown->set_name(name);
    shown->set_selectable(true);
    panel::wrap(*shown);
    return shown;
}

// Sets the label a screen reader speaks, unlike `set_name`, which gives the widget its CSS name.
// The -1 ends the variable argument list.
void name(Gtk::Widget& widget, const char* label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

// The picker's rows: cut short in the button, which keeps to its width, and whole in the list.
Glib::RefPtr<Gtk::ListItemFactory> choiceFactory(bool shortened) {
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([shortened](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_xalign(0);
        if (shortened) {
            // With the ellipsis the label may shrink below its text, and 14 characters cap the
            // width it asks for, so a long agent name does not widen the button.
            label->set_ellipsize(Pango::EllipsizeMode::END);
            label->set_max_width_chars(14);
            label->set_width_chars(1);
        }
        item->set_child(*label);
    });
    // GTK reuses row widgets for other items, so the text is set at each bind and not at setup.
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto choice = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        if (auto* label = dynamic_cast<Gtk::Label*>(item->get_child()); label && choice)
            label->set_text(choice->get_string());
    });
    return factory;
}

}  // namespace

// `session_` and `draft_` are read through `browser_`, so `browser_` has to be declared before
// them: members are initialised in the order of their declaration.
AgentComposer::AgentComposer(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      browser_(std::move(browser)),
      session_(browser_->session),
      draft_(*browser_->voice),
      copy_("doc.on.doc", Model::copyHelp, 12, 23, [this] { copyText(draft_.text.get()); }),
      timer_(*this, Model::redrawInterval, [this] { refresh(); }) {
    set_name("agent-composer");
    add_css_class("agent-composer");
    set_spacing(10);
    set_halign(Gtk::Align::FILL);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    buildHeader();
    buildMessageArea();
    buildButtons();
    status_.set_name("composer-status");
    status_.add_css_class("caption");
    panel::wrap(status_);
    append(status_);
    cards_.set_name("composer-cards");
    cards_.set_spacing(10);
    append(cards_);

    // `AgentAccess::install` must have run for this session: `agents` is used without a test here
    // and in every `refresh`.
    auto& agents = *session_.agents;
    // Each change shows at once: Send and the status line follow every key typed.
    auto soon = [this] { refresh(); };
    model_ = {
        draft_.text.observe(soon),  draft_.recipient.observe(soon), draft_.notice.observe(soon),
        draft_.phase.observe(soon), agents.team.observe(soon),      agents.inbox.observe(soon),
    };
    // The surface to watch is known only once the panel sits in a shown window, and it may be
    // another one at the next map. Hiding the panel stops watching and cancels the draft's
    // dictation, which the user could no longer see.
    signal_map().connect([this] { followWindow(); });
    signal_unmap().connect([this] {
        window_.clear();
        draft_.cancel();
    });
    // `shown_` is still empty, so this first pass fills the options and the cards whatever they
    // are.
    refresh();
}

// The observers go first: `cancel` may change the draft, and that must not call `refresh` on a
// widget being destroyed.
AgentComposer::~AgentComposer() {
    model_.clear();
    window_.clear();
    draft_.cancel();
}

void AgentComposer::buildHeader() {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    row->set_valign(Gtk::Align::CENTER);
    row->append(*panel::symbol("bubble.left"));
    row->append(*label(Model::heading, {"heading"}));
    row->append(*spacer());
    // One row stands in until the first `refresh` puts the model's options in its place.
    choices_ = Gtk::StringList::create({Model::chooseAgent});
    picker_.set_model(choices_);
    picker_.set_factory(choiceFactory(true));
    picker_.set_list_factory(choiceFactory(false));
    picker_.set_name("composer-recipient");
    picker_.set_valign(Gtk::Align::CENTER);
    picker_.set_hexpand(false);
    name(picker_, Model::recipientLabel);
    // The picker's button is what the keyboard and a screen reader land on: it has the name too.
    for (GtkWidget* inner = gtk_widget_get_first_child(GTK_WIDGET(picker_.gobj())); inner;
         inner = gtk_widget_get_next_sibling(inner))
        if (GTK_IS_TOGGLE_BUTTON(inner))
            gtk_accessible_update_property(GTK_ACCESSIBLE(inner), GTK_ACCESSIBLE_PROPERTY_LABEL, Model::recipientLabel,
                                           -1);
    // This fires for selections made by code too; `picked` sorts those out.
    picker_.property_selected().signal_changed().connect([this] { picked(); });
    row->append(picker_);
    append(*row);

    hint_.set_text(Model::connectHint);
    hint_.set_name("composer-hint");
    hint_.add_css_class("caption");
    hint_.add_css_class("dim-label");
    panel::wrap(hint_);
    append(hint_);
}

void AgentComposer::buildMessageArea() {
    field_.set_name("composer-field");
    field_.add_css_class("composer-field");
    field_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    // Tab moves the focus on to the next control instead of being typed into the message.
    field_.set_accepts_tab(false);
    // The 10 pixels on each side return below as the placeholder's margin, which puts it where the
    // first typed letter goes, and as the 20 added to the heights for top and bottom.
    for (auto set : {&Gtk::TextView::set_top_margin, &Gtk::TextView::set_bottom_margin, &Gtk::TextView::set_left_margin,
                     &Gtk::TextView::set_right_margin})
        (field_.*set)(10);
    name(field_, Model::heading);
    field_.get_buffer()->signal_changed().connect([this] {
        // Text that `refresh` puts in comes from the draft. `set_text` may signal once for
        // deleting the old text and once for inserting the new, and storing the state in between
        // would empty the draft.
        if (syncing_) return;
        draft_.text = field_.get_buffer()->get_text();
    });
    // The field is as high as its text, from the first to the last number of lines.
    int lineHeight = 0, width = 0;
    // "Ag" reaches both above and below the line; only the height is used.
    field_.create_pango_layout("Ag")->get_pixel_size(width, lineHeight);
    fieldScroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    fieldScroller_.set_propagate_natural_height(true);
    fieldScroller_.set_min_content_height(fieldLines[0] * lineHeight + 20);
    fieldScroller_.set_max_content_height(fieldLines[1] * lineHeight + 20);
    fieldScroller_.set_child(field_);
    fieldScroller_.add_css_class("composer-box");
    fieldOverlay_.set_child(fieldScroller_);
    placeholder_.set_text(Model::placeholder);
    placeholder_.set_name("composer-placeholder");
    placeholder_.add_css_class("dim-label");
    placeholder_.set_halign(Gtk::Align::START);
    placeholder_.set_valign(Gtk::Align::START);
    placeholder_.set_margin(10);
    // Clicks pass through to the field underneath, so the placeholder does not keep the user from
    // placing the cursor.
    placeholder_.set_can_target(false);
    fieldOverlay_.add_overlay(placeholder_);
    area_.add(fieldOverlay_, "field");

    transcript_.set_name("composer-transcript");
    transcript_.set_selectable(true);
    panel::wrap(transcript_);
    transcriptBox_.append(transcript_);
    end_.set_name("composer-transcript-end");
    end_.set_size_request(-1, 1);
    transcriptBox_.append(end_);
    transcriptBox_.set_margin(10);
    transcriptScroller_.set_name("composer-transcript-view");
    transcriptScroller_.add_css_class("composer-listening");
    transcriptScroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // Equal limits fix the height, so the panel below does not move while words arrive.
    transcriptScroller_.set_min_content_height(transcriptHeight);
    transcriptScroller_.set_max_content_height(transcriptHeight);
    transcriptScroller_.set_child(transcriptBox_);
    // Each new word grows the text: the end stays in view.
    transcriptScroller_.get_vadjustment()->signal_changed().connect([this] {
        // The furthest position is the upper bound less one page: 300 pixels of text in a 100
        // pixel view scroll to 200. This signal tells of changed bounds, not of a changed
        // position, so setting the value does not call the handler again.
        auto adjustment = transcriptScroller_.get_vadjustment();
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    });
    area_.add(transcriptScroller_, "transcript");
    area_.set_name("composer-area");
    // The area takes the height of the child it shows; otherwise a short field would be given the
    // transcript's height.
    area_.set_vhomogeneous(false);
    area_.set_interpolate_size(false);
    append(area_);
}

void AgentComposer::buildButtons() {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->set_valign(Gtk::Align::CENTER);
    dictateContent_.set_spacing(6);
    dictateContent_.append(dictateSymbol_);
    dictateContent_.append(dictateText_);
    dictate_.set_child(dictateContent_);
    dictate_.set_name("composer-dictate");
    // The one button starts and stops dictation; which of the two a click means is decided in the
    // model from the draft, not here.
    dictate_.signal_clicked().connect([this] { Model::dictation(draft_); });
    row->append(dictate_);
    row->append(*spacer());
    copy_.set_name("composer-copy");
    row->append(copy_);
    send_.set_label(Model::sendLabel);
    send_.set_name("composer-send");
    send_.add_css_class("suggested-action");
    send_.signal_clicked().connect([this] { send(); });
    row->append(send_);
    append(*row);
}

void AgentComposer::followWindow() {
    // Cleared before anything is added, so mapping again does not leave a second handler or one on
    // an old surface.
    window_.clear();
    auto* native = get_native();
    GdkSurface* surface = native ? gtk_native_get_surface(native->gobj()) : nullptr;
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
    // A minimised window is in the background: what it dictates would go unseen.
    auto minimised = +[](GObject* object, GParamSpec*, gpointer self) {
        if (gdk_toplevel_get_state(GDK_TOPLEVEL(object)) & GDK_TOPLEVEL_STATE_MINIMIZED)
            static_cast<AgentComposer*>(self)->draft_.cancel();
    };
    // The handler gets a bare `this`, so `window_` has to be cleared before the composer goes;
    // unmapping and the destructor both do so.
    window_.add(surface, g_signal_connect(surface, "notify::state", G_CALLBACK(minimised), this));
}

// The picker's options and `send` both take their peers from here, so they go by the same team.
std::vector<Peer> AgentComposer::recent() const { return session_.agents->team.recent(); }

// Safe to call at any time and as often as wanted: it reads the whole state afresh and does not
// depend on what changed. The observers, the timer and the constructor all come through here.
void AgentComposer::refresh() {
    auto model = Model::make(draft_, recent(), session_.agents->inbox.messages());
    syncing_ = true;
    // Replacing the rows disturbs the selection, so it is done only for changed options, and
    // before the selection is set, whose index counts in the new list.
    if (!shown_ || shown_->options != model.options) {
        std::vector<Glib::ustring> labels;
        for (const auto& option : model.options) labels.emplace_back(option.label);
        choices_->splice(0, choices_->get_n_items(), labels);
    }
    if (picker_.get_selected() != model.selected) picker_.set_selected(static_cast<guint>(model.selected));
    // After a key is typed the draft already equals the field, and nothing is written: `set_text`
    // would replace everything and lose the cursor's place. They differ when the draft was changed
    // elsewhere, by dictation for instance.
    if (field_.get_buffer()->get_text().raw() != draft_.text.get()) field_.get_buffer()->set_text(draft_.text.get());
    syncing_ = false;

    hint_.set_visible(model.hint);
    area_.set_visible_child(model.editable ? "field" : "transcript");
    placeholder_.set_visible(draft_.text.get().empty());
    transcript_.set_text(model.transcript);
    dictateText_.set_text(model.dictate);
    dictateSymbol_.set_visible(!model.dictateSymbol.empty());
    // Without a symbol the image is hidden and keeps its old icon, so no icon is looked up for an
    // empty name.
    if (!model.dictateSymbol.empty()) dictateSymbol_.set_from_icon_name(symbols::iconName(model.dictateSymbol));
    name(dictate_, model.dictate.c_str());
    dictate_.set_sensitive(model.dictateEnabled);
    if (model.dictateStops) {
        dictate_.add_css_class("composer-stop");
    } else {
        dictate_.remove_css_class("composer-stop");
    }
    copy_.set_visible(model.copyShown);
    send_.set_sensitive(model.sendEnabled);
    status_.set_text(model.status);
    // Each branch also takes off the other's class, since the label keeps its classes from one
    // refresh to the next.
    if (model.statusNotice) {
        status_.add_css_class("agents-warning");
        status_.remove_css_class("dim-label");
    } else {
        status_.add_css_class("dim-label");
        status_.remove_css_class("agents-warning");
    }
    // Cards left alone keep their widgets, and with them any text the user has selected, while the
    // draft changes with every key.
    if (!shown_ || shown_->cards != model.cards) refreshCards(model.cards);
    // Comes last: the comparisons above need the previous model, and `picked` reads its options
    // from this one afterwards.
    shown_ = std::move(model);
}

// Takes the first child until none is left, because a removed child no longer leads to its next
// sibling.
void AgentComposer::refreshCards(const std::vector<Model::Card>& cards) {
    while (Gtk::Widget* child = cards_.get_first_child()) cards_.remove(*child);
    for (const auto& entry : cards) cards_.append(*card(entry));
}

// The box is managed, so the caller must put it into a container, which then owns it.
Gtk::Widget* AgentComposer::card(const Model::Card& entry) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    box->set_name("composer-card");
    box->add_css_class("composer-card");
    box->set_halign(Gtk::Align::FILL);
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    top->set_valign(Gtk::Align::CENTER);
    auto* to = label(entry.to, {"caption", "composer-card-to"});
    to->set_name("card-to");
    // A long recipient is cut short on one line, leaving room for the state and the dismiss
    // button.
    to->set_single_line_mode(true);
    to->set_ellipsize(Pango::EllipsizeMode::END);
    top->append(*to);
    top->append(*spacer());
    if (entry.state) {
        auto* state = label(*entry.state, {"caption", "dim-label"});
        state->set_name("card-state");
        top->append(*state);
    }
    // The id is copied into the handler, since `entry` belongs to a model that later refreshes
    // replace. The card itself is not removed here: the inbox's observer brings a `refresh` that
    // does it.
    auto* dismiss = Gtk::make_managed<IconButton>("xmark", Model::dismissHelp, 10, 18,
                                                  [this, id = entry.id] { session_.agents->inbox.dismiss(id); });
    dismiss->set_name("card-dismiss");
    top->append(*dismiss);
    box->append(*top);
    box->append(*paragraph(entry.text, "card-text"));
    // The separator and the agent's name appear only together with a reply; an unanswered message
    // ends with its own text.
    if (entry.reply) {
        box->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
        auto* agent = label(entry.agent, {"caption", "composer-card-agent"});
        agent->set_name("card-agent");
        box->append(*agent);
        box->append(*paragraph(*entry.reply, "card-reply"));
    }
    return box;
}

// Turns the user's choice into the draft's recipient, leaving aside signals from `refresh` and
// those before the first model exists.
void AgentComposer::picked() {
    if (syncing_ || !shown_) return;
    guint index = picker_.get_selected();
    // With nothing selected GTK gives the largest `guint`, which this test turns away as well.
    if (index >= shown_->options.size()) return;
    // The id is stored rather than the index, because an agent's place in the list can change
    // between refreshes. The draft's observer then updates the rest of the panel.
    draft_.recipient = shown_->options[index].id;
}

// No widget is touched here: what sending changes in the draft and the inbox comes back through
// their observers.
void AgentComposer::send() { Model::send(draft_, session_.agents->inbox, recent()); }

}  // namespace brenlo
