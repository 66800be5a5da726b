#include "Brenlo/window/SiteField.h"

#include "Brenlo/platform/Guarded.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

// Sizes in logical pixels; the fonts are 13 and 16 pixels.
constexpr int fieldHeight = 20, largeFieldHeight = 24;
constexpr int rowHeight = 43;
// Where the list's top sits below the field's top.
constexpr int listTop = 31, largeListTop = 45;

constexpr const char* style = R"css(
entry.site-field {
    min-height: 0;
    padding: 0 2px;
    border: none;
    outline: none;
    background: none;
    box-shadow: none;
    font-size: 13px;
}
entry.site-field.large { font-size: 16px; }
popover.site-field-suggestions > contents {
    padding: 0;
    border-radius: 12px;
    border: 1px solid alpha(currentColor, 0.12);
    box-shadow: 0 5px 12px rgba(0, 0, 0, 0.18);
}
popover.site-field-suggestions list { background: none; }
popover.site-field-suggestions row { padding: 0 10px; border-radius: 8px; }
popover.site-field-suggestions row.highlighted { background-color: alpha(@accent_bg_color, 0.18); }
popover.site-field-suggestions label.address { opacity: 0.74; }
)css";

void installStyle() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    if (installed || !display) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(style);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

SiteField::SiteField(const std::string& prompt, bool large) : model_(large) {
    installStyle();
    set_hexpand(true);

    entry_.add_css_class("site-field");
    if (large) entry_.add_css_class("large");
    entry_.set_placeholder_text(prompt);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, prompt.c_str(), -1);
    entry_.set_has_frame(false);
    entry_.set_hexpand(true);
    // Stretch and shrink with the container rather than ask for room of its own.
    entry_.set_width_chars(1);
    entry_.set_size_request(-1, large ? largeFieldHeight : fieldHeight);
    entry_.set_parent(*this);

    entry_.signal_changed().connect(sigc::mem_fun(*this, &SiteField::entryChanged));

    // Capture phase: the keys reach the field before the entry's own bindings and input method,
    // so that Up, Down, Return and Escape move through the suggestions.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(sigc::mem_fun(*this, &SiteField::keyPressed), false);
    entry_.add_controller(keys);

    focus_ = Gtk::EventControllerFocus::create();
    focus_->signal_enter().connect([this] { model_.beganEditing(); });
    focus_->signal_leave().connect([this] {
        shownCompletion_.reset();
        model_.endedEditing();
    });
    entry_.add_controller(focus_);

    // A click in the entry is the user's own selection change.
    auto clicks = Gtk::GestureClick::create();
    clicks->set_button(0);
    clicks->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    clicks->signal_pressed().connect([this](int, double, double) { shownCompletion_.reset(); });
    entry_.add_controller(clicks);

    // The input method's composition shows in the entry's text widget as preedit text.
    if (auto* text = gtk_editable_get_delegate(GTK_EDITABLE(entry_.gobj()))) {
        textHandlers_.add(
            text,
            g_signal_connect(text, "preedit-changed", G_CALLBACK(+[](GtkWidget*, const char* preedit, gpointer self) {
                                 guarded("preedit-changed",
                                         [&] { static_cast<SiteField*>(self)->composing_ = preedit && *preedit; });
                             }),
                             this));
        for (const char* property : {"notify::selection-bound", "notify::cursor-position"}) {
            textHandlers_.add(text,
                              g_signal_connect(text, property, G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                                   guarded("selection moved",
                                                           [&] { static_cast<SiteField*>(self)->selectionMoved(); });
                                               }),
                                               this));
        }
    }

    list_.set_selection_mode(Gtk::SelectionMode::NONE);
    list_.set_focusable(false);
    list_.set_can_focus(false);
    popover_.add_css_class("site-field-suggestions");
    popover_.set_child(list_);
    // The list floats over the page without taking the keyboard from the entry.
    popover_.set_autohide(false);
    popover_.set_has_arrow(false);
    popover_.set_can_focus(false);
    popover_.set_focusable(false);
    popover_.set_position(Gtk::PositionType::BOTTOM);
    popover_.set_halign(Gtk::Align::START);
    int height = large ? largeFieldHeight : fieldHeight;
    popover_.set_offset(0, (large ? largeListTop : listTop) - height);
    popover_.set_parent(*this);

    model_.text.observe([this] {
        if (!applying_) showText();
    });
    model_.focused.observe([this] { followFocus(); });
    model_.signalSuggestionsChanged().connect([this] { showSuggestions(); });
    // Focus asked for, or suggestions found, before the field was in a window.
    signal_map().connect([this] {
        followFocus();
        showSuggestions();
    });
}

SiteField::~SiteField() {
    textHandlers_.clear();
    popover_.unparent();
    entry_.unparent();
}

Gtk::SizeRequestMode SiteField::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void SiteField::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
    entry_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

void SiteField::size_allocate_vfunc(int width, int height, int baseline) {
    entry_.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
    if (width != listWidth_) {
        listWidth_ = width;
        list_.set_size_request(width, -1);
    }
    if (popover_.get_visible()) popover_.present();
}

SiteFieldModel::Editing SiteField::editing() {
    int start = 0, end = 0;
    if (!entry_.get_selection_bounds(start, end)) start = end = entry_.get_position();
    return {entry_.get_text().raw(), static_cast<std::size_t>(start), static_cast<std::size_t>(end), composing_};
}

void SiteField::apply(const SiteFieldModel::Editing& editing) {
    applying_ = true;
    if (entry_.get_text().raw() != editing.text) entry_.set_text(editing.text);
    entry_.select_region(static_cast<int>(editing.selectionStart), static_cast<int>(editing.selectionEnd));
    applying_ = false;
    if (editing.selectionStart != editing.selectionEnd) {
        shownCompletion_ = editing;
    } else {
        shownCompletion_.reset();
    }
}

// On X11 a completion's selection can vanish without the user doing anything: typing over the
// previous completion gives up the primary selection and selecting the new one claims it again
// within the same event time, so the server's late notice of the first change reads as another
// program taking the primary selection, and GTK drops the entry's selection (not always telling).
// While the user has not pressed a key or clicked since, put it back: when GTK reports the move,
// and at the latest before the next key reaches the entry.
void SiteField::selectionMoved() {
    if (applying_ || !shownCompletion_ || restorePending_) return;
    restorePending_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &SiteField::restoreCompletion), Glib::PRIORITY_HIGH);
}

void SiteField::restoreCompletion() {
    restorePending_ = false;
    if (!shownCompletion_ || editPending_ || applying_) return;
    auto now = editing();
    if (now.text != shownCompletion_->text || now.selectionStart != now.selectionEnd ||
        now.selectionStart != shownCompletion_->selectionStart) {
        return;
    }
    apply(*shownCompletion_);
}

void SiteField::showText() {
    if (entry_.get_text().raw() == *model_.text) return;
    applying_ = true;
    entry_.set_text(*model_.text);
    entry_.set_position(-1);
    applying_ = false;
}

void SiteField::entryChanged() {
    if (applying_ || editPending_) return;
    // GTK moves the caret only after it reports the change, and the completion needs to know
    // whether the caret ends the text: look once the edit is done, before the next event.
    editPending_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &SiteField::takeEdit), Glib::PRIORITY_HIGH);
}

void SiteField::takeEdit() {
    if (!editPending_) return;
    editPending_ = false;
    applying_ = true;
    auto completion = model_.edited(editing());
    applying_ = false;
    if (completion) apply(*completion);
}

bool SiteField::keyPressed(guint keyval, guint, Gdk::ModifierType state) {
    using Command = SiteFieldModel::Command;
    bool modifier = (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) ||
                    (keyval >= GDK_KEY_ISO_Lock && keyval <= GDK_KEY_ISO_Level5_Lock);
    if (!modifier) {
        restoreCompletion();
        // Every other key is the user's: a selection change after it is theirs too.
        shownCompletion_.reset();
    }
    auto held = state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                         Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::META_MASK);
    bool plain = held == Gdk::ModifierType(0);
    std::optional<Command> command;
    switch (keyval) {
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            if (plain) command = Command::moveDown;
            break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            if (plain) command = Command::moveUp;
            break;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            if (plain) command = Command::insertNewline;
            break;
        case GDK_KEY_Escape:
            if (plain) command = Command::cancel;
            break;
        default:
            break;
    }
    if (!command) return false;
    takeEdit();
    applying_ = true;
    auto response = model_.perform(*command, editing());
    applying_ = false;
    // Return and Escape end the edit, and the embedder then puts its own text in the field
    // (where the tab went, or what it showed before): the entry must show it too.
    if (response.editor)
        apply(*response.editor);
    else
        showText();
    return response.handled;
}

void SiteField::followFocus() {
    if (model_.focused.get()) {
        if (!focus_->contains_focus()) entry_.grab_focus();
    } else if (focus_->contains_focus()) {
        if (auto* root = get_root()) root->unset_focus();
    }
}

void SiteField::showSuggestions() {
    auto hits = model_.hits();
    while (auto* row = list_.get_first_child()) list_.remove(*row);
    if (hits.empty() || !get_root()) {
        popover_.popdown();
        return;
    }
    const auto& selection = model_.selection();
    for (const auto& visit : hits) {
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_focusable(false);
        row->set_activatable(false);
        row->set_size_request(-1, rowHeight);
        if (selection && *selection == visit.url) row->add_css_class("highlighted");

        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(symbols::iconName("clock.arrow.circlepath"));
        icon->set_size_request(19, -1);
        box->append(*icon);
        auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        lines->set_valign(Gtk::Align::CENTER);
        lines->set_hexpand(true);
        auto* title = Gtk::make_managed<Gtk::Label>(visit.title);
        auto* address = Gtk::make_managed<Gtk::Label>(visit.url);
        address->add_css_class("caption");
        address->add_css_class("address");
        for (auto* label : {title, address}) {
            label->set_xalign(0);
            label->set_single_line_mode(true);
            label->set_ellipsize(Pango::EllipsizeMode::END);
            lines->append(*label);
        }
        box->append(*lines);
        row->set_child(*box);

        auto click = Gtk::GestureClick::create();
        // The row goes away with the list, so the click is accepted after its handler returns;
        // the connection ends with the field.
        click->signal_released().connect([this, url = visit.url](int, double, double) {
            Glib::signal_idle().connect_once(sigc::bind(sigc::mem_fun(*this, &SiteField::acceptSuggestion), url));
        });
        row->add_controller(click);
        list_.append(*row);
    }
    if (!popover_.get_visible()) popover_.popup();
}

void SiteField::acceptSuggestion(std::string url) { model_.accept(url); }

}  // namespace brenlo
