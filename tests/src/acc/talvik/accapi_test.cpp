#include "acc/talvik/accapi.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acc/talvik/rundata.h"
#include "testhex.h"

namespace morvi {
namespace {

// The engine's one run data, with its queue emptied and posting off.
class AccApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        run().m_is_push = false;
        run().SetMsgPoster(nullptr);
        run().m_msg_queue.Clear();
    }
    void TearDown() override { run().m_msg_queue.Clear(); }
    static RunData& run() { return GetRunData(); }

    // Request 1006's way: the size and the copy in one step under the queue's lock.
    static bool Pop(std::string& text) {
        ScopedLock hold(run().m_msg_queue.GetLock());
        std::uint32_t length = 0;
        api.GetMsg(nullptr, &length);
        if (length == 0) return false;
        std::vector<char> buffer(length);
        api.GetMsg(buffer.data(), &length);
        text.assign(buffer.data(), length - 1);
        return buffer[length - 1] == '\0';
    }

    static IAccAPI api;
};

IAccAPI AccApiTest::api;

TEST_F(AccApiTest, GetMsgProtocol) {
    std::uint32_t length = 77;
    api.GetMsg(nullptr, &length);
    EXPECT_EQ(length, 0u);  // empty queue

    const std::string text(40, 'n');
    run().PushMsg(text.data(), 40);

    length = 10;
    char small[10];
    api.GetMsg(small, &length);
    EXPECT_EQ(length, 41u);
    EXPECT_EQ(run().m_msg_queue.Count(), 1);

    api.GetMsg(nullptr, &length);  // big enough but no buffer: nothing changes
    EXPECT_EQ(length, 41u);
    EXPECT_EQ(run().m_msg_queue.Count(), 1);

    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    length = 41;
    api.GetMsg(buffer, &length);
    EXPECT_EQ(length, 41u);
    EXPECT_EQ(std::string(buffer, 40), text);
    EXPECT_EQ(buffer[40], '\0');
    EXPECT_EQ(buffer[41], 'x');
    EXPECT_EQ(run().m_msg_queue.Count(), 0);

    api.GetMsg(buffer, nullptr);  // no length: nothing at all
}

// With posting off, the notifications of a start wait in order and request 1006 hands them out
// oldest first, byte for byte.
TEST_F(AccApiTest, QueuedNotificationsComeOutOldestFirst) {
    NotifyProgress(kProgressInit);
    NotifyGameRunning();
    NotifyStartResult(18);
    NotifyKicked("bye");
    NotifyStopResult(9);
    NotifyTraffic(1, 2, 3, 4);
    const std::vector<std::string> expected = {
        R"({"msg_id":16,"msg_code":0,"msg_data":")" + testhex::FromHex("bcd3cbd9b9a6c4dcb3f5cabcbbaf") + R"("})",
        R"({"msg_id":12})",
        R"({"msg_id":21,"msg_code":18,"msg_data":")" + testhex::FromHex("d3a6d3c3b3ccd0f2b5f7d3c3b2cecafdb4edcef3") +
            R"("})",
        R"({"msg_id":13,"msg_data":"bye"})",
        R"({"msg_id":20,"msg_code":9,"msg_data":")" +
            testhex::FromHex("bcd3cbd9c6f7d2d1beadcda3d6b9bbf2d5dfd5fdd4dacda3d6b9d6d0") + R"("})",
        R"({"msg_id":23,"msg_code":0,"tcp_send":1,"tcp_recv":2,"udp_send":3,"udp_recv":4})",
    };
    for (const auto& want : expected) {
        std::string got;
        ASSERT_TRUE(Pop(got));
        EXPECT_EQ(testhex::ToHex(got), testhex::ToHex(want)) << got;
    }
    std::string none;
    EXPECT_FALSE(Pop(none));
}

// 16 takers at once while senders push: every notification is taken exactly once.
TEST_F(AccApiTest, ConcurrentTakersNeitherLoseNorDuplicate) {
    constexpr int kSenders = 4;
    constexpr int kEach = 250;
    std::atomic<int> senders_left{kSenders};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([s, &senders_left] {
            for (int i = 0; i < kEach; ++i) NotifyKicked(std::to_string(s) + "-" + std::to_string(i));
            --senders_left;
        });
    }
    std::vector<std::vector<std::string>> taken(16);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([t, &taken, &senders_left] {
            std::string text;
            for (;;) {
                if (Pop(text)) {
                    taken[t].push_back(text);
                } else if (senders_left == 0 && run().m_msg_queue.Count() == 0) {
                    return;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    std::size_t count = 0;
    for (const auto& list : taken) {
        count += list.size();
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(count, static_cast<std::size_t>(kSenders * kEach));
    EXPECT_EQ(all.size(), count);
}

TEST_F(AccApiTest, AccInfoShowsTheRunData) {
    run().m_user_id = 42;
    run().m_proc_idx = "g7";
    run().m_node_svr = "9.9.9.9:1";
    run().m_core_ver = "1.2.3.4";
    run().m_node_area = "west";
    run().m_state_box->acc_mode = 1;
    NotifyAccInfo();
    std::string got;
    ASSERT_TRUE(Pop(got));
    EXPECT_EQ(got,
              R"({"msg_id":22,"msg_data":{"acc_status":1,"acc_mode":1,"user_id":42,"proc_idx":"g7",)"
              R"("node_svr":"9.9.9.9:1","core_ver":"1.2.3.4","node_area":"west"}})");
    run().SetAccModeZero();
    run().m_proc_idx.Clear();
    run().m_node_svr.Clear();
    run().m_node_area.Clear();
}

// Before any acceleration the LSP proxy's counters are zeros.
TEST_F(AccApiTest, TrafficReportWithoutProxy) {
    api.ReportFlow(102);
    std::string got;
    ASSERT_TRUE(Pop(got));
    EXPECT_EQ(got, R"({"msg_id":23,"msg_code":0,"tcp_send":0,"tcp_recv":0,"udp_send":0,"udp_recv":0})");
}

TEST_F(AccApiTest, ErrorTextsThroughTheApi) {
    EXPECT_EQ(api.GetErrorMsg(1000), AccErrorText(1000));
    EXPECT_EQ(std::string(api.GetErrorMsg(4)).find("{0}"), std::strlen(api.GetErrorMsg(4)) - 3);
}

}  // namespace
}  // namespace morvi
