// The website-data sheet's model over a store of the test's own: loading, filtering, selection,
// the confirmation's records and title, removal and the store's errors.

#include <gtest/gtest.h>

#include "Brenlo/window/settings/WebsiteDataModel.h"
#include "agentwire/BrenloError.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::runUntil;

namespace {

using Record = WebsiteDataRecords::Record;

// Sites kept in memory, answering a turn of the main loop later as a real store does.
struct Sites {
    std::vector<Record> records;
    std::vector<std::vector<std::string>> removals;
    // While set, fetch() throws a BrenloError with this text in place of an answer, and goes on
    // doing so until the test resets it. removeError does the same for remove().
    std::optional<std::string> fetchError;
    std::optional<std::string> removeError;
    int fetches = 0;

    // The int is made from the size before the push, so the first record holds 0 and the second 1.
    // Each record has an allocation of its own, even where two names are equal.
    void add(const std::string& name) { records.push_back({name, std::make_shared<int>(int(records.size()))}); }
};

class SitesStore : public WebsiteDataRecords {
public:
    // Only a reference is kept, so the Sites must outlive the store and the model that owns it.
    explicit SitesStore(Sites& sites) : sites_(sites) {}

    Task<std::vector<Record>> fetch() override {
        co_await nextTurn();
        // Counted after the wait and before the throw, so a failed fetch counts too, but one still
        // waiting for its turn does not.
        ++sites_.fetches;
        if (sites_.fetchError) throw BrenloError(*sites_.fetchError);
        co_return sites_.records;
    }

    Task<void> remove(std::vector<Record> records) override {
        co_await nextTurn();
        // Thrown before anything is touched: a failed removal leaves both the records and the
        // removals log as they were.
        if (sites_.removeError) throw BrenloError(*sites_.removeError);
        std::vector<std::string> names;
        for (const auto& record : records) {
            names.push_back(record.name);
            std::erase(sites_.records, record);
        }
        // One entry for each successful call, with names in the order received, so a test can
        // check the number of calls as well as their order.
        sites_.removals.push_back(names);
    }

private:
    Sites& sites_;
};

std::vector<std::string> names(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.name);
    return out;
}

// The reference points into the list that records() hands back, so callers copy the record into a
// selection at once, before a reload can replace it.
const Record& named(const WebsiteDataModel& model, const std::string& name) {
    for (const auto& record : model.records())
        if (record.name == name) return record;
    throw std::runtime_error("no record " + name);
}

class WebsiteData : public ::testing::Test {
protected:
    std::unique_ptr<WebsiteDataModel> load(std::initializer_list<const char*> list) {
        for (const char* name : list) sites.add(name);
        auto model = std::make_unique<WebsiteDataModel>(std::make_unique<SitesStore>(sites));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the model.
        EXPECT_TRUE(runUntil([&] { return !model->busy(); }));
        return model;
    }

    Sites sites;
};

TEST_F(WebsiteData, StartsBusyWithNothingToPress) {
    sites.add("example.com");
    WebsiteDataModel model(std::make_unique<SitesStore>(sites));
    // The main loop has not turned since construction, so the fetch is still waiting and the
    // loading state can be seen.
    EXPECT_TRUE(model.busy());
    EXPECT_FALSE(model.canRemove());
    EXPECT_FALSE(model.canRemoveAll());
    EXPECT_FALSE(model.canFinish());
    ASSERT_TRUE(runUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(model.canRemoveAll());
    EXPECT_TRUE(model.canFinish());
    EXPECT_EQ(names(model.records()), std::vector<std::string>{"example.com"});
}

TEST_F(WebsiteData, SortsWithoutRegardToCaseAndKeepsTheStoreOrderOfEqualNames) {
    // Three spellings of one name are added as Beta, BETA, beta and must come out in that order; a
    // sort that is not stable could swap them.
    auto model = load({"zeta.org", "Beta.com", "alpha.net", "BETA.com", "beta.com"});
    EXPECT_EQ(names(model->records()),
              (std::vector<std::string>{"alpha.net", "Beta.com", "BETA.com", "beta.com", "zeta.org"}));
}

TEST_F(WebsiteData, QueryFiltersCaseAsideAndClearsTheSelection) {
    auto model = load({"example.com", "Example.org", "other.net"});
    // After sorting, index 2 is other.net, which the query below does not match.
    model->setSelection({model->records()[2]});
    EXPECT_TRUE(model->canRemove());
    EXPECT_TRUE(model->canRemoveAll());

    model->setQuery("EXAMPLE");
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->canRemove());
    EXPECT_EQ(names(model->visible()), (std::vector<std::string>{"example.com", "Example.org"}));
    // Rows match, yet all of them cannot go while a query is typed.
    EXPECT_FALSE(model->canRemoveAll());

    model->setQuery("nothing here");
    EXPECT_TRUE(model->visible().empty());
    model->setQuery("");
    EXPECT_EQ(model->visible().size(), 3u);
    EXPECT_TRUE(model->canRemoveAll());
}

TEST_F(WebsiteData, ConfirmationTitles) {
    auto model = load({"a.com", "b.com", "c.com", "d.com"});
    model->setSelection({model->records()[1]});
    model->askRemove();
    EXPECT_EQ(model->confirmationTitle(), "Remove data for b.com?");
    model->cancel();
    // Indexes 0, 2 and 3 are a.com, c.com and d.com: three records give a count in the title,
    // where a single one gave its name.
    const auto& all = model->records();
    model->setSelection({all[0], all[2], all[3]});
    model->askRemove();
    EXPECT_EQ(model->confirmationTitle(), "Remove data for 3 sites?");
    model->cancel();
    model->askRemoveAll();
    EXPECT_EQ(model->confirmationTitle(), "Remove data for 4 sites?");
}

TEST_F(WebsiteData, CancelRemovesNothingAndKeepsTheSelection) {
    auto model = load({"a.com", "b.com"});
    model->setSelection({model->records()[0]});
    model->askRemove();
    ASSERT_EQ(model->pending().size(), 1u);
    model->cancel();
    EXPECT_TRUE(model->pending().empty());
    EXPECT_EQ(names(model->selection()), std::vector<std::string>{"a.com"});
    EXPECT_TRUE(sites.removals.empty());
}

TEST_F(WebsiteData, ConfirmRemovesExactlyThePendingRecordsAndReloads) {
    auto model = load({"alpha.com", "beta.com", "alps.com", "cedar.com"});
    model->setSelection({named(*model, "alpha.com"), named(*model, "cedar.com")});
    model->setQuery("al");  // empties the selection
    EXPECT_TRUE(model->selection().empty());
    // Chosen in the other order: the confirmation lists them in the list's order.
    model->setSelection({named(*model, "alps.com"), named(*model, "alpha.com")});
    model->askRemove();
    EXPECT_EQ(names(model->pending()), (std::vector<std::string>{"alpha.com", "alps.com"}));
    // Selecting more after the confirmation opened does not widen it.
    model->setSelection({named(*model, "alpha.com"), named(*model, "alps.com"), named(*model, "beta.com")});
    // Taken after the first load, so the check for one more below counts only the reload that
    // follows the removal.
    int fetches = sites.fetches;
    model->confirm();
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->canFinish());
    ASSERT_TRUE(runUntil([&] { return !model->busy(); }));
    // Both records must go in a single remove() call, not one call each.
    ASSERT_EQ(sites.removals.size(), 1u);
    EXPECT_EQ(sites.removals[0], (std::vector<std::string>{"alpha.com", "alps.com"}));
    EXPECT_EQ(sites.fetches, fetches + 1);
    EXPECT_EQ(names(model->records()), (std::vector<std::string>{"beta.com", "cedar.com"}));
    EXPECT_TRUE(model->selection().empty());
    EXPECT_TRUE(model->pending().empty());
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(WebsiteData, StoreErrorsAreShownAndTheListStillReloads) {
    auto model = load({"a.com", "b.com"});
    sites.removeError = "Website data could not be removed.";
    model->askRemoveAll();
    model->confirm();
    ASSERT_TRUE(runUntil([&] { return !model->busy(); }));
    // With no fetchError set, the reload after the failed removal succeeds, and must not wipe the
    // removal's error.
    EXPECT_EQ(model->error(), "Website data could not be removed.");
    EXPECT_EQ(model->records().size(), 2u);

    sites.removeError.reset();
    sites.fetchError = "The store is gone.";
    Task<void> loading = model->refresh();
    ASSERT_TRUE(runUntil([&] { return loading.done(); }));
    EXPECT_EQ(model->error(), "The store is gone.");
    EXPECT_FALSE(model->busy());
    // A failed fetch keeps the list loaded last instead of emptying it.
    EXPECT_EQ(model->records().size(), 2u);

    sites.fetchError.reset();
    Task<void> again = model->refresh();
    ASSERT_TRUE(runUntil([&] { return again.done(); }));
    // A refresh that succeeds clears the error left by the one before.
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(WebsiteData, AnEmptyStoreLeavesNothingToRemove) {
    // With no names the fetch succeeds with an empty list, so the model still leaves its busy
    // state and can finish.
    auto model = load({});
    EXPECT_TRUE(model->records().empty());
    EXPECT_FALSE(model->canRemoveAll());
    EXPECT_TRUE(model->canFinish());
}

}  // namespace
