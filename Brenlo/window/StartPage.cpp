/*
 * Stacks two children, the ocean across the whole page and a centred column of header, search bar
 * and tiles, and allocates both by hand. Edits to the field flow through queryChanged to the go
 * button, while changes to bookmarks, preferences or width go through rebuildSoon to one idle call
 * of rebuildTiles. Return in the field and a click on the go button both end in Browser::go. The
 * add sheet is a separate window that the page owns while it is shown.
 */
#include "Brenlo/window/StartPage.h"

#include <algorithm>

#include <adwaita.h>
#include <gtkmm/gestureclick.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/window/AddBookmark.h"
#include "Brenlo/window/Shortcut.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

constexpr int markSide = 61;
constexpr int headerBottom = 29;
constexpr int barHeight = 58;
constexpr int barMaxWidth = 576;
constexpr int tilesTop = 33;
constexpr int wideTiles = 5;
constexpr int smallTiles = 3;
constexpr double shiftFactor = 0.081;
constexpr double shiftCap = 78;

}  // namespace

StartPage::StartPage(std::shared_ptr<Browser> browser) : browser_(std::move(browser)), field_(searchPrompt, true) {
    set_name("start-page");
    add_css_class("start-page");
    set_hexpand(true);
    set_vexpand(true);
    set_overflow(Gtk::Overflow::HIDDEN);

    // A click anywhere but on the search bar (the backdrop, between the tiles) ends editing.
    auto backdropClick = Gtk::GestureClick::create();
    // The capture phase sees the press before the field, a button or a tile can claim it.
    backdropClick->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    backdropClick->signal_pressed().connect([this](int, double x, double y) {
        Gtk::Widget* picked = pick(x, y);
        // The pick returns the deepest widget under the pointer, so a press on the field or the go
        // button counts as inside the bar through its ancestors.
        if (!picked || (picked != &bar_ && !picked->is_ancestor(bar_))) field_.focused() = false;
    });
    add_controller(backdropClick);
    ocean_.set_parent(*this);

    mark_.set_size_request(markSide, markSide);
    mark_.set_valign(Gtk::Align::CENTER);
    name_.set_text(productName);
    name_.add_css_class("start-page-name");
    header_.set_halign(Gtk::Align::CENTER);
    header_.set_margin_bottom(headerBottom);
    header_.append(mark_);
    header_.append(name_);
    column_.append(header_);

    magnifier_.set_from_icon_name(symbols::iconName("magnifyingglass"));
    magnifier_.set_pixel_size(17);
    magnifier_.add_css_class("start-page-magnifier");
    field_.set_hexpand(true);
    field_.set_valign(Gtk::Align::CENTER);
    field_.setHistory(&browser_->session.history);
    if (auto tab = browser_->current().get()) field_.setTab(tab->id, tab->kind());
    field_.signalSubmit().connect([this](const std::string& text) {
        // The local copy keeps the browser alive through the call, even if the page and its
        // browser_ go away during it.
        auto browser = browser_;
        browser->go(text);
    });
    goImage_.set_pixel_size(14);
    goButton_.set_child(goImage_);
    goButton_.set_has_frame(false);
    goButton_.set_size_request(31, 29);
    goButton_.set_valign(Gtk::Align::CENTER);
    goButton_.set_tooltip_text(goHelp);
    gtk_accessible_update_property(GTK_ACCESSIBLE(goButton_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, goHelp, -1);
    goButton_.add_css_class("start-page-go");
    goButton_.signal_clicked().connect([this] {
        auto browser = browser_;
        // The text is passed as a temporary copy that lives until the call returns, so it does not
        // depend on the field.
        browser->go(field_.text());
    });
    bar_.add_css_class("start-page-search");
    bar_.set_size_request(-1, barHeight);
    bar_.append(magnifier_);
    bar_.append(field_);
    bar_.append(goButton_);
    column_.append(bar_);

    tiles_.add_css_class("start-page-tiles");
    tiles_.set_halign(Gtk::Align::CENTER);
    tiles_.set_valign(Gtk::Align::START);
    tiles_.set_margin_top(tilesTop);
    column_.append(tiles_);
    column_.set_valign(Gtk::Align::CENTER);
    column_.set_parent(*this);

    connections_ += field_.model().text.observe([this] { queryChanged(); });
    connections_ += field_.focused().observe([this] {
        if (field_.focused().get())
            bar_.add_css_class("typing");
        else
            bar_.remove_css_class("typing");
    });
    connections_ += browser_->session.bookmarks().observe([this] { rebuildSoon(); });
    connections_ += browser_->session.preferences.observe([this] { rebuildSoon(); });
    // The style manager is shared by the whole process and outlives the page, so the handler id is
    // kept for the destructor to disconnect.
    darkHandler_ = g_signal_connect_swapped(
        adw_style_manager_get_default(), "notify::dark",
        G_CALLBACK(+[](StartPage* page) { guarded("notify::dark", [&] { page->followAppearance(); }); }), this);
    followAppearance();
    queryChanged();
    rebuildTiles();
}

// Callbacks are cut off first, so that none can reach a half-destroyed page. The tiles are then
// emptied, and the two children attached with set_parent are unparented, which GTK requires before
// their parent is finalized.
StartPage::~StartPage() {
    connections_.clear();
    pendingRebuild_.disconnect();
    if (darkHandler_) g_signal_handler_disconnect(adw_style_manager_get_default(), darkHandler_);
    addSheet_.reset();
    clearTiles();
    column_.unparent();
    ocean_.unparent();
}

// Lists the tiles in display order; the tile that adds a bookmark is also a Shortcut and comes
// last.
std::vector<Shortcut*> StartPage::shortcuts() {
    std::vector<Shortcut*> out;
    for (auto* child = tiles_.get_first_child(); child; child = child->get_next_sibling())
        if (auto* tile = dynamic_cast<Shortcut*>(child)) out.push_back(tile);
    return out;
}

void StartPage::queryChanged() {
    bool empty = field_.text().empty();
    goImage_.set_from_icon_name(symbols::iconName(empty ? "return" : "arrow.right"));
    goButton_.set_sensitive(!empty);
    if (empty)
        goButton_.remove_css_class("ready");
    else
        goButton_.add_css_class("ready");
}

void StartPage::followAppearance() {
    bool dark = adw_style_manager_get_dark(adw_style_manager_get_default());
    ocean_.setDark(dark);
    if (dark)
        add_css_class("dark");
    else
        remove_css_class("dark");
}

// Tiles change from their own actions (a removal), so they are rebuilt once control has left them.
void StartPage::rebuildSoon() {
    // Changes that arrive before the idle turn share one rebuild, which reads the state as it is
    // by then.
    if (pendingRebuild_.connected()) return;
    pendingRebuild_ = Glib::signal_idle().connect([this] {
        rebuildTiles();
        // Returning false removes the idle source, so it runs once.
        return false;
    });
}

void StartPage::clearTiles() {
    // A managed tile is finalized before its destructor runs, so its menu must go first.
    for (auto* tile : shortcuts()) tile->detachMenu();
    while (auto* child = tiles_.get_first_child()) tiles_.remove(*child);
}

void StartPage::rebuildTiles() {
    // A rebuild made now covers one that is still queued.
    pendingRebuild_.disconnect();
    clearTiles();
    tiles_.set_spacing(small_ ? 0 : 16);
    int horizontal = small_ ? 20 : 40;
    bar_.set_margin_start(horizontal);
    bar_.set_margin_end(horizontal);
    // Until the first allocation width_ is -1 and the bar keeps its earlier request. After it, a
    // page 800 wide gives min(576, 720) = 576, and a small one 500 wide gives min(576, 460) = 460.
    if (width_ > 0) bar_.set_size_request(std::min(barMaxWidth, width_ - 2 * horizontal), barHeight);
    bar_.set_halign(Gtk::Align::CENTER);
    tiles_.set_visible(browser_->options().shortcuts);
    // With shortcuts switched off the box stays empty as well as hidden, so shortcuts() returns
    // nothing.
    if (!browser_->options().shortcuts) return;
    const auto& list = browser_->session.bookmarks().get();
    // With seven bookmarks a wide page shows five and a small one three, each followed by the add
    // tile.
    size_t count = std::min(list.size(), static_cast<size_t>(small_ ? smallTiles : wideTiles));
    for (size_t i = 0; i < count; ++i) tiles_.append(*Gtk::make_managed<Shortcut>(browser_, list[i]));
    tiles_.append(*Gtk::make_managed<Shortcut>(browser_, std::nullopt, [this] { showAddSheet(); }));
}

void StartPage::showAddSheet() {
    // One sheet at a time: a second request while it is shown does nothing.
    if (addSheet_) return;
    auto* root = dynamic_cast<Gtk::Window*>(get_root());
    // The sheet needs a window to belong to, and the page has none until it is placed in one.
    if (!root) return;
    // The content and the sheet window both report their end to dismissAddSheet; whichever comes
    // second finds addSheet_ empty and returns.
    auto content = std::make_unique<AddBookmark>(browser_, [this] { dismissAddSheet(); });
    addSheet_ = std::make_unique<SheetWindow>(*root, std::move(content), [this] { dismissAddSheet(); },
                                              AddBookmark::title);
    addSheet_->set_name("add-bookmark-sheet");
    addSheet_->present();
}

void StartPage::dismissAddSheet() {
    // Called from inside the sheet's own handlers, so it goes away once they have returned.
    if (!addSheet_) return;
    addSheet_->set_visible(false);
    // The move empties addSheet_ at once, so a new sheet can open before the old one is destroyed.
    // The shared_ptr is there because a slot's functor must be copyable.
    Glib::signal_idle().connect_once([sheet = std::shared_ptr<SheetWindow>(std::move(addSheet_))] {});
}

Gtk::SizeRequestMode StartPage::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void StartPage::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
    int columnMinimum = 0, columnNatural = 0, base = -1;
    column_.measure(orientation, -1, columnMinimum, columnNatural, base, base);
    (void)forSize;
    // The page takes what the page area gives it; the column may overflow a tiny one.
    minimum = 0;
    natural = columnNatural;
    minimumBaseline = naturalBaseline = -1;
}

void StartPage::size_allocate_vfunc(int width, int height, int baseline) {
    (void)baseline;
    ocean_.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
    bool small = width < smallWidth;
    if (small != small_ || width != width_) {
        // The rebuild is skipped when the new width changes nothing it sets: from 700 to 900 the
        // bar stays at 576, while from 600 to 590 it goes from 520 to 510. It is deferred because
        // it changes size requests and children, which must not happen during allocation.
        bool layoutChanged = small != small_ || width_ < 0 ||
                             std::min(barMaxWidth, width - 2 * (small ? 20 : 40)) !=
                                 std::min(barMaxWidth, width_ - 2 * (small_ ? 20 : 40));
        small_ = small;
        width_ = width;
        if (layoutChanged) rebuildSoon();
    }
    int columnMinimum = 0, columnNatural = 0, base = -1;
    column_.measure(Gtk::Orientation::VERTICAL, width, columnMinimum, columnNatural, base, base);
    int columnWidthMin = 0, columnWidthNatural = 0;
    column_.measure(Gtk::Orientation::HORIZONTAL, -1, columnWidthMin, columnWidthNatural, base, base);
    // GTK does not allow a child less than its minimum width. On a narrower page the column keeps
    // its minimum, its x turns negative, and the page's hidden overflow clips both sides equally.
    int columnWidth = std::max(width, columnWidthMin);
    // Lifts the column above the true centre in proportion to the height. At 800 the shift is
    // 64.8, so a column 300 high starts at 185; from about 963 on the cap of 78 holds.
    double shift = std::min(shiftFactor * height, shiftCap);
    int y = static_cast<int>((height - columnNatural) / 2.0 - shift);
    column_.size_allocate(Gtk::Allocation((width - columnWidth) / 2, y, columnWidth, columnNatural), -1);
}

}  // namespace brenlo
