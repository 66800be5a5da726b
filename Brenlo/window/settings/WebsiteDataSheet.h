#pragma once

// The website-data sheet: the sites that hold data in a store, searchable, and the removal of
// the data of chosen sites or of all of them after a confirmation. Made afresh each time it is
// presented; "Done" (or Return) hands it back to its owner.

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/multiselection.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stringlist.h>

#include "Brenlo/window/settings/WebsiteDataModel.h"

namespace brenlo {

class WebsiteDataSheet : public Gtk::Box {
public:
    static constexpr int width = 520;
    static constexpr int height = 410;
    static constexpr const char* title = "Website Data";
    static constexpr const char* message =
        "Removing site data can sign you out and erase offline files. This affects personal tabs in every window.";
    static constexpr const char* searchPrompt = "Search sites";
    static constexpr const char* listName = "Sites with website data";
    static constexpr const char* siteSymbol = "globe";
    static constexpr const char* noMatches = "No matching sites";
    static constexpr const char* noData = "No website data";
    static constexpr const char* removeTitle = "Remove…";
    static constexpr const char* removeAllTitle = "Remove All…";
    static constexpr const char* doneTitle = "Done";
    static constexpr const char* confirmMessage = "This cannot be undone.";
    static constexpr const char* confirmLabel = "Remove Data";

    // `finished` runs when the user is finished with the sheet.
    WebsiteDataSheet(std::unique_ptr<WebsiteDataRecords> store, std::function<void()> finished);
    ~WebsiteDataSheet() override;

    WebsiteDataModel& model() { return model_; }
    // The removal confirmation while it shows, else null.
    GtkWidget* confirmation() const { return confirmation_; }

    Gtk::Entry search;
    Gtk::ListView list;
    Gtk::Spinner spinner;
    Gtk::Label status;
    Gtk::Label error;
    Gtk::Button remove{removeTitle};
    Gtk::Button removeAll{removeAllTitle};
    Gtk::Button done{doneTitle};

private:
    void follow();
    void showRows();
    void readSelection();
    void confirmRemoval();

    WebsiteDataModel model_;
    std::function<void()> done_;
    Glib::RefPtr<Gtk::StringList> names_ = Gtk::StringList::create({});
    Glib::RefPtr<Gtk::MultiSelection> selection_ = Gtk::MultiSelection::create(names_);
    // The records behind the list's rows, in row order.
    std::vector<WebsiteDataModel::Record> shown_;
    // The list is being set from the model, not by the user.
    bool syncing_ = false;
    GtkWidget* confirmation_ = nullptr;
    sigc::connection changed_;
};

}  // namespace brenlo
