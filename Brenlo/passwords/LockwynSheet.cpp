/*
 * Draws the password flow of one window from the controller's observables and passes the user's
 * clicks and typing back to it. The constructor builds the parts from top to bottom, subscribes to
 * the values and draws once; after that, a change to a subscribed value runs refresh(), which
 * picks the content and brings the widgets in line. Handlers don't switch the content themselves:
 * they change the controller, and the sheet follows through refresh(). Rows for matching logins
 * are built by refreshChoices() and labelled by refresh(), so the two run in that order. The flag
 * syncing_ separates the sheet's own writes to its fields and switch from the user's.
 */
#include "Brenlo/passwords/LockwynSheet.h"

#include <algorithm>

#include <gtk/gtk.h>

#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

using Action = LockwynWire::Action;

// The prefix under which buildBottom() inserts the menu's actions; refreshMenu() puts the same
// prefix before each action name, and a menu item whose name doesn't match stays disabled.
constexpr const char* actionGroup = "lockwyn";

// Goes through the C function, which takes pairs of property and value and needs the closing -1 to
// know where they end.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

// A label of running text: wraps within the sheet's width, starts at the leading edge.
void prose(Gtk::Label& label, const char* text, std::initializer_list<const char*> classes) {
    label.set_text(text);
    label.set_wrap(true);
    label.set_xalign(0);
    // Wrapped labels otherwise ask for the width of their whole text.
    label.set_max_width_chars(1);
    label.set_hexpand(true);
    for (const char* name : classes) label.add_css_class(name);
}

// With underlines off, an underscore in a text is shown as it is instead of marking the next
// letter as a shortcut.
void button(Gtk::Button& button, const char* text, const char* name) {
    button.set_label(text);
    button.set_name(name);
    button.set_use_underline(false);
}

}  // namespace

LockwynSheet::LockwynSheet(LockwynController& controller)
    : Gtk::Box(Gtk::Orientation::VERTICAL, spacing), controller_(controller) {
    set_name("lockwyn-sheet");
    add_css_class("lockwyn-sheet");
    // GTK adds margins outside a widget's size request, so 22 pixels on both sides leave 448 - 44
    // = 404 to ask for below.
    set_margin(inset);
    // The inset belongs to the 448 pixels.
    set_size_request(width - 2 * inset, -1);
    set_hexpand(false);
    set_halign(Gtk::Align::FILL);

    // The order of these calls is the order on screen, as each appends its part to this box. All
    // of them must come before the first refresh(), which uses widgets from every part and the
    // menu made in buildBottom().
    buildHeader();
    guidance_.set_name("lockwyn-guidance");
    prose(guidance_, guidanceText, {});
    append(guidance_);
    buildActions();
    buildEditor();
    buildChooser();
    message_.set_name("lockwyn-message");
    prose(message_, "", {"callout"});
    message_.set_selectable(true);
    append(message_);
    append(divider_);
    buildBottom();

    auto soon = [this] { guarded("password sheet", [&] { refresh(); }); };
    // Lists the values that refresh() draws from. A new value read there needs an entry here too,
    // or the sheet goes stale when it changes. fillAfterSave has none because it is read at the
    // click on a row and never drawn.
    model_ = {
        controller_.route.observe(soon),
        controller_.busy.observe(soon),
        controller_.choices.observe([this] {
            // New rows come with an empty kind label, so refresh() has to follow the rebuild to
            // fill it in.
            guarded("password sheet", [&] {
                refreshChoices();
                refresh();
            });
        }),
        controller_.action.observe(soon),
        controller_.message.observe(soon),
        controller_.editor.observe(soon),
        controller_.username.observe(soon),
        controller_.password.observe(soon),
        controller_.remember.observe(soon),
        controller_.approvals().rules().observe(soon),
    };
    // Draws the state the controller already has, and sets content_ before the first map asks
    // focusContent() where to go.
    refreshChoices();
    refresh();
    // The keyboard starts in the content, not on the selectable site.
    signal_map().connect([this] { focusContent(); });
}

LockwynSheet::~LockwynSheet() = default;

// Runs when the sheet is mapped and when refresh() changes the content of a mapped sheet. The
// guidance has no control of its own, so the closing button takes the focus; a chooser without
// rows leaves the focus where it is.
void LockwynSheet::focusContent() {
    switch (content_) {
    case Content::guidance:
        close_.grab_focus();
        return;
    case Content::chooser:
        if (Gtk::Widget* first = rows_.get_first_child()) first->grab_focus();
        return;
    case Content::editor:
        username_.grab_focus();
        return;
    case Content::actions:
        signIn_.grab_focus();
        return;
    }
}

void LockwynSheet::buildHeader() {
    mark_.add_css_class("lockwyn-mark");
    mark_.set_size_request(38, 38);
    mark_.set_valign(Gtk::Align::CENTER);
    mark_.set_halign(Gtk::Align::START);
    mark_.set_hexpand(false);
    markIcon_.set_from_icon_name(symbols::iconName("key.fill"));
    markIcon_.set_pixel_size(20);
    markIcon_.set_size_request(38, 38);
    markIcon_.set_halign(Gtk::Align::CENTER);
    markIcon_.set_valign(Gtk::Align::CENTER);
    mark_.append(markIcon_);

    title_.set_text(titleText);
    title_.set_name("lockwyn-title");
    title_.add_css_class("title-2");
    title_.set_xalign(0);
    site_.set_name("lockwyn-site");
    site_.add_css_class("lockwyn-site");
    site_.set_xalign(0);
    site_.set_selectable(true);
    // Shortening in the middle keeps both the start and the end of a long site name in view.
    site_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    titles_.append(title_);
    titles_.append(site_);
    titles_.set_valign(Gtk::Align::CENTER);
    titles_.set_hexpand(true);

    spinner_.set_name("lockwyn-progress");
    spinner_.set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(spinner_, "Waiting for Lockwyn");
    header_.append(mark_);
    header_.append(titles_);
    header_.append(spinner_);
    append(header_);
}

void LockwynSheet::buildActions() {
    actions_.set_name("lockwyn-actions");
    prose(explanation_, explanationText, {"callout", "dim-label"});
    actions_.append(explanation_);

    button(fill_, fillText, "lockwyn-fill");
    button(signIn_, signInText, "lockwyn-sign-in");
    signIn_.add_css_class("suggested-action");
    button(code_, codeText, "lockwyn-code");
    // Makes a click handler for one action. The handler holds its own copy of the action, so it
    // outlives this local helper. It names no account, since none has been picked yet, and is
    // marked as not automatic.
    auto perform = [this](Action action) {
        return [this, action] { controller_.perform(action, std::nullopt, false, false); };
    };
    fill_.signal_clicked().connect(perform(Action::fill));
    signIn_.signal_clicked().connect(perform(Action::signIn));
    code_.signal_clicked().connect(perform(Action::code));
    for (Gtk::Button* b : {&fill_, &signIn_, &code_}) actionRow_.append(*b);
    actions_.append(actionRow_);

    rememberLabel_.set_text(rememberText);
    rememberLabel_.set_xalign(0);
    rememberLabel_.set_hexpand(true);
    remember_.set_name("lockwyn-remember");
    remember_.set_valign(Gtk::Align::CENTER);
    // The switch is named by its row's text, once.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(remember_.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   rememberLabel_.gobj(), nullptr, -1);
    // This signal also fires when refresh() sets the switch, so switched() checks syncing_ before
    // it acts.
    remember_.property_active().signal_changed().connect([this] { guarded("auto-login switch", [&] { switched(); }); });
    rememberRow_.append(rememberLabel_);
    rememberRow_.append(remember_);
    actions_.append(rememberRow_);
    rememberCaption_.set_name("lockwyn-remember-caption");
    prose(rememberCaption_, rememberOffText, {"caption", "dim-label"});
    actions_.append(rememberCaption_);
    actions_.append(actionsDivider_);

    saveLogin_.set_name("lockwyn-save-login");
    saveLogin_.set_halign(Gtk::Align::START);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(symbols::iconName("plus.circle"));
    auto* label = Gtk::make_managed<Gtk::Label>(saveLoginText);
    content->append(*icon);
    content->append(*label);
    saveLogin_.set_child(*content);
    // The button's child is a box with an icon and a label instead of a plain label, so its
    // accessible name is set directly.
    setAccessibleLabel(saveLogin_, saveLoginText);
    // Setting editor is enough to bring up the editor: its observer runs refresh(), which changes
    // the content.
    saveLogin_.signal_clicked().connect([this] {
        controller_.message = std::nullopt;
        controller_.editor = true;
    });
    actions_.append(saveLogin_);
    append(actions_);
}

void LockwynSheet::buildEditor() {
    editor_.set_name("lockwyn-editor");
    prose(editorHeading_, editorHeading, {"heading"});
    prose(editorExplanation_, editorExplanation, {"callout", "dim-label"});
    editor_.append(editorHeading_);
    editor_.append(editorExplanation_);

    username_.set_name("lockwyn-username");
    username_.set_placeholder_text(usernameText);
    setAccessibleLabel(username_, usernameText);
    username_.set_input_purpose(Gtk::InputPurpose::EMAIL);
    password_.set_name("lockwyn-password");
    password_.property_placeholder_text() = passwordText;
    password_.set_show_peek_icon(true);
    setAccessibleLabel(password_, passwordText);
    // set_text() in refresh() emits this signal as well; the check keeps such writes from going
    // back into the controller. The password field below works the same way.
    username_.signal_changed().connect([this] {
        if (!syncing_) controller_.username = std::string(username_.get_text());
    });
    password_.signal_changed().connect([this] {
        if (!syncing_) controller_.password = std::string(password_.get_text());
    });
    editor_.append(username_);
    editor_.append(password_);

    button(editorBack_, backText, "lockwyn-editor-back");
    button(saveOnly_, saveOnlyText, "lockwyn-save-only");
    button(saveFill_, saveFillText, "lockwyn-save-fill");
    saveFill_.add_css_class("suggested-action");
    // Leaves by clearing the controller's state. With a route bound, refresh() falls back to the
    // actions once there are neither choices nor an open editor.
    editorBack_.signal_clicked().connect([this] {
        controller_.resetEditor();
        controller_.message = std::nullopt;
    });
    saveOnly_.signal_clicked().connect([this] { controller_.perform(Action::save, std::nullopt, false, false); });
    // Differs from Save Only in the last argument, which asks for the page to be filled after the
    // save.
    saveFill_.signal_clicked().connect([this] { controller_.perform(Action::save, std::nullopt, false, true); });
    for (Gtk::Button* b : {&editorBack_, &saveOnly_, &saveFill_}) editorRow_.append(*b);
    editor_.append(editorRow_);
    append(editor_);
}

void LockwynSheet::buildChooser() {
    chooser_.set_name("lockwyn-chooser");
    prose(chooserHeading_, chooseHeading, {"heading"});
    chooserHeading_.set_name("lockwyn-chooser-heading");
    chooser_.append(chooserHeading_);
    list_.set_name("lockwyn-choices");
    list_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    list_.set_child(rows_);
    chooser_.append(list_);
    button(chooserBack_, backText, "lockwyn-chooser-back");
    chooserBack_.set_halign(Gtk::Align::START);
    chooserBack_.signal_clicked().connect([this] {
        controller_.resetEditor();
        controller_.message = std::nullopt;
    });
    chooser_.append(chooserBack_);
    append(chooser_);
}

void LockwynSheet::buildBottom() {
    button(open_, openText, "lockwyn-open");
    open_.signal_clicked().connect([this] { guarded("Open Lockwyn", [&] { openLockwyn(); }); });
    bottom_.append(open_);

    // The actions are inserted on the sheet itself, and the menu button finds them by looking up
    // through its parents.
    menuActions_ = Gio::SimpleActionGroup::create();
    menuActions_->add_action("forget-site", [this] { controller_.forget(false); });
    menuActions_->add_action("forget-all", [this] { controller_.forget(true); });
    insert_action_group(actionGroup, menuActions_);
    // Starts empty; refreshMenu() later changes this same object, so the button's model never has
    // to be replaced.
    menu_ = Gio::Menu::create();
    autoLogin_.set_name("lockwyn-auto-login");
    autoLogin_.set_label(autoLoginText);
    autoLogin_.set_menu_model(menu_);
    autoLogin_.set_direction(Gtk::ArrowType::UP);
    bottom_.append(autoLogin_);

    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    bottom_.append(*spacer);
    button(close_, doneText, "lockwyn-close");
    close_.signal_clicked().connect([this] { controller_.close(); });
    bottom_.append(close_);
    append(bottom_);
}

// Throws away the old rows and builds one per choice, in the order of the choices, which refresh()
// relies on to match them up again. The list grows with the rows up to a limit: three ask for 3 *
// 64 = 192 pixels, while four would ask for 256, get 200 and scroll.
void LockwynSheet::refreshChoices() {
    while (Gtk::Widget* row = rows_.get_first_child()) rows_.remove(*row);
    const auto& choices = controller_.choices.get();
    int height = std::min(rowHeight * static_cast<int>(choices.size()), listHeight);
    // The maximum goes first, in whichever direction the height changes.
    list_.set_max_content_height(-1);
    // GTK requires the minimum to stay within the maximum. Growing from one row to three would set
    // a minimum of 192 against an old maximum of 64 if that had not been lifted first.
    list_.set_min_content_height(height);
    list_.set_max_content_height(height);
    list_.set_size_request(-1, height);
    int index = 0;
    for (const auto& choice : choices) {
        auto* row = Gtk::make_managed<Gtk::Button>();
        row->set_name("lockwyn-choice-" + std::to_string(index++));
        row->add_css_class("flat");
        row->add_css_class("lockwyn-choice");
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        column->set_hexpand(true);
        // A login without a title shows its username as the heading, so the row is never headed by
        // a blank.
        auto* name = Gtk::make_managed<Gtk::Label>(choice.title.empty() ? choice.username : choice.title);
        name->add_css_class("heading");
        name->set_xalign(0);
        name->set_ellipsize(Pango::EllipsizeMode::END);
        auto* user = Gtk::make_managed<Gtk::Label>(choice.username);
        user->add_css_class("caption");
        user->add_css_class("dim-label");
        user->set_xalign(0);
        user->set_ellipsize(Pango::EllipsizeMode::END);
        column->append(*name);
        column->append(*user);
        // Left empty for refresh(), which finds this label as the last child of the box inside the
        // button. Changing that nesting or order means changing the lookup there.
        auto* kind = Gtk::make_managed<Gtk::Label>();
        kind->set_name("lockwyn-choice-kind");
        kind->add_css_class("dim-label");
        kind->set_valign(Gtk::Align::CENTER);
        line->append(*column);
        line->append(*kind);
        row->set_child(*line);
        // Repeats the action that led to the choice, now with the picked login, except that a save
        // becomes an update. After Save & Fill, action is save and fillAfterSave is true, so a
        // click performs update with this id and still fills the page. The id is copied because
        // the row may outlast the list it came from.
        row->signal_clicked().connect([this, id = choice.id] {
            Action action = controller_.action.get() == Action::save ? Action::update : controller_.action.get();
            controller_.perform(action, id, false, controller_.fillAfterSave.get());
        });
        rows_.append(*row);
    }
}

// The entry for all sites needs no condition here, since refresh() hides the whole menu button
// when there are no rules.
void LockwynSheet::refreshMenu() {
    menu_->remove_all();
    if (controller_.hasRule()) menu_->append(forgetSiteText, std::string(actionGroup) + ".forget-site");
    menu_->append(forgetAllText, std::string(actionGroup) + ".forget-all");
}

// Brings the whole sheet in line with the controller and can be run at any time after
// construction. The content is chosen by precedence: no route gives the guidance, then choices win
// over an open editor, and the actions are what remains. Choices that arrive while the editor is
// open therefore replace it on screen.
void LockwynSheet::refresh() {
    const auto& route = controller_.route.get();
    const bool busy = controller_.busy.get();

    site_.set_visible(route.has_value());
    site_.set_text(route ? route->site : "");
    spinner_.set_visible(busy);
    spinner_.set_spinning(busy);

    const Content before = content_;
    if (!route)
        content_ = Content::guidance;
    else if (!controller_.choices.get().empty())
        content_ = Content::chooser;
    else if (controller_.editor.get())
        content_ = Content::editor;
    else
        content_ = Content::actions;
    guidance_.set_visible(content_ == Content::guidance);
    // Focus in a part that goes away would fall back to the first control of the sheet.
    const bool moved = before != content_;
    chooser_.set_visible(content_ == Content::chooser);
    editor_.set_visible(content_ == Content::editor);
    actions_.set_visible(content_ == Content::actions);
    // The closing button is left out, so a running action can still be cancelled.
    for (Gtk::Widget* part : {static_cast<Gtk::Widget*>(&chooser_), static_cast<Gtk::Widget*>(&editor_),
                              static_cast<Gtk::Widget*>(&actions_)})
        part->set_sensitive(!busy);

    // The row labels follow the heading: an update question after a save.
    const bool updating = controller_.action.get() == Action::save;
    chooserHeading_.set_text(updating ? updateHeading : chooseHeading);
    int index = 0;
    // Pairs the choices with the rows by position and stops when there are fewer rows than
    // choices. The checked casts skip a row that is not built as expected.
    for (const auto& choice : controller_.choices.get()) {
        auto* row = rows_.get_first_child();
        for (int i = 0; row && i < index; ++i) row = row->get_next_sibling();
        ++index;
        if (!row) break;
        auto* line = dynamic_cast<Gtk::Box*>(static_cast<Gtk::Button*>(row)->get_child());
        auto* kind = line ? dynamic_cast<Gtk::Label*>(line->get_last_child()) : nullptr;
        if (kind) kind->set_text(updating ? updateText : choice.device ? deviceText : syncedText);
    }

    // Covers the writes to both fields and the switch. Without it, setting the switch to off here
    // would reach switched() and remove the site's stored rule.
    syncing_ = true;
    // Writes just when the texts differ. Typing updates the controller and leads back here with
    // equal texts; setting the text again would move the cursor while the user types.
    if (std::string(username_.get_text()) != controller_.username.get()) username_.set_text(controller_.username.get());
    if (std::string(password_.get_text()) != controller_.password.get()) password_.set_text(controller_.password.get());
    remember_.set_active(controller_.remember.get());
    syncing_ = false;
    // Either field being empty disables both save buttons.
    const bool complete = !controller_.username.get().empty() && !controller_.password.get().empty();
    saveOnly_.set_sensitive(complete);
    saveFill_.set_sensitive(complete);
    rememberCaption_.set_text(controller_.remember.get() ? rememberOnText : rememberOffText);

    const auto& message = controller_.message.get();
    message_.set_visible(message.has_value());
    message_.set_text(message.value_or(""));

    open_.set_sensitive(!busy);
    autoLogin_.set_visible(controller_.hasRules());
    autoLogin_.set_sensitive(!busy);
    refreshMenu();
    // The button calls close() under both labels; during an action that also cancels it, hence the
    // other word.
    close_.set_label(busy ? cancelText : doneText);
    // Comes last, when the new part is already visible, because a hidden widget can't take the
    // focus. Before the sheet is mapped, the map handler does this instead.
    if (moved && get_mapped()) focusContent();
}

// The two directions are not alike: turning on just sets a flag for the next sign-in, while
// turning off removes the site's rule from the stored approvals at once.
void LockwynSheet::switched() {
    if (syncing_) return;
    if (remember_.get_active()) {
        // Nothing is stored until a sign-in succeeds.
        controller_.remember = true;
    } else {
        controller_.forget(false);
        controller_.remember = false;
    }
}

// Ends with the sheet closed or with a message that says why not. When no provider is found, the
// text depends on the pairing: a development pair is told to stay together, others where to
// install.
void LockwynSheet::openLockwyn() {
    const LockwynPairing& pairing = controller_.pairingInUse();
    if (!LockwynClient::provider(pairing)) {
        controller_.message = std::string(LockwynClient::developmentPair(pairing) ? keepPairText : installText);
        return;
    }
    bool opened = false;
    // A PlatformError counts as a plain failure to open and gives the same message; other
    // exceptions go on to the guarded() call in buildBottom().
    try {
        opened = LockwynClient::open(pairing);
    } catch (const PlatformError&) {
        opened = false;
    }
    if (opened)
        controller_.close();
    else
        controller_.message = std::string(openFailedText);
}

}  // namespace brenlo
