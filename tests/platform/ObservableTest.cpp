/*
 * Checks when an observer runs: assigning or setting an equal value stays silent, while force
 * notifies even then. The observer gets no argument and reads the observable itself, so the new
 * value must be stored before it is called.
 */
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/platform/Observable.h"

using brenlo::Observable;

TEST(Observable, NotifiesOnlyWhenAWriteChangesTheValue) {
    Observable<std::string> title("Start Page");
    int notes = 0;
    title.observe([&] { ++notes; });
    title = "Start Page";
    EXPECT_EQ(notes, 0);
    title = "Example";
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(*title, "Example");
    EXPECT_FALSE(title.set("Example"));
    EXPECT_EQ(notes, 1);
    title.force("Example");
    EXPECT_EQ(notes, 2);
    title.modify([](std::string& s) { s += "!"; });
    EXPECT_EQ(notes, 3);
    EXPECT_EQ(*title, "Example!");
}

TEST(Observable, ObserversSeeTheNewValue) {
    Observable<int> count;
    int seen = -1;
    count.observe([&] { seen = *count; });
    count = 4;
    EXPECT_EQ(seen, 4);
}
