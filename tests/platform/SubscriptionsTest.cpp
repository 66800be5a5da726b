/*
 * Counts how often observers and GLib handlers fire to show when a connection ends. A group takes
 * connections with += or add and ends them when it is cleared, assigned a new list or destroyed.
 * It must also cope with the reverse order, where the observable or GLib object goes first or the
 * handler has been disconnected already.
 */
#include <memory>
#include <utility>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Subscriptions.h"
#include "tests/support/LogCapture.h"

using brenlo::Observable;
using brenlo::Subscriptions;
using brenlo::testing::LogCapture;

namespace {

// Counts the activations of a GLib action, the plainest object with a signal of its own.
struct Action {
    GSimpleAction* action = g_simple_action_new("go", nullptr);
    int activations = 0;
    ~Action() {
        if (action) g_object_unref(action);
    }
    gulong connect() {
        // The swapped form hands the Action to the handler as its first argument. GLib keeps only
        // the bare address, so the Action must stay in place while it is connected.
        return g_signal_connect_swapped(action, "activate", G_CALLBACK(+[](Action* self) { ++self->activations; }),
                                        this);
    }
    void activate() { g_action_activate(G_ACTION(action), nullptr); }
};

}  // namespace

TEST(Subscriptions, EndWithTheirGroupWhenItIsDestroyedClearedOrReplaced) {
    Observable<int> a, b, c;
    int seen = 0;
    {
        Subscriptions group;
        group += a.observe([&] { ++seen; });
        group += b.observe([&] { ++seen; });
        a = 1;
        b = 1;
        EXPECT_EQ(seen, 2);

        group.clear();
        EXPECT_TRUE(group.empty());
        a = 2;
        EXPECT_EQ(seen, 2) << "cleared";

        group += a.observe([&] { seen += 10; });
        a = 3;
        EXPECT_EQ(seen, 12) << "a cleared group takes new connections";

        // From 12, only the writes to b and c count, 100 each, which gives 212; the old observer
        // of a would have added another 10.
        group = {b.observe([&] { seen += 100; }), c.observe([&] { seen += 100; })};
        a = 4;
        b = 2;
        c = 1;
        EXPECT_EQ(seen, 212) << "assigning a list ends the connections held before";
        EXPECT_FALSE(group.empty());
    }
    a = 5;
    b = 3;
    c = 2;
    EXPECT_EQ(seen, 212) << "destroyed with its group";
}

TEST(Subscriptions, OutliveTheSignalsTheyHold) {
    Subscriptions group;
    auto gone = std::make_unique<Observable<int>>();
    group += gone->observe([] {});
    gone.reset();
    EXPECT_TRUE(group.empty());
    group.clear();
}

TEST(Subscriptions, DisconnectGLibHandlersOnlyWhileTheirObjectLives) {
    // GLib reports a disconnect of a handler it does not know under the GLib-GObject domain, so a
    // needless one would show up in this log.
    LogCapture log({nullptr, "GLib-GObject"});
    Action held;
    {
        Subscriptions group;
        group.add(held.action, held.connect());
        held.activate();
        EXPECT_EQ(held.activations, 1);
    }
    held.activate();
    EXPECT_EQ(held.activations, 1) << "disconnected with its group";

    // The object goes before the group: nothing is left to disconnect.
    {
        Subscriptions group;
        Action early;
        group.add(early.action, early.connect());
        // The exchange leaves null behind, so the destructor does not release the object a second
        // time.
        g_object_unref(std::exchange(early.action, nullptr));
    }
    // Disconnected by someone else first.
    {
        Subscriptions group;
        gulong id = held.connect();
        group.add(held.action, id);
        g_signal_handler_disconnect(held.action, id);
    }
    held.activate();
    EXPECT_EQ(held.activations, 1);
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}
