#include "thread/event.h"

#include <thread>

#include <gtest/gtest.h>

namespace morvi {
namespace {

TEST(EventTest, NeverCreatedEventFailsEveryCall) {
    Event ev;
    EXPECT_FALSE(ev.Set());
    EXPECT_FALSE(ev.Reset());
    EXPECT_FALSE(ev.Wait(0));
    EXPECT_FALSE(ev.Close());
}

TEST(EventTest, AutoResetWakesOneWaitThenTimesOut) {
    Event ev;
    ASSERT_TRUE(ev.Create());
    EXPECT_FALSE(ev.Wait(0));
    ASSERT_TRUE(ev.Set());
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));
}

TEST(EventTest, SecondCreateKeepsTheFirstHandleAndKind) {
    Event ev;
    ASSERT_TRUE(ev.Create());
    HANDLE first = ev.Handle();
    EXPECT_TRUE(ev.Create(nullptr, true, true, nullptr));
    EXPECT_EQ(ev.Handle(), first);
    EXPECT_FALSE(ev.Wait(0));  // still auto-reset and unsignalled
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    Event ev;
    ASSERT_TRUE(ev.Create(nullptr, true, false, nullptr));
    ASSERT_TRUE(ev.Set());
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_TRUE(ev.Wait(0));
    ASSERT_TRUE(ev.Reset());
    EXPECT_FALSE(ev.Wait(0));
}

TEST(EventTest, WaitWakesOnSetFromAnotherThread) {
    Event ev;
    ASSERT_TRUE(ev.Create());
    std::thread setter([&] { ev.Set(); });
    EXPECT_TRUE(ev.Wait(10000));
    setter.join();
}

TEST(EventTest, CloseClearsTheHandle) {
    Event ev;
    ASSERT_TRUE(ev.Create());
    EXPECT_TRUE(ev.Close());
    EXPECT_EQ(ev.Handle(), nullptr);
    EXPECT_FALSE(ev.Close());
}

TEST(EventTest, KeepOpenLeavesTheHandleOpenAfterDestruction) {
    HANDLE kept = nullptr;
    {
        Event ev;
        ASSERT_TRUE(ev.Create(nullptr, true, false, nullptr));
        ev.SetKeepOpen(true);
        EXPECT_FALSE(ev.Close());
        EXPECT_NE(ev.Handle(), nullptr);
        kept = ev.Handle();
    }
    EXPECT_NE(SetEvent(kept), FALSE);  // still a live handle
    EXPECT_NE(CloseHandle(kept), FALSE);
}

}  // namespace
}  // namespace morvi
