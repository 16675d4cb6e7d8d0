#include "thread/safemap.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvi {
namespace {

TEST(SafeMapTest, SetReplacesAndFindCopiesOrLeavesOutAlone) {
    SafeMap<int, std::string> map;
    map.Set(1, "one");
    map.Set(1, "uno");
    EXPECT_EQ(map.Size(), 1u);

    std::string out = "untouched";
    EXPECT_FALSE(map.Find(2, out));
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(map.Find(1, out));
    EXPECT_EQ(out, "uno");
    EXPECT_TRUE(map.Contains(1));
    EXPECT_FALSE(map.Contains(2));
}

TEST(SafeMapTest, EraseAndClearOfMissingEntriesDoNothing) {
    SafeMap<int, int> map;
    map.Clear();
    map.Erase(5);
    EXPECT_EQ(map.Size(), 0u);
    map.Set(5, 50);
    map.Set(6, 60);
    map.Erase(7);
    EXPECT_EQ(map.Size(), 2u);
    map.Erase(5);
    EXPECT_FALSE(map.Contains(5));
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
}

TEST(SafeMapTest, EraseIfHoldsErasesOnlyTheEntryWithThatValue) {
    SafeMap<std::string, int> map;
    map.Set("a", 1);
    struct Case {
        const char* key;
        int value;
        bool erased;
    } cases[] = {{"a", 2, false}, {"b", 1, false}, {"a", 1, true}, {"a", 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(map.EraseIfHolds(c.key, c.value), c.erased) << c.key << " " << c.value;
    }
    EXPECT_EQ(map.Size(), 0u);
}

TEST(SafeMapTest, ForEachWalksInKeyOrderAndStopsAtFirstTrue) {
    SafeMap<int, int> map;
    int calls = 0;
    map.ForEach([&](const int&, int&) { ++calls; return false; });
    EXPECT_EQ(calls, 0);

    for (int k : {30, 10, 20}) map.Set(k, k * 10);
    std::vector<int> seen;
    map.ForEach([&](const int& k, int&) { seen.push_back(k); return true; });
    EXPECT_EQ(seen, std::vector<int>{10});

    seen.clear();
    map.ForEach([&](const int& k, int& v) {
        seen.push_back(k);
        v += 1;  // the value may be changed in place
        return k == 20;
    });
    EXPECT_EQ(seen, (std::vector<int>{10, 20}));
    int v = 0;
    ASSERT_TRUE(map.Find(20, v));
    EXPECT_EQ(v, 201);
    ASSERT_TRUE(map.Find(30, v));
    EXPECT_EQ(v, 300);
}

TEST(SafeMapTest, PredicateMayReadTheSameMap) {
    SafeMap<int, int> map;
    map.Set(1, 1);
    map.Set(2, 2);
    bool found = false;
    map.ForEach([&](const int&, int&) {
        int v = 0;
        found = map.Find(2, v) && map.Size() == 2;  // the lock is re-entrant
        return true;
    });
    EXPECT_TRUE(found);
}

TEST(SafeMapTest, ConcurrentWritersLoseNothing) {
    SafeMap<int, int> map;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&map, t] {
            for (int i = 0; i < 500; ++i) map.Set(t * 1000 + i, i);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(map.Size(), 4000u);
}

}  // namespace
}  // namespace morvi
