#include "Brenlo/window/TabStrip.h"

#include <algorithm>
#include <cmath>

#include <adwaita.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/snapshot.h>
#include <sigc++/adaptors/track_obj.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/window/BrowserCommands.h"
#include "Brenlo/window/Shortcuts.h"

namespace brenlo {

namespace {

constexpr double leastTabWidth = 116;
constexpr double greatestTabWidth = 214;
constexpr double leastTabHeight = 22;
constexpr double greatestTabHeight = 31;
// Room the width formula keeps for the add button and the strip's ends.
constexpr double reservedWidth = 50;
// What one notch of a mouse wheel scrolls.
constexpr double wheelStep = 48;

}  // namespace

TabStrip::TabSize TabStrip::tabSize(double width, double height, size_t count) {
    double n = static_cast<double>(std::max<size_t>(count, 1));
    double w = std::min(std::max((width - reservedWidth) / n - spacing, leastTabWidth), greatestTabWidth);
    double h = std::max(std::min(height - 6, greatestTabHeight), leastTabHeight);
    return {static_cast<int>(std::floor(w)), static_cast<int>(std::floor(h))};
}

TabStrip::TabStrip(std::shared_ptr<Browser> browser)
    : browser_(std::move(browser)),
      add_("plus", shortcuts::help(newTabHelp, std::string("app.") + BrowserCommands::newTab), addSymbolSize, addSide,
           [this] { browser_->newPersonalTab(); }) {
    add_css_class("tab-strip");
    set_overflow(Gtk::Overflow::HIDDEN);
    set_hexpand(true);
    add_.add_css_class("tab-add");
    add_.set_parent(*this);

    scroll_ = Gtk::EventControllerScroll::create();
    scroll_->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scroll_->signal_scroll().connect(
        [this](double dx, double dy) {
            // A wheel turns in notches; a touchpad reports pixels.
            double step = scroll_->get_unit() == Gdk::ScrollUnit::WHEEL ? wheelStep : 1;
            scrollBy((std::abs(dx) > std::abs(dy) ? dx : dy) * step);
            return true;
        },
        false);
    add_controller(scroll_);

    // The arrow keys move between the tabs, Home and End to the first and the last; Return or
    // Space selects the tab the keyboard is on (its button's own keys).
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            if ((state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                          Gdk::ModifierType::SHIFT_MASK)) != Gdk::ModifierType{})
                return false;
            switch (key) {
            case GDK_KEY_Left:
            case GDK_KEY_KP_Left:
                return moveFocus(-1, false);
            case GDK_KEY_Right:
            case GDK_KEY_KP_Right:
                return moveFocus(1, false);
            case GDK_KEY_Home:
            case GDK_KEY_KP_Home:
                return moveFocus(-1, true);
            case GDK_KEY_End:
            case GDK_KEY_KP_End:
                return moveFocus(1, true);
            default:
                return false;
            }
        },
        false);
    add_controller(keys);
    g_object_set(gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_TAB_LIST, nullptr);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, accessibleLabel, -1);

    connections_ += browser_->tabs.observe([this] { syncItems(); });
    connections_ += browser_->current().observe([this] { syncCurrent(); });
    connections_ += browser_->session.preferences.observe([this] { refreshItems(); });
    connections_ += browser_->session.showWebsiteBadges.observe([this] { refreshItems(); });
    darkHandler_ = g_signal_connect_swapped(
        adw_style_manager_get_default(), "notify::dark",
        G_CALLBACK(+[](TabStrip* strip) { guarded("notify::dark", [&] { strip->syncDark(); }); }), this);
    syncDark();
    syncItems();
    // A strip inside a window that is destroyed goes with it; its children must go first.
    signal_destroy().connect([this] { release(); });
}

TabStrip::~TabStrip() { release(); }

void TabStrip::release() {
    connections_.clear();
    if (darkHandler_) g_signal_handler_disconnect(adw_style_manager_get_default(), darkHandler_);
    darkHandler_ = 0;
    for (auto& item : items_) item->unparent();
    for (auto& item : retired_) item->unparent();
    if (add_.get_parent()) add_.unparent();
}

std::vector<TabStripItem*> TabStrip::items() const {
    std::vector<TabStripItem*> list;
    for (const auto& item : items_) list.push_back(item.get());
    return list;
}

TabStripItem* TabStrip::item(const std::string& tabID) const {
    for (const auto& item : items_)
        if (item->tab()->id == tabID) return item.get();
    return nullptr;
}

bool TabStrip::moveFocus(int step, bool toEnd) {
    auto* root = get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    if (!focus || items_.empty()) return false;
    long at = -1;
    for (size_t i = 0; i < items_.size(); ++i)
        if (focus == items_[i].get() || focus->is_ancestor(*items_[i])) at = static_cast<long>(i);
    // From the new-tab button the left arrow goes back to the last tab.
    if (at < 0 && focus != &add_) return false;
    if (at < 0) at = static_cast<long>(items_.size());
    long count = static_cast<long>(items_.size());
    long next = toEnd ? (step < 0 ? 0 : count - 1) : std::clamp(at + step, 0L, count - 1);
    if (next == at) {
        gtk_widget_error_bell(GTK_WIDGET(gobj()));
        return true;
    }
    items_[static_cast<size_t>(next)]->button().grab_focus();
    return true;
}

void TabStrip::syncItems() {
    std::map<std::string, std::unique_ptr<TabStripItem>> existing;
    for (auto& item : items_) existing.emplace(item->tab()->id, std::move(item));
    items_.clear();
    for (const auto& tab : browser_->tabs.get()) {
        auto found = existing.find(tab->id);
        if (found != existing.end() && found->second->tab() == tab) {
            items_.push_back(std::move(found->second));
            existing.erase(found);
        } else {
            items_.push_back(std::make_unique<TabStripItem>(*browser_, tab));
        }
    }
    bool retiring = !existing.empty();
    for (auto& [id, item] : existing) {
        item->unparent();
        retired_.push_back(std::move(item));
    }
    // Tracked: a strip gone before the idle turn (its window closed with the tab) frees its
    // retired items itself.
    if (retiring) Glib::signal_idle().connect_once(sigc::track_obj([this] { retired_.clear(); }, *this));
    // Children in tab order, so that focus and assistive technologies read the tabs in order.
    GtkWidget* previous = nullptr;
    for (auto& item : items_) {
        gtk_widget_insert_after(GTK_WIDGET(item->gobj()), GTK_WIDGET(gobj()), previous);
        previous = GTK_WIDGET(item->gobj());
    }
    gtk_widget_insert_after(GTK_WIDGET(add_.gobj()), GTK_WIDGET(gobj()), previous);
    syncCurrent();
    queue_resize();
}

void TabStrip::syncCurrent() {
    const auto& current = browser_->current().get();
    for (auto& item : items_) item->setCurrent(item->tab() == current);
    std::string id = current ? current->id : std::string();
    if (id != currentID_) {
        currentID_ = id;
        revealID_ = id;
        queue_allocate();
    }
}

void TabStrip::syncDark() {
    if (adw_style_manager_get_dark(adw_style_manager_get_default()))
        add_css_class("dark");
    else
        remove_css_class("dark");
    refreshItems();
}

void TabStrip::refreshItems() {
    for (auto& item : items_) item->refresh();
}

double TabStrip::extent(const TabSize& size) const {
    return static_cast<double>(items_.size()) * (size.width + spacing) + addSide;
}

double TabStrip::tabArea(const TabSize& size, double width) const {
    if (extent(size) <= width) return width;
    // While the tabs scroll, as many whole tabs as fit before the add button: the one after them
    // is not drawn at all rather than cut under the button.
    double step = size.width + spacing;
    double whole = std::floor((width - addSide + spacing) / step);
    return std::max(1.0, whole) * step - spacing;
}

double TabStrip::scrollLimit(const TabSize& size, double width) const {
    if (extent(size) <= width) return 0.0;
    // Scrolled to its end, the row still begins with a whole tab: the last one may end before
    // the add button rather than the first one shown be cut.
    double step = size.width + spacing;
    double tabs = static_cast<double>(items_.size()) * step - spacing;
    return std::ceil(std::max(0.0, tabs - tabArea(size, width)) / step) * step;
}

void TabStrip::scrollBy(double pixels) {
    TabSize size = tabSize(allocatedWidth_, allocatedHeight_, items_.size());
    double limit = scrollLimit(size, allocatedWidth_);
    double next = std::clamp(offset_ + pixels, 0.0, limit);
    if (next == offset_) return;
    offset_ = next;
    queue_allocate();
}

Gtk::SizeRequestMode TabStrip::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void TabStrip::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                             int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // At least one tab and the add button; as much as every tab at its greatest width.
        minimum = static_cast<int>(leastTabWidth) + spacing + addSide;
        natural = static_cast<int>(static_cast<double>(items_.size()) * (greatestTabWidth + spacing)) + addSide;
    } else {
        minimum = std::max(static_cast<int>(leastTabHeight), addSide);
        natural = static_cast<int>(greatestTabHeight) + 6;
    }
}

void TabStrip::size_allocate_vfunc(int width, int height, int) {
    // A window made narrower keeps its current tab in view.
    if (width != allocatedWidth_ && revealID_.empty()) revealID_ = currentID_;
    allocatedWidth_ = width;
    allocatedHeight_ = height;
    TabSize size = tabSize(width, height, items_.size());
    double area = tabArea(size, width);
    double limit = scrollLimit(size, width);
    if (!revealID_.empty()) {
        double step = size.width + spacing;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i]->tab()->id != revealID_) continue;
            double start = static_cast<double>(i) * step;
            double end = start + size.width;
            if (start < offset_) {
                offset_ = start;
            } else if (end > offset_ + area) {
                // Scrolled by whole tabs, so that the first tab shown is not cut either.
                offset_ = std::min(start, std::ceil((end - area) / step) * step);
            }
        }
        revealID_.clear();
    }
    offset_ = std::clamp(offset_, 0.0, limit);

    int x = -static_cast<int>(std::lround(offset_));
    int y = (height - size.height) / 2;
    for (auto& item : items_) {
        Gtk::Requisition least, ideal;
        item->get_preferred_size(least, ideal);
        item->size_allocate(Gtk::Allocation(x, y, size.width, size.height), -1);
        x += size.width + spacing;
    }
    Gtk::Requisition least, ideal;
    add_.get_preferred_size(least, ideal);
    int side = std::max(addSide, least.get_height());
    // After the last tab, or at the strip's end while the tabs scroll.
    int addX = extent(size) > width ? width - addSide : x;
    add_.size_allocate(Gtk::Allocation(addX, (height - side) / 2, addSide, side), -1);
}

void TabStrip::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    // Tabs that scroll under the add button are cut where its square begins.
    TabSize size = tabSize(allocatedWidth_, allocatedHeight_, items_.size());
    graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(tabArea(size, allocatedWidth_)),
                                              static_cast<float>(allocatedHeight_));
    gtk_snapshot_push_clip(snapshot->gobj(), &area);
    for (auto& item : items_) snapshot_child(*item, snapshot);
    gtk_snapshot_pop(snapshot->gobj());
    snapshot_child(add_, snapshot);
}

void TabStrip::set_focus_child_vfunc(Gtk::Widget* child) {
    Gtk::Widget::set_focus_child_vfunc(child);
    // A tab the keyboard moves to is scrolled into view like the current one.
    for (auto& item : items_) {
        if (item.get() == child) {
            revealID_ = item->tab()->id;
            queue_allocate();
        }
    }
}

}  // namespace brenlo
