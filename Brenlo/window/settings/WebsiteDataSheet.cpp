/*
 * Lays out the website-data sheet and keeps its widgets in step with the model. User input goes to
 * the model, whose change signal calls follow(), and that sets the list, messages and buttons from
 * the model's state. The list widget knows only names, so shown_ holds the matching records and
 * row i always stands for shown_[i]. Selection travels both ways, with syncing_ marking the
 * updates that come from the model. Removals pass through a confirmation before the model carries
 * them out.
 */
#include "Brenlo/window/settings/WebsiteDataSheet.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringobject.h>
#include <gtkmm/window.h>

#include "Brenlo/widgets/Symbols.h"
#include "Brenlo/window/settings/SettingsRows.h"

namespace brenlo {

WebsiteDataSheet::WebsiteDataSheet(std::unique_ptr<WebsiteDataRecords> store, std::function<void()> finished)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), model_(std::move(store)), done_(std::move(finished)) {
    set_margin(22);
    // The margin of 22 on each side is taken off, so the content asks for 476 by 366 and the sheet
    // comes to 520 by 410 in total.
    set_size_request(width - 2 * 22, height - 2 * 22);

    auto* heading = Gtk::make_managed<Gtk::Label>(title);
    heading->add_css_class("title-2");
    heading->set_xalign(0);
    append(*heading);
    auto* explanation = Gtk::make_managed<Gtk::Label>(message);
    explanation->add_css_class("dim-label");
    explanation->set_wrap(true);
    explanation->set_xalign(0);
    // Wrapped to the sheet's width rather than widening it.
    explanation->set_max_width_chars(1);
    explanation->set_hexpand(true);
    append(*explanation);

    search.set_placeholder_text(searchPrompt);
    SettingsRows::name(search, searchPrompt);
    // A changed query comes back through the model's signal and follow(), which refills the list;
    // nothing is filtered here.
    search.signal_changed().connect([this] { model_.setQuery(search.get_text()); });
    append(search);

    auto factory = Gtk::SignalListItemFactory::create();
    // Setup builds a row's widgets without any text, since the list view reuses rows for different
    // items. The label must stay the last child, because the bind step finds it by that position.
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(symbols::iconName(siteSymbol));
        row->append(*icon);
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_xalign(0);
        row->append(*label);
        item->set_child(*row);
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto name = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        auto* row = item->get_child();
        auto* label = row ? dynamic_cast<Gtk::Label*>(row->get_last_child()) : nullptr;
        if (!name || !label) return;
        // The row is read by its label.
        label->set_text(name->get_string());
    });
    list.set_factory(factory);
    list.set_model(selection_);
    SettingsRows::name(list, listName);
    // The range in the signal is ignored, as readSelection() reads the whole selection again.
    selection_->signal_selection_changed().connect([this](guint, guint) { readSelection(); });
    auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    scrolled->set_child(list);
    scrolled->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scrolled->set_has_frame(true);
    scrolled->set_vexpand(true);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_child(*scrolled);
    spinner.set_halign(Gtk::Align::CENTER);
    spinner.set_valign(Gtk::Align::CENTER);
    spinner.set_size_request(24, 24);
    overlay->add_overlay(spinner);
    status.add_css_class("dim-label");
    status.set_halign(Gtk::Align::CENTER);
    status.set_valign(Gtk::Align::CENTER);
    // The message lies over the list, so it lets pointer events through to it.
    status.set_can_target(false);
    overlay->add_overlay(status);
    append(*overlay);

    // The store's own words, shown rather than hidden: a removal that failed says so.
    error.add_css_class("error");
    error.set_wrap(true);
    error.set_xalign(0);
    error.set_max_width_chars(1);
    append(error);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_valign(Gtk::Align::CENTER);
    // askRemove() may leave nothing pending, in which case confirmRemoval() shows no dialog. The
    // same holds for the button below.
    remove.signal_clicked().connect([this] {
        model_.askRemove();
        confirmRemoval();
    });
    removeAll.signal_clicked().connect([this] {
        model_.askRemoveAll();
        confirmRemoval();
    });
    done.add_css_class("suggested-action");
    // Taking the spare width and aligning to its end puts "Done" at the far side, apart from the
    // two removal buttons.
    done.set_hexpand(true);
    done.set_halign(Gtk::Align::END);
    done.signal_clicked().connect([this] {
        // The model is asked again at the click, so the sheet cannot be finished during a fetch or
        // removal, and an empty callback is skipped.
        if (model_.canFinish() && done_) done_();
    });
    buttons->append(remove);
    buttons->append(removeAll);
    buttons->append(done);
    append(*buttons);

    // "Done" is the window's default; Return finishes wherever the focus is in the sheet.
    search.set_activates_default(true);
    // The window is known only once the sheet sits inside one, so the default widget is set on
    // realize rather than during construction.
    signal_realize().connect([this] {
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->set_default_widget(done);
    });
    auto keys = Gtk::EventControllerKey::create();
    // In the capture phase the sheet sees the key before the focused child, so Return on a focused
    // "Remove…" button finishes the sheet instead of pressing that button.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter) return false;
            // While the model is busy "Done" is insensitive and Return does nothing, yet the key
            // still counts as handled and goes no further.
            if (done.get_sensitive()) done.activate();
            return true;
        },
        false);
    add_controller(keys);

    changed_ = model_.signalChanged().connect([this] { follow(); });
    // The model began loading when it was constructed, before the signal was connected, so its
    // present state is shown by hand.
    follow();
}

WebsiteDataSheet::~WebsiteDataSheet() {
    // Both the signal handler and the confirmation's callback capture this sheet, so the one is
    // disconnected and the other dismissed before the members go.
    changed_.disconnect();
    SettingsRows::dismiss(confirmation_);
}

void WebsiteDataSheet::follow() {
    // Comes first because the empty check below reads shown_, which this call updates.
    showRows();
    bool busy = model_.busy();
    spinner.set_visible(busy);
    spinner.set_spinning(busy);
    // An empty list during a load is not yet an answer, so the spinner shows alone until the store
    // has replied.
    bool empty = !busy && shown_.empty();
    // An empty list without a query means there is no data; with one, only that nothing matched.
    status.set_text(model_.query().empty() ? noData : noMatches);
    status.set_visible(empty);
    error.set_text(model_.error().value_or(""));
    error.set_visible(model_.error().has_value());
    remove.set_sensitive(model_.canRemove());
    removeAll.set_sensitive(model_.canRemoveAll());
    done.set_sensitive(model_.canFinish());
}

void WebsiteDataSheet::showRows() {
    // Selecting rows from code emits the same signal as a click. If the model held rows 0 and 2,
    // setting row 0 would otherwise report a selection of row 0 alone and lose row 2.
    syncing_ = true;
    std::vector<WebsiteDataModel::Record> visible = model_.visible();
    // The names are replaced only when the records or their order differ, so a change of selection
    // or busy state does not rebuild the rows.
    if (visible != shown_) {
        shown_ = std::move(visible);
        std::vector<Glib::ustring> names;
        for (const auto& record : shown_) names.emplace_back(record.name);
        // One splice swaps the whole content, so the list sees a single change rather than one for
        // each name.
        names_->splice(0, names_->get_n_items(), names);
    }
    for (guint i = 0; i < shown_.size(); ++i) {
        bool chosen = model_.selected(shown_[i]);
        // Rows already in the right state are left alone. The false passed to select_item() keeps
        // the other rows selected.
        if (selection_->is_selected(i) == chosen) continue;
        if (chosen)
            selection_->select_item(i, false);
        else
            selection_->unselect_item(i);
    }
    syncing_ = false;
}

void WebsiteDataSheet::readSelection() {
    if (syncing_) return;
    std::vector<WebsiteDataModel::Record> chosen;
    for (guint i = 0; i < shown_.size(); ++i)
        if (selection_->is_selected(i)) chosen.push_back(shown_[i]);
    // This makes the model emit and follow() run again, but the list then already agrees with the
    // model, so the exchange ends there.
    model_.setSelection(std::move(chosen));
}

void WebsiteDataSheet::confirmRemoval() {
    // Nothing is shown for an empty request, and one confirmation at a time is allowed.
    if (model_.pending().empty() || confirmation_) return;
    confirmation_ = SettingsRows::confirm(GTK_WIDGET(gobj()), model_.confirmationTitle(), confirmMessage, confirmLabel,
                                          [this](bool confirmed) {
                                              // Cleared first, so that the pointer is already null
                                              // when the model's signal runs and a later removal
                                              // can ask again. Either answer empties the pending
                                              // records.
                                              confirmation_ = nullptr;
                                              if (confirmed)
                                                  model_.confirm();
                                              else
                                                  model_.cancel();
                                          });
}

}  // namespace brenlo
