#include "base/uniqueany.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace morvi {
namespace {

// Every close is recorded, so a double close or a leak shows as a wrong list.
std::vector<int> g_closed;

int CloseFake(int value) {
    g_closed.push_back(value);
    return value * 10;
}

using UniqueFake = UniqueAny<HandleTraits<int, CloseFake, -1>>;

class UniqueAnyTest : public ::testing::Test {
protected:
    void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueAnyTest, ClosesOnceOnEveryWayOut) {
    {
        UniqueFake empty;
        EXPECT_FALSE(empty.valid());
        EXPECT_EQ(empty.get(), -1);
        UniqueFake held(3);
        EXPECT_TRUE(held);
        EXPECT_EQ(held.get(), 3);
    }
    EXPECT_EQ(g_closed, (std::vector<int>{3}));

    g_closed.clear();
    {
        UniqueFake a(1);
        a.reset(2);  // the old value goes at once
        EXPECT_EQ(g_closed, (std::vector<int>{1}));
        UniqueFake b(std::move(a));
        EXPECT_FALSE(a.valid());
        UniqueFake c(4);
        c = std::move(b);  // c's own value closes; b's moves in
        EXPECT_EQ(g_closed, (std::vector<int>{1, 4}));
        EXPECT_EQ(c.get(), 2);
        c = std::move(c);  // self-move keeps the value
        EXPECT_EQ(c.get(), 2);
    }
    EXPECT_EQ(g_closed, (std::vector<int>{1, 4, 2}));
}

// Resetting to what is held keeps it: closing it would leave the owner holding a closed value
// that its destructor closes again.
TEST_F(UniqueAnyTest, ResetToTheHeldValueClosesNothing) {
    {
        UniqueFake a(6);
        a.reset(a.get());
        EXPECT_TRUE(g_closed.empty());
        EXPECT_EQ(a.get(), 6);
    }
    EXPECT_EQ(g_closed, (std::vector<int>{6}));
}

TEST_F(UniqueAnyTest, ReleaseGivesUpWithoutClosing) {
    {
        UniqueFake a(5);
        EXPECT_EQ(a.release(), 5);
        EXPECT_FALSE(a.valid());
    }
    EXPECT_TRUE(g_closed.empty());
}

TEST_F(UniqueAnyTest, CloseReportsTheStatusAndEmpties) {
    UniqueFake a(7);
    EXPECT_EQ(a.close(), 70);
    EXPECT_FALSE(a.valid());
    a.reset();
    EXPECT_EQ(g_closed, (std::vector<int>{7}));
}

TEST_F(UniqueAnyTest, AddressofKeepsAndPutEmptiesTheSlot) {
    UniqueFake a(8);
    *a.addressof() += 1;  // read or changed in place: nothing closes
    EXPECT_TRUE(g_closed.empty());
    EXPECT_EQ(a.get(), 9);
    int* slot = a.put();  // an out-parameter: what was held closes first
    EXPECT_EQ(g_closed, (std::vector<int>{9}));
    EXPECT_EQ(*slot, -1);
    *slot = 11;
    EXPECT_EQ(a.get(), 11);
}

}  // namespace
}  // namespace morvi
