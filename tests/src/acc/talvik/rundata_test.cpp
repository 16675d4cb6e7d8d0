#include "acc/talvik/rundata.h"

#include <atomic>
#include <memory>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"

namespace morvi {
namespace {

void ForceState(RunData& run, std::int32_t state) {
    ScopedLock hold(run.m_state_box->state_lock);
    run.m_state_box->acc_state = state;
}

TEST(RunDataState, TransitionTable) {
    const std::set<std::pair<int, int>> allowed = {
        {1, 2}, {2, 0}, {2, 3}, {0, 3}, {3, 1}, {0, 4}, {2, 4},
    };
    for (int from = 0; from <= 4; ++from) {
        for (int to = -1; to <= 5; ++to) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            RunData run;
            ForceState(run, from);
            const bool expected = allowed.count({from, to}) == 1;
            EXPECT_EQ(run.ChangeState(to), expected);
            EXPECT_EQ(run.GetState(), expected ? to : from);
        }
    }
}

TEST(RunDataState, StartsStoppedAndRefusesRepeats) {
    RunData run;
    EXPECT_EQ(run.GetState(), kAccStateStopped);
    EXPECT_FALSE(run.ChangeState(kAccStateStopped));
    EXPECT_TRUE(run.ChangeState(kAccStateStarting));
    EXPECT_FALSE(run.ChangeState(kAccStateStarting));
    EXPECT_TRUE(run.ChangeState(kAccStateRunning));
    EXPECT_TRUE(run.ChangeState(kAccStateStopping));
    EXPECT_TRUE(run.ChangeState(kAccStateStopped));
}

// Of many threads asking for the same change at once, exactly one gets it.
TEST(RunDataState, OneWinnerPerChange) {
    RunData run;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            if (run.ChangeState(kAccStateStarting)) ++winners;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(run.GetState(), kAccStateStarting);
}

TEST(RunDataFields, Defaults) {
    RunData run;
    EXPECT_EQ(run.m_product_id.Get(), "yvd_speed");
    EXPECT_EQ(run.m_acc_domain.Get(), std::string(settings::kDefaultWebApiBase) + "/api/web/index.php");
    EXPECT_EQ(run.m_watch_delay_ms.load(), 5000u);
    EXPECT_TRUE(run.m_release_mode);
    EXPECT_FALSE(run.m_exit.load());
    EXPECT_EQ(run.GetAccMode(), 0u);
    EXPECT_TRUE(run.m_process_list.Empty());
}

TEST(RunDataFields, PathsOfTheProgram) {
    RunData run;
    run.InitPaths();
    const std::string path = run.m_module_path.Get();
    const std::string name = "\\talvik_rundata_test.exe";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    EXPECT_EQ(path.find("\\.\\"), std::string::npos);
    EXPECT_EQ(run.m_core_ver.Get(), "");  // the test program has no version resource
}

bool Init(RunData& run, const std::string& text) {
    return run.InitAccInfo(text.data(), static_cast<std::uint32_t>(text.size()));
}

const char kComplete[] =
    R"({"login_token":"tok","user_id":"77","proc_idx":"g1","node_svr":"1.2.3.4:80","node_area":"east",)"
    R"("api_secret":"sec","node_id":"n9","shunt_svr":"s:1","is_flow":"1","is_push":"1","acc_mode":"1",)"
    R"("acc_domain":"http://a.example","product_id":"prod"})";

TEST(RunDataInitAccInfo, CompleteParameterFillsTheFields) {
    RunData run;
    ASSERT_TRUE(Init(run, kComplete));
    EXPECT_EQ(run.m_login_token.Get(), "tok");
    EXPECT_EQ(run.m_user_id.load(), 77u);
    EXPECT_EQ(run.m_proc_idx.Get(), "g1");
    EXPECT_EQ(run.m_node_svr.Get(), "1.2.3.4:80");
    EXPECT_EQ(run.m_node_area.Get(), "east");
    EXPECT_EQ(run.m_node_id.Get(), "n9");
    EXPECT_EQ(run.m_shunt_svr.Get(), "s:1");
    EXPECT_TRUE(run.m_is_flow.load());
    EXPECT_TRUE(run.m_is_push.load());
    EXPECT_EQ(run.GetAccMode(), 1u);
    EXPECT_EQ(run.m_acc_domain.Get(), "http://a.example");
    EXPECT_EQ(run.m_product_id.Get(), "prod");
    EXPECT_EQ(run.m_state_box->input_param.Get(), kComplete);
}

TEST(RunDataInitAccInfo, LaterParametersAndWhatTheyKeep) {
    RunData run;
    ASSERT_TRUE(Init(run, kComplete));
    const std::string second = R"({"login_token":"t2","user_id":"5","proc_idx":"g2","node_svr":"h:2"})";
    // A parameter without a mode leaves the mode as it is: still 1 without a stop in between.
    ASSERT_TRUE(Init(run, second));
    EXPECT_EQ(run.GetAccMode(), 1u);
    // The stop resets the mode; a parameter without one leaves it at 0 (refused later with 15).
    run.SetAccModeZero();
    ASSERT_TRUE(Init(run, second));
    EXPECT_EQ(run.GetAccMode(), 0u);
    EXPECT_EQ(run.m_acc_domain.Get(), "http://a.example");  // optional: kept
    EXPECT_EQ(run.m_product_id.Get(), "prod");
    EXPECT_EQ(run.m_node_area.Get(), "");  // always read: emptied
    EXPECT_FALSE(run.m_is_push.load());
    EXPECT_FALSE(run.m_is_flow.load());

    // Not JSON: false, nothing changes but the stored text.
    const std::string broken = R"({"login_token":"t3","user_id":"6")";
    EXPECT_FALSE(Init(run, broken));
    EXPECT_EQ(run.m_login_token.Get(), "t2");
    EXPECT_EQ(run.m_state_box->input_param.Get(), broken);

    // Incomplete: false, but the fields read keep their new values.
    EXPECT_FALSE(Init(run, R"({"login_token":"t4","user_id":123,"proc_idx":"g4","node_svr":"h:4"})"));
    EXPECT_EQ(run.m_login_token.Get(), "t4");
    EXPECT_EQ(run.m_user_id.load(), 0u);

    // An array reads as an object without members.
    EXPECT_FALSE(Init(run, R"(["login_token","t5"])"));
    EXPECT_EQ(run.m_login_token.Get(), "");
    EXPECT_EQ(run.m_proc_idx.Get(), "");

    EXPECT_FALSE(run.InitAccInfo(nullptr, 0));
}

// Readers copy a text while another thread replaces it: every copy is one of the values written
// whole (an unguarded std::string would tear or crash here).
TEST(RunDataFields, TextsReplacedWhileRead) {
    RunData run;
    const std::string a(300, 'a');
    const std::string b(1000, 'b');
    run.m_node_svr = a;
    AccProcInfo game;
    game.process_name = "game.exe";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            run.m_node_svr = (i % 2) ? a : b;
            run.m_process_list.Update([&](std::vector<AccProcInfo>& list) {
                if (list.size() > 8) list.clear();
                list.push_back(game);
            });
        }
        run.m_node_svr.Clear();
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const std::string seen = run.m_node_svr;
                if (seen != a && seen != b && !seen.empty()) ++bad;
                for (const auto& proc : run.m_process_list.Get()) {
                    if (proc.process_name != "game.exe") ++bad;
                }
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(run.m_node_svr.Empty());
}

TEST(SpeedLogList, AppendsFromManyThreadsAndTakesThemAll) {
    SpeedLogList list;
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    std::vector<std::string> taken;
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done) {
            for (auto& text : list.TakeAll()) taken.push_back(std::move(text));
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < kEach; ++i) list.Append(std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (auto& t : threads) t.join();
    done = true;
    taker.join();
    for (auto& text : list.TakeAll()) taken.push_back(std::move(text));
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size());

    list.Append("x");
    list.AppendAll({"y", "z"});
    EXPECT_EQ(list.TakeAll(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(list.Size(), 0u);
}

TEST(MsgQueue, OwnsItsTexts) {
    MsgQueue queue;
    EXPECT_EQ(queue.Front(), nullptr);
    EXPECT_EQ(queue.PopFront(), nullptr);
    EXPECT_EQ(queue.PushTail(nullptr), -1);
    EXPECT_EQ(queue.PushTail(std::make_unique<std::string>("a")), 1);
    EXPECT_EQ(queue.PushTail(std::make_unique<std::string>("b")), 2);
    ASSERT_NE(queue.Front(), nullptr);
    EXPECT_EQ(*queue.Front(), "a");
    EXPECT_EQ(*queue.PopFront(), "a");
    EXPECT_EQ(queue.Count(), 1);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
}

// A post that the client refused, that timed out or that had no client queues the notification.
TEST(RunDataPushMsg, PostedOrQueued) {
    struct Case {
        const char* name;
        bool is_push;
        bool have_poster;
        bool post_result;
        bool expect_queued;
    };
    const Case cases[] = {
        {"push off", false, true, true, true},
        {"posted", true, true, true, false},
        {"post failed or timed out", true, true, false, true},
        {"no client", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunData run;
        run.m_is_push = c.is_push;
        std::vector<std::pair<int, std::string>> posts;
        if (c.have_poster) {
            run.SetMsgPoster([&](int req_id, const void* data, std::uint32_t len, std::function<void()> on_failed) {
                posts.emplace_back(req_id, std::string(static_cast<const char*>(data), len));
                if (!c.post_result) on_failed();
                return c.post_result;
            });
        }
        const std::string text("{\"msg_id\":12}\0x", 15);
        run.PushMsg(text.data(), static_cast<std::uint32_t>(text.size()));
        if (c.is_push && c.have_poster) {
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0].first, 1015);
            EXPECT_EQ(posts[0].second, text);
        } else {
            EXPECT_TRUE(posts.empty());
        }
        EXPECT_EQ(run.m_msg_queue.Count(), c.expect_queued ? 1 : 0);
        if (c.expect_queued) {
            EXPECT_EQ(*run.m_msg_queue.PopFront(), text);
        }
    }
}

// A poster that takes its time (a client stuck in its routine until the post's bound) only
// delays its own caller; the others' notifications keep their order in the queue.
TEST(RunDataPushMsg, SlowFailedPostsStillQueueInOrder) {
    RunData run;
    run.m_is_push = true;
    run.SetMsgPoster([](int, const void*, std::uint32_t, std::function<void()> on_failed) {
        std::this_thread::yield();
        on_failed();
        return false;
    });
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&run, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                run.PushMsg(text.data(), static_cast<std::uint32_t>(text.size()));
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(run.m_msg_queue.Count(), kThreads * kEach);
    std::vector<int> next(kThreads, 0);
    while (auto text = run.m_msg_queue.PopFront()) {
        const int t = std::stoi(text->substr(0, text->find(':')));
        const int i = std::stoi(text->substr(text->find(':') + 1));
        EXPECT_EQ(i, next[t]) << *text;
        next[t] = i + 1;
    }
    // Without a poster again, posting stops.
    run.SetMsgPoster(nullptr);
    run.PushMsg("x", 1);
    EXPECT_EQ(run.m_msg_queue.Count(), 1);
}

// While one thread is stuck inside its post, another thread's notification is still posted or
// queued: nothing of the run data is held across a post. The stuck one, failing at last, goes
// before the one sent after it.
TEST(RunDataPushMsg, StuckPostHoldsNoOtherSender) {
    RunData run;
    run.m_is_push = true;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    run.SetMsgPoster([&](int, const void* data, std::uint32_t len, std::function<void()> on_failed) {
        if (std::string(static_cast<const char*>(data), len) == "stuck") {
            entered.set_value();
            released.wait();
        }
        on_failed();
        return false;
    });
    std::thread stuck([&run] { run.PushMsg("stuck", 5); });
    entered.get_future().wait();
    auto other = std::async(std::launch::async, [&run] { run.PushMsg("other", 5); });
    const bool done = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    stuck.join();
    other.wait();
    ASSERT_TRUE(done) << "a sender waited for another sender's post";
    ASSERT_EQ(run.m_msg_queue.Count(), 2);
    EXPECT_EQ(*run.m_msg_queue.PopFront(), "stuck");
    EXPECT_EQ(*run.m_msg_queue.PopFront(), "other");
}

// A post left under way at its bound queues nothing unless it fails after all; when it does,
// its text goes before those sent after it, whatever is queued meanwhile.
TEST(RunDataPushMsg, APendingPostQueuesOnlyWhenItFailsAndInItsPlace) {
    struct Case {
        const char* name;
        bool fails_late;
        std::vector<std::string> queued;
    } cases[] = {
        {"delivered late", false, {"a", "c"}},
        {"failed late", true, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunData run;
        run.m_is_push = false;
        run.PushMsg("a", 1);  // queued: push is off
        run.m_is_push = true;
        std::function<void()> late;
        run.SetMsgPoster([&](int, const void* data, std::uint32_t len, std::function<void()> on_failed) {
            if (std::string(static_cast<const char*>(data), len) == "b") {
                late = std::move(on_failed);  // still in the client's routine
            } else {
                on_failed();
            }
            return false;
        });
        run.PushMsg("b", 1);
        run.PushMsg("c", 1);
        EXPECT_EQ(run.m_msg_queue.Count(), 2) << "b is neither posted nor queued yet";
        ASSERT_TRUE(late);
        if (c.fails_late) late();
        std::vector<std::string> queued;
        while (auto text = run.m_msg_queue.PopFront()) queued.push_back(*text);
        EXPECT_EQ(queued, c.queued);
    }
}

TEST(MsgQueue, PushInOrderPlacesBySequence) {
    MsgQueue queue;
    EXPECT_EQ(queue.PushInOrder(3, std::make_unique<std::string>("3")), 1);
    EXPECT_EQ(queue.PushInOrder(5, std::make_unique<std::string>("5")), 2);
    EXPECT_EQ(queue.PushInOrder(1, std::make_unique<std::string>("1")), 3);
    EXPECT_EQ(queue.PushInOrder(4, std::make_unique<std::string>("4")), 4);
    EXPECT_EQ(queue.PushInOrder(5, std::make_unique<std::string>("5b")), 5);  // after its equal
    EXPECT_EQ(queue.PushTail(std::make_unique<std::string>("tail")), 6);
    EXPECT_EQ(queue.PushInOrder(2, nullptr), -1);
    std::vector<std::string> order;
    while (auto text = queue.PopFront()) order.push_back(*text);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "3", "4", "5", "5b", "tail"}));
}

}  // namespace
}  // namespace morvi
