#pragma once

// What the website-data sheet shows and does, without its widgets: the sorted records of the
// store, the search text and the rows it leaves, the selection, the records a confirmation
// would remove, whether the store is busy, and the store's last error. Every change notifies
// `changed`.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Brenlo/platform/Task.h"
#include "Brenlo/window/settings/WebsiteDataRecords.h"

namespace brenlo {

class WebsiteDataModel {
public:
    using Record = WebsiteDataRecords::Record;

    static constexpr const char* titlePrefix = "Remove data for ";
    static constexpr const char* oneSiteSuffix = "?";
    static constexpr const char* sitesSuffix = " sites?";

    // Starts loading `store` at once.
    explicit WebsiteDataModel(std::unique_ptr<WebsiteDataRecords> store);
    ~WebsiteDataModel();
    WebsiteDataModel(const WebsiteDataModel&) = delete;
    WebsiteDataModel& operator=(const WebsiteDataModel&) = delete;

    // Every record of the store, sorted by name without regard to case; equal names keep the
    // store's order.
    const std::vector<Record>& records() const { return records_; }
    // The records whose names contain the query, case aside, in the order of `records`.
    std::vector<Record> visible() const;
    const std::string& query() const { return query_; }
    // Changing the query empties the selection.
    void setQuery(const std::string& query);
    const std::vector<Record>& selection() const { return selection_; }
    void setSelection(std::vector<Record> selection);
    bool selected(const Record& record) const;
    // A fetch or a removal is running.
    bool busy() const { return busy_; }
    // The message of the last fetch or removal that failed; cleared by the next load that works.
    const std::optional<std::string>& error() const { return error_; }

    bool canRemove() const { return !busy_ && !selection_.empty(); }
    bool canRemoveAll() const { return !busy_ && !records_.empty() && query_.empty(); }
    bool canFinish() const { return !busy_; }

    // The records a confirmation would remove; it shows while there are any.
    const std::vector<Record>& pending() const { return pending_; }
    // Asks to remove the selected rows that are visible, in visible order.
    void askRemove();
    // Asks to remove every record.
    void askRemoveAll();
    // The confirmation's title for `pending`.
    std::string confirmationTitle() const;
    // The confirmation closed without removing anything.
    void cancel();
    // Removes exactly the pending records, then loads again.
    void confirm();

    // Loads the records again; the load ends with the model.
    Task<void> refresh();

    // Whether `name` contains `query`, case aside.
    static bool contains(const std::string& name, const std::string& query);
    // Sorts stably by name, case aside.
    static void sort(std::vector<Record>& records);

    sigc::signal<void()>& signalChanged() { return changed_; }

private:
    Task<void> removal(std::vector<Record> records);
    Task<void> load();

    std::unique_ptr<WebsiteDataRecords> store_;
    std::vector<Record> records_;
    std::vector<Record> selection_;
    std::vector<Record> pending_;
    std::string query_;
    bool busy_ = true;
    std::optional<std::string> error_;
    sigc::signal<void()> changed_;
    // The first load or a removal and the load after it.
    TaskSlot work_;
    // A load asked for with refresh().
    TaskSlot refreshing_;
};

}  // namespace brenlo
