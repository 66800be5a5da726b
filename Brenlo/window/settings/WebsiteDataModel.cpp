/*
 * Holds the state of a website-data list and runs its store's fetches and removals as coroutines.
 * A removal takes two steps: askRemove() or askRemoveAll() fills pending_, then confirm() moves
 * those records into removal(), which awaits the store and then load(). busy_ stays true across
 * that whole chain and is cleared only at the end of load(). Views read the state again whenever
 * changed_ is emitted.
 */
#include "Brenlo/window/settings/WebsiteDataModel.h"

#include <algorithm>

#include <glib.h>

#include "Brenlo/platform/GObjectPtr.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

std::string casefolded(const std::string& text) { return GCharHolder(g_utf8_casefold(text.c_str(), -1)).c_str(); }

}  // namespace

WebsiteDataModel::WebsiteDataModel(std::unique_ptr<WebsiteDataRecords> store) : store_(std::move(store)) {
    work_ = load();
}

// The slots cancel their tasks, which then end without touching the model.
WebsiteDataModel::~WebsiteDataModel() = default;

bool WebsiteDataModel::contains(const std::string& name, const std::string& query) {
    // Both sides are folded first, so "PLE.o" is found in "Example.org". An empty query is found
    // in every name.
    return casefolded(name).find(casefolded(query)) != std::string::npos;
}

void WebsiteDataModel::sort(std::vector<Record>& records) {
    // Each name is folded once here rather than at every comparison. The records are moved out
    // beside their keys and moved back in sorted order.
    std::vector<std::pair<std::string, Record>> keyed;
    keyed.reserve(records.size());
    for (auto& record : records) keyed.emplace_back(casefolded(record.name), std::move(record));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return g_utf8_collate(a.first.c_str(), b.first.c_str()) < 0; });
    records.clear();
    for (auto& each : keyed) records.push_back(std::move(each.second));
}

std::vector<WebsiteDataModel::Record> WebsiteDataModel::visible() const {
    if (query_.empty()) return records_;
    std::vector<Record> shown;
    for (const auto& record : records_)
        if (contains(record.name, query_)) shown.push_back(record);
    return shown;
}

void WebsiteDataModel::setQuery(const std::string& query) {
    if (query == query_) return;
    query_ = query;
    // Rows chosen under the old query may be hidden under the new one, so the choice starts again.
    selection_.clear();
    changed_.emit();
}

void WebsiteDataModel::setSelection(std::vector<Record> selection) {
    // Records compare by their store object, and order counts. Staying silent on an equal
    // selection stops a view that writes back what it has just been given from looping.
    if (selection == selection_) return;
    selection_ = std::move(selection);
    changed_.emit();
}

bool WebsiteDataModel::selected(const Record& record) const {
    return std::find(selection_.begin(), selection_.end(), record) != selection_.end();
}

void WebsiteDataModel::askRemove() {
    if (!canRemove()) return;
    std::vector<Record> chosen;
    // Walking the visible records rather than the selection gives list order and drops hidden
    // ones: with a, b, c visible and c, a selected, pending_ becomes a, c.
    for (const auto& record : visible())
        if (selected(record)) chosen.push_back(record);
    pending_ = std::move(chosen);
    changed_.emit();
}

void WebsiteDataModel::askRemoveAll() {
    if (!canRemoveAll()) return;
    pending_ = records_;
    changed_.emit();
}

std::string WebsiteDataModel::confirmationTitle() const {
    // One record gives "Remove data for example.org?", three give "Remove data for 3 sites?".
    if (pending_.size() == 1) return titlePrefix + pending_.front().name + oneSiteSuffix;
    return titlePrefix + std::to_string(pending_.size()) + sitesSuffix;
}

void WebsiteDataModel::cancel() {
    if (pending_.empty()) return;
    pending_.clear();
    changed_.emit();
}

void WebsiteDataModel::confirm() {
    if (pending_.empty() || busy_) return;
    std::vector<Record> records = std::move(pending_);
    pending_.clear();
    // Set before the signal so that views disable their actions at once; load() then finds it set
    // and does not announce it again.
    busy_ = true;
    changed_.emit();
    work_ = removal(std::move(records));
}

Task<void> WebsiteDataModel::removal(std::vector<Record> records) {
    std::optional<std::string> failure;
    Task<void> removing = store_->remove(std::move(records));
    try {
        co_await removing;
    } catch (const BrenloError& e) {
        failure = e.message;
    }
    // The store's work may end normally after a cancel: the model may be gone.
    if (co_await isCancelled()) co_return;
    // The reload runs after a failed removal too. It shows what the store holds now, and it is the
    // step that clears busy_.
    Task<void> loading = load();
    co_await loading;
    if (co_await isCancelled()) co_return;
    // A removal that failed stays on show even though the reload worked.
    if (failure) {
        // load() has just overwritten error_ with its own result, so the removal's message is put
        // back afterwards. If both failed, the removal's message wins.
        error_ = failure;
        changed_.emit();
    }
}

Task<void> WebsiteDataModel::refresh() {
    // A separate slot keeps a refresh from taking the place of a first load or removal held in
    // work_.
    refreshing_ = load();
    return refreshing_.task();
}

Task<void> WebsiteDataModel::load() {
    // busy_ starts out true, so the first load, begun in the constructor, emits nothing here.
    if (!busy_) {
        busy_ = true;
        changed_.emit();
    }
    Task<std::vector<Record>> fetching = store_->fetch();
    std::optional<std::vector<Record>> fetched;
    std::optional<std::string> failure;
    try {
        fetched = co_await fetching;
    } catch (const BrenloError& e) {
        failure = e.message;
    }
    // After a cancel the model may no longer exist, so no member may be touched past this point.
    if (co_await isCancelled()) co_return;
    // A failed load keeps the list it had: it cannot say what the store holds now.
    if (fetched) {
        sort(*fetched);
        records_ = std::move(*fetched);
    }
    error_ = failure;
    // Records are matched by object, and a new fetch may bring new objects, so the old selection
    // is not carried over.
    selection_.clear();
    busy_ = false;
    changed_.emit();
}

}  // namespace brenlo
