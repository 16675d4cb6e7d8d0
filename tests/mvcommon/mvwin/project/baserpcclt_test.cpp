#include "mvwin/project/baserpcclt.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "baserpc_texts.h"
#include "mvwin/project/msgrpcstub.h"
#include "tests/rpcbounded/rpcboundedcall.h"
#include "mvwin/project/winhandles.h"
#include "rpc_fixture.h"

namespace morvi {
namespace {

using rpctest::Child;
using rpctest::ToHex;
using rpctest::UniqueUuid;

// The guard that turns the runtime's structured exceptions into a code.
TEST(MsgRpcGuardTest, GivesTheExceptionCodeOrZeroAndLeavesTheCallerIntact) {
    struct Case {
        void (*call)(void*);
        unsigned long code;
    } cases[] = {
        {[](void* p) { *static_cast<int*>(p) += 1; }, 0},
        {[](void*) { RaiseException(0xE0424242, 0, 0, nullptr); }, 0xE0424242},
        {[](void*) { RpcRaiseException(RPC_S_SERVER_UNAVAILABLE); }, RPC_S_SERVER_UNAVAILABLE},
        // Nested: the inner guard takes it, the outer call returns normally.
        {[](void*) { MsgRpcGuardedCall([](void*) { RpcRaiseException(RPC_S_CALL_FAILED); }, nullptr); }, 0},
    };
    for (int round = 0; round < 200; ++round) {  // a leaked frame or record would show by now
        for (const auto& c : cases) {
            int counter = 41;
            volatile int canary = 0x5a5a;
            EXPECT_EQ(c.code, MsgRpcGuardedCall(c.call, &counter));
            EXPECT_EQ(0x5a5a, canary);
            EXPECT_EQ(c.code == 0 && c.call == cases[0].call ? 42 : 41, counter);
        }
    }
}

class BaseRpcCltTest : public ::testing::Test {
protected:
    void SetUp() override { rpctest::StartLog(); }

    // Starts the receiver stand-in and waits for its ready line.
    std::unique_ptr<Child> Receiver(const std::string& ep, const std::string& extra = "") {
        auto c = std::make_unique<Child>("rpcrecv.exe", "--endpoint " + ep + " --lifetime-ms 120000 " + extra);
        EXPECT_TRUE(c->Started());
        EXPECT_TRUE(c->WaitLine("ready")) << "receiver did not start";
        return c;
    }
    // A receiver on an endpoint of its own whose every routine (with --hang-req, that request's only)
    // hangs until its event is set.
    struct HangingPeer {
        std::string ep;
        UniqueHandle release;
        std::unique_ptr<Child> recv;
        void Release() const { SetEvent(release.get()); }
    };
    // A fatal failure when the event cannot be made. extra: more receiver options.
    void StartHanging(HangingPeer& peer, const std::string& extra = "") {
        peer.ep = UniqueUuid();
        const std::string release = "rpc_release_" + UniqueUuid();
        peer.release.reset(CreateEventA(nullptr, TRUE, FALSE, release.c_str()));
        ASSERT_TRUE(peer.release);
        peer.recv = Receiver(peer.ep, "--hang-event " + release + (extra.empty() ? "" : " " + extra));
    }
    // How often the log says that post req's call returned after its caller left, once it says so
    // (waited for at most 30 s).
    static size_t WaitReturnedLate(int req) {
        const std::string line =
            "BaseRpcClt PostMsg req[" + std::to_string(req) + "] returned after its caller left, err:0";
        const auto deadline = GetTickCount64() + 30000;
        while (rpctest::Count(rpctest::DefaultLog(), line) == 0 && GetTickCount64() < deadline) {
            Sleep(20);
        }
        return rpctest::Count(rpctest::DefaultLog(), line);
    }
    static std::string CallLine(int req, const std::string& session, const std::string& bytes) {
        return "call op=1 req=" + std::to_string(req) + " session=" + ToHex(session) + " bytes=" + ToHex(bytes);
    }
};

TEST_F(BaseRpcCltTest, PostBeforeInitRpcFailsWithTheErrorLine) {
    BaseRpcClt clt;
    EXPECT_FALSE(clt.PostMsg(1, "x", 1));
    EXPECT_EQ('E', rpctest::LevelOf(rpctest::DefaultLog(), "BaseRpcClt PostMsg not initialized"));
    EXPECT_TRUE(clt.FinalRpc());  // not bound: nothing to do
}

TEST_F(BaseRpcCltTest, FailedBindLeavesTheObjectUnbound) {
    BaseRpcClt clt;
    EXPECT_FALSE(clt.InitRpc(UniqueUuid(), "not-a-uuid"));
    const std::string log = rpctest::DefaultLog();
    EXPECT_EQ('T', rpctest::LevelOf(log, "InitRpc client [not-a-uuid] failed RpcBindingFromStringBindingA status="));
    EXPECT_FALSE(clt.PostMsg(1, "x", 1));
    EXPECT_EQ('E', rpctest::LevelOf(rpctest::DefaultLog(), "BaseRpcClt PostMsg not initialized"));
    EXPECT_TRUE(clt.FinalRpc());
}

TEST_F(BaseRpcCltTest, PostToAnEndpointNobodyServesIsFalseWithTheStatus) {
    BaseRpcClt clt;
    const std::string ep = UniqueUuid();
    ASSERT_TRUE(clt.InitRpc(ep, ""));
    EXPECT_FALSE(clt.PostMsg(1015, "x", 1));
    const std::string log = rpctest::DefaultLog();
    const std::string line = std::string(rpc_texts::PostMsgFailed).replace(
        std::string(rpc_texts::PostMsgFailed).find("{0}"), 3, "1722");
    EXPECT_EQ('T', rpctest::LevelOf(log, line)) << log;
    // The full-width comma reaches the file as its code-page 936 bytes.
    EXPECT_NE(std::string::npos, log.find("BaseRpcClt PostMsg failed\xa3\xac err:1722"));
    // The process lives on and the object still works once a server appears.
    auto recv = Receiver(ep);
    EXPECT_TRUE(clt.PostMsg(1015, "y", 1));
    EXPECT_TRUE(recv->WaitLine(CallLine(1015, "", "y")));
}

TEST_F(BaseRpcCltTest, PostsReachTheReceiverByteForByte) {
    const std::string ep = UniqueUuid();
    auto recv = Receiver(ep);
    BaseRpcClt clt;
    ASSERT_TRUE(clt.InitRpc(ep, ""));
    const std::string payloads[] = {std::string(), std::string("\0A\0\xff\0", 5), std::string(70001, '\x11')};
    int req = 100;
    for (const auto& p : payloads) {
        ++req;
        EXPECT_TRUE(clt.PostMsg(req, p.data(), static_cast<std::uint32_t>(p.size())));
        // The routine printed its line before the post returned; the pipe may still carry it.
        EXPECT_TRUE(recv->WaitLine(CallLine(req, "", p))) << req;
    }
    EXPECT_TRUE(clt.FinalRpc());
    EXPECT_FALSE(clt.PostMsg(1, "x", 1));
}

TEST_F(BaseRpcCltTest, SessionIdIsTheObjectUuidAndTheSessionOfEveryPost) {
    const std::string ep = UniqueUuid();
    const std::string sid = UniqueUuid();
    auto recv = Receiver(ep, "--object " + sid);
    BaseRpcClt clt;
    ASSERT_TRUE(clt.InitRpc(ep, sid));
    EXPECT_TRUE(clt.PostMsg(5, "abc", 3));
    EXPECT_TRUE(recv->WaitLine(CallLine(5, sid, "abc")));

    // A second InitRpc neither logs nor re-binds; FinalRpc then InitRpc moves the object.
    const std::string before = rpctest::DefaultLog();
    const std::string other_ep = UniqueUuid();
    EXPECT_TRUE(clt.InitRpc(other_ep, ""));
    EXPECT_EQ(before, rpctest::DefaultLog());
    EXPECT_TRUE(clt.PostMsg(6, "d", 1));
    EXPECT_TRUE(recv->WaitLine(CallLine(6, sid, "d")));

    auto other = Receiver(other_ep);
    EXPECT_TRUE(clt.FinalRpc());
    ASSERT_TRUE(clt.InitRpc(other_ep, ""));
    EXPECT_TRUE(clt.PostMsg(7, "e", 1));
    EXPECT_TRUE(other->WaitLine(CallLine(7, "", "e")));
    const std::string log = rpctest::DefaultLog();
    EXPECT_EQ(1u, rpctest::Count(log, "InitRpc client svr_name[" + ep + "] session_id[" + sid + "]"));
    EXPECT_EQ(1u, rpctest::Count(log, "InitRpc client [" + sid + "] success"));
}

TEST_F(BaseRpcCltTest, ConcurrentPostsAllArrive) {
    const std::string ep = UniqueUuid();
    auto recv = Receiver(ep);
    BaseRpcClt clt;
    ASSERT_TRUE(clt.InitRpc(ep, ""));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string p = "t" + std::to_string(t) + "i" + std::to_string(i);
                if (clt.PostMsg(t * 100 + i, p.data(), static_cast<std::uint32_t>(p.size()))) ++ok;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(80, ok.load());
    // Each post returned after its routine printed; the pipe may still hold the last lines.
    EXPECT_EQ(80u, recv->WaitCount("call op=1 ", 80));
}

// FinalRpc waits for the post under way no longer than that post's own bound, even though the
// peer still hangs; the object re-binds and posts at once, and the old post, left to finish on
// its calling thread with the old binding, outlives the object and still completes.
TEST_F(BaseRpcCltTest, FinalRpcWaitsForThePostInProgressAtMostItsBound) {
    HangingPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartHanging(peer));
    const std::string& ep = peer.ep;
    Child& recv = *peer.recv;
    const std::string other_ep = UniqueUuid();
    auto other = Receiver(other_ep);
    {
        BaseRpcClt clt;
        ASSERT_TRUE(clt.InitRpc(ep, ""));
        std::atomic<int> outcome{-1};
        const ULONGLONG began = GetTickCount64();
        std::thread poster([&] { outcome = static_cast<int>(clt.Post(9, "h", 1, nullptr)); });
        ASSERT_TRUE(recv.WaitLine("enter op=1 req=9"));
        UniqueHandle finished(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        std::thread finaliser([&] {
            clt.FinalRpc();
            SetEvent(finished.get());
        });
        // Within the post's bound the binding stays with the post.
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(finished.get(), 300));
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(finished.get(), 30000));
        const ULONGLONG took = GetTickCount64() - began;
        poster.join();
        finaliser.join();
        EXPECT_EQ(outcome.load(), static_cast<int>(BaseRpcClt::PostOutcome::kPending));
        EXPECT_GE(took + 32, BaseRpcClt::kPostTimeoutMs);
        EXPECT_LT(took, BaseRpcClt::kPostTimeoutMs + 3000);

        // A new binding of its own, not held by the old one's call.
        ASSERT_TRUE(clt.InitRpc(other_ep, ""));
        const ULONGLONG next = GetTickCount64();
        EXPECT_TRUE(clt.PostMsg(10, "n", 1));
        EXPECT_LT(GetTickCount64() - next, 3000u);
        EXPECT_TRUE(other->WaitLine("call op=1 req=10"));
    }
    // The object is gone; the old call ends now and finds what it uses still there.
    peer.Release();
    EXPECT_TRUE(recv.WaitLine("call op=1 req=9"));
    EXPECT_EQ(1u, WaitReturnedLate(9));
}

// Both operations against a peer whose routine hangs: each call gives up at its deadline with
// 1818, and the binding serves the next call once the peer answers again.
TEST_F(BaseRpcCltTest, CallsToAHangingPeerEndAtTheirDeadline) {
    HangingPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartHanging(peer));
    const std::string& ep = peer.ep;
    Child& recv = *peer.recv;
    RPC_CSTR text = nullptr;
    ASSERT_EQ(RPC_S_OK, RpcStringBindingComposeA(nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")),
                                                 nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>(ep.c_str())),
                                                 nullptr, &text));
    UniqueRpcString string_binding(text);
    UniqueRpcBinding binding;
    ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBindingA(string_binding.get(), binding.put()));
    const struct {
        int op;
        unsigned long timeout_ms;
    } cases[] = {{0, 600}, {1, 600}, {1, 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " timeout " << c.timeout_ms);
        UniqueBstr data(SysAllocStringByteLen("h", 1));
        UniqueBstr session(SysAllocString(L""));
        UniqueBstr reply;
        const ULONGLONG start = GetTickCount64();
        const unsigned long code =
            c.op == 0 ? MsgRpcBoundedSend(binding.get(), 20 + c.op, data.addressof(), session.addressof(),
                                          reply.put(), c.timeout_ms)
                      : MsgRpcBoundedPost(binding.get(), 20 + c.op, data.addressof(), session.addressof(),
                                          c.timeout_ms);
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_EQ(static_cast<unsigned long>(RPC_S_CALL_CANCELLED), code);
        EXPECT_GE(took + 32, c.timeout_ms);
        EXPECT_LT(took, c.timeout_ms + 3000);
    }
    peer.Release();
    UniqueBstr data(SysAllocStringByteLen("k", 1));
    UniqueBstr session(SysAllocString(L""));
    EXPECT_EQ(0u, MsgRpcBoundedPost(binding.get(), 30, data.addressof(), session.addressof(), 30000));
    EXPECT_TRUE(recv.WaitLine("call op=1 req=30"));
}

// A cancel that the deadline sends just as the call returns must not end the thread's next call.
// The slow peer answers at about the bound, so some calls end just before it and some just after;
// each is followed at once, on the same thread, by a post to a fast peer, which must succeed.
TEST_F(BaseRpcCltTest, ALateCancelDoesNotReachTheNextCall) {
    const std::string slowEp = UniqueUuid();
    const std::string fastEp = UniqueUuid();
    constexpr unsigned long kBoundMs = 300;
    auto slow = Receiver(slowEp, "--delay-ms " + std::to_string(kBoundMs));
    auto fast = Receiver(fastEp);
    const auto bind = [](const std::string& ep, UniqueRpcString& text, UniqueRpcBinding& binding) {
        ASSERT_EQ(RPC_S_OK, RpcStringBindingComposeA(nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")),
                                                     nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>(ep.c_str())),
                                                     nullptr, text.put()));
        ASSERT_EQ(RPC_S_OK, RpcBindingFromStringBindingA(text.get(), binding.put()));
    };
    UniqueRpcString slowText, fastText;
    UniqueRpcBinding slowBinding, fastBinding;
    bind(slowEp, slowText, slowBinding);
    bind(fastEp, fastText, fastBinding);
    int cancelled = 0;
    const int kRounds = 24;
    for (int round = 0; round < kRounds; ++round) {
        // Bounds from 40 ms under the peer's delay to 80 ms over it.
        const unsigned long bound = kBoundMs - 40 + (round % 9) * 15;
        UniqueBstr data(SysAllocStringByteLen("s", 1));
        UniqueBstr session(SysAllocString(L""));
        const unsigned long code =
            MsgRpcBoundedPost(slowBinding.get(), 40, data.addressof(), session.addressof(), bound);
        EXPECT_TRUE(code == 0 || code == static_cast<unsigned long>(RPC_S_CALL_CANCELLED)) << code;
        cancelled += code != 0;
        UniqueBstr next(SysAllocStringByteLen("f", 1));
        UniqueBstr nextSession(SysAllocString(L""));
        EXPECT_EQ(0u, MsgRpcBoundedPost(fastBinding.get(), 1000 + round, next.addressof(),
                                        nextSession.addressof(), 30000))
            << "round " << round << ", bound " << bound;
    }
    EXPECT_EQ(static_cast<unsigned>(kRounds), fast->WaitCount("call op=1 req=1", kRounds));
    EXPECT_GT(cancelled, 0);  // the bounds below the delay always end in a cancel
}

// A peer whose routine is made to hang: a post in the routine at its bound is left to finish
// (kPending, nothing reported failed yet); a post made beside it gets a calling thread of its own
// and waits its own bound, not the first one's. Once every calling thread is held, later posts
// fail at once without reaching the peer; a held post reports a failure only if it fails (the peer
// went away), and once the peer answers, the binding posts again within the bound.
TEST_F(BaseRpcCltTest, APostStuckAtTheBoundIsLeftToFinishAndReportsOnlyAFailure) {
    struct Case {
        const char* name;
        bool peer_goes_away;
    } cases[] = {{"the routine returns at last", false}, {"the peer goes away", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HangingPeer peer;
        ASSERT_NO_FATAL_FAILURE(StartHanging(peer));
        const std::string& ep = peer.ep;
        Child& recv = *peer.recv;
        BaseRpcClt clt;
        ASSERT_TRUE(clt.InitRpc(ep, ""));
        UniqueHandle failed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        std::atomic<int> failures{0};
        const auto count_failure = [&] {
            if (++failures == 2) SetEvent(failed.get());
        };

        const ULONGLONG start = GetTickCount64();
        std::atomic<ULONGLONG> beside_took{0};
        std::thread first([&] {
            EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, clt.Post(11, "h", 1, count_failure));
        });
        ASSERT_TRUE(recv.WaitLine("enter op=1 req=11"));
        const ULONGLONG beside_start = GetTickCount64();
        std::thread beside([&] {
            EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, clt.Post(12, "w", 1, count_failure));
            beside_took = GetTickCount64() - beside_start;
        });
        // Its call is under way at once, beside the hanging one.
        EXPECT_TRUE(recv.WaitLine("enter op=1 req=12"));
        first.join();
        beside.join();
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_GE(took + 32, BaseRpcClt::kPostTimeoutMs);
        EXPECT_LT(took, BaseRpcClt::kPostTimeoutMs + 3000);
        EXPECT_GE(beside_took.load() + 32, BaseRpcClt::kPostTimeoutMs) << "its own bound";
        EXPECT_LT(beside_took.load(), BaseRpcClt::kPostTimeoutMs + 3000) << "its own bound";
        EXPECT_EQ(failures.load(), 0);

        // Every calling thread held: the next post fails at once, its failure reported before it
        // returns.
        int now_failed = 0;
        const ULONGLONG asked = GetTickCount64();
        EXPECT_EQ(BaseRpcClt::PostOutcome::kFailed, clt.Post(13, "x", 1, [&] { ++now_failed; }));
        EXPECT_LT(GetTickCount64() - asked, 1000u);
        EXPECT_EQ(now_failed, 1);

        if (c.peer_goes_away) {
            ASSERT_TRUE(recv.End());
            EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(failed.get(), 30000));
        } else {
            peer.Release();
            EXPECT_TRUE(recv.WaitLine("call op=1 req=11"));
            EXPECT_TRUE(recv.WaitLine("call op=1 req=12"));
            const auto deadline = GetTickCount64() + 30000;
            const auto returned = [](int req) {
                return rpctest::Count(rpctest::DefaultLog(), "BaseRpcClt PostMsg req[" + std::to_string(req) +
                                                                 "] returned after its caller left, err:0");
            };
            while ((returned(11) == 0 || returned(12) == 0) && GetTickCount64() < deadline) {
                Sleep(20);
            }
            // The peer answered late: the next post goes without a waiting caller; once one
            // returns within the bound, callers wait for their posts again.
            EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, clt.Post(14, "k", 1, count_failure));
            EXPECT_TRUE(recv.WaitLine("call op=1 req=14"));
            WaitReturnedLate(14);
            EXPECT_TRUE(clt.PostMsg(15, "m", 1));
            EXPECT_TRUE(recv.WaitLine("call op=1 req=15"));
            recv.End();
        }
        EXPECT_EQ(failures.load(), c.peer_goes_away ? 2 : 0);
        // The post failed while every thread was held never reached the peer.
        for (const std::string& line : recv.Lines()) {
            EXPECT_EQ(line.find("req=13"), std::string::npos) << line;
        }
        EXPECT_TRUE(clt.FinalRpc());
    }
}

// A caller waits for its own call only: posts made while others are in the peer's routine are in
// it at the same time, each back once its own routine returned.
TEST_F(BaseRpcCltTest, PostsBesideOthersInTheRoutineWaitForTheirOwnCallOnly) {
    constexpr unsigned long kRoutineMs = 3000;
    struct Case {
        const char* name;
        int posts;
        bool each_once_the_last_is_in;  // otherwise all at once
    } cases[] = {
        {"each while the ones before are in the routine", 3, true},
        {"as many as the engine's posting threads, at once", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ep = UniqueUuid();
        auto recv = Receiver(ep, "--delay-ms " + std::to_string(kRoutineMs));
        BaseRpcClt clt;
        ASSERT_TRUE(clt.InitRpc(ep, ""));
        std::vector<std::thread> senders;
        std::vector<int> outcomes(static_cast<size_t>(c.posts), -1);
        std::vector<ULONGLONG> took(static_cast<size_t>(c.posts), 0);
        std::atomic<int> failures{0};
        for (int i = 0; i < c.posts; ++i) {
            if (i > 0 && c.each_once_the_last_is_in) {
                ASSERT_TRUE(recv->WaitLine("enter op=1 req=" + std::to_string(40 + i - 1)));
            }
            senders.emplace_back([&, i] {
                const ULONGLONG began = GetTickCount64();
                outcomes[static_cast<size_t>(i)] =
                    static_cast<int>(clt.Post(40 + i, "c", 1, [&] { ++failures; }));
                took[static_cast<size_t>(i)] = GetTickCount64() - began;
            });
        }
        for (auto& t : senders) t.join();
        for (int i = 0; i < c.posts; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(outcomes[static_cast<size_t>(i)], static_cast<int>(BaseRpcClt::PostOutcome::kPosted));
            EXPECT_GE(took[static_cast<size_t>(i)] + 32, kRoutineMs);
            EXPECT_LT(took[static_cast<size_t>(i)], kRoutineMs + 1500) << "waited for another post's call";
        }
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(static_cast<unsigned>(c.posts), recv->WaitCount("call op=1 ", c.posts));
        EXPECT_TRUE(clt.FinalRpc());
    }
}

// Posts made one after another need one calling thread: a caller is back only once its thread is
// free for the next post. So when a post the peer never answers holds that thread past its bound,
// every thread is held, and the next post fails at once without reaching the peer.
TEST_F(BaseRpcCltTest, PostsOneAfterAnotherKeepOneCallingThread) {
    HangingPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartHanging(peer, "--hang-req 99"));
    Child& recv = *peer.recv;
    BaseRpcClt clt;
    ASSERT_TRUE(clt.InitRpc(peer.ep, ""));
    // Enough rounds for a caller to post again while the thread that served it is not yet idle.
    constexpr int kPosts = 500;
    for (int i = 0; i < kPosts; ++i) {
        ASSERT_TRUE(clt.PostMsg(1, "s", 1)) << i;
    }
    EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, clt.Post(99, "h", 1, nullptr));
    EXPECT_TRUE(recv.WaitLine("enter op=1 req=99"));

    int failed = 0;
    EXPECT_EQ(BaseRpcClt::PostOutcome::kFailed, clt.Post(98, "x", 1, [&] { ++failed; }));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(1u, rpctest::Count(rpctest::DefaultLog(), "BaseRpcClt PostMsg req[98] not made: every calling thread is held"));

    peer.Release();
    EXPECT_TRUE(recv.WaitLine("call op=1 req=99"));
    EXPECT_EQ(1u, WaitReturnedLate(99));
    EXPECT_TRUE(clt.FinalRpc());
    EXPECT_EQ(static_cast<unsigned>(kPosts), recv.WaitCount("call op=1 req=1 ", kPosts));
    EXPECT_TRUE(recv.LinesWith("enter op=1 req=98").empty()) << "the post refused while the thread was held reached the peer";
}

// A peer that hangs every routine holds at most kMaxCallers threads of a binding: posts beyond
// them wait their bound for a thread and fail without reaching the peer, and once every thread is
// held the next post fails at once.
TEST_F(BaseRpcCltTest, APeerThatHangsHoldsAtMostTheCapInCallingThreads) {
    HangingPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartHanging(peer));
    const std::string& ep = peer.ep;
    Child& recv = *peer.recv;
    const int posts = BaseRpcClt::kMaxCallers + 3;
    {
        BaseRpcClt clt;
        ASSERT_TRUE(clt.InitRpc(ep, ""));
        std::vector<std::thread> senders;
        std::atomic<int> pending{0}, failed{0}, failures{0};
        for (int i = 0; i < posts; ++i) {
            senders.emplace_back([&, i] {
                switch (clt.Post(60 + i, "z", 1, [&] { ++failures; })) {
                case BaseRpcClt::PostOutcome::kPending: ++pending; break;
                case BaseRpcClt::PostOutcome::kFailed: ++failed; break;
                case BaseRpcClt::PostOutcome::kPosted: break;
                }
            });
        }
        for (auto& t : senders) t.join();
        EXPECT_EQ(pending.load(), BaseRpcClt::kMaxCallers);
        EXPECT_EQ(failed.load(), posts - BaseRpcClt::kMaxCallers);
        EXPECT_EQ(failures.load(), failed.load());
        const ULONGLONG asked = GetTickCount64();
        EXPECT_EQ(BaseRpcClt::PostOutcome::kFailed, clt.Post(99, "y", 1, nullptr));
        EXPECT_LT(GetTickCount64() - asked, 1000u);
        // The held calls are not waited for again.
        const ULONGLONG unbind = GetTickCount64();
        EXPECT_TRUE(clt.FinalRpc());
        EXPECT_LT(GetTickCount64() - unbind, 1000u);
    }
    size_t entered = 0;
    for (const std::string& line : recv.Lines()) {
        if (line.rfind("enter op=1 ", 0) == 0) ++entered;
        EXPECT_EQ(line.find("req=99"), std::string::npos) << line;
    }
    EXPECT_EQ(entered, static_cast<size_t>(BaseRpcClt::kMaxCallers));
    // Released, the held calls end on their own threads after their object has gone.
    peer.Release();
    EXPECT_EQ(static_cast<unsigned>(BaseRpcClt::kMaxCallers),
              recv.WaitCount("call op=1 ", BaseRpcClt::kMaxCallers));
}

// A post handed over without a waiting caller (the peer's last routine outlived the bound) to a
// peer that has gone reports its failure once, whether its call comes before the unbind or the
// unbind withdraws it first. The calling thread of the post before it is held in that post's late
// report meanwhile.
TEST_F(BaseRpcCltTest, APostHandedOverAndUnboundBeforeItsTurnReportsItsFailureOnce) {
    HangingPeer peer;
    ASSERT_NO_FATAL_FAILURE(StartHanging(peer));
    const std::string& ep = peer.ep;
    Child& recv = *peer.recv;
    struct Sync {
        UniqueHandle in_report{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        UniqueHandle go_on{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        UniqueHandle failed{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        std::atomic<int> failures{0};
    };
    auto sync = std::make_shared<Sync>();
    BaseRpcClt clt;
    ASSERT_TRUE(clt.InitRpc(ep, ""));
    EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, clt.Post(11, "h", 1, [sync] {
                  SetEvent(sync->in_report.get());
                  WaitForSingleObject(sync->go_on.get(), 30000);
              }));
    // The peer goes away under the hanging call: its failure comes late, on its calling thread.
    ASSERT_TRUE(recv.End());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(sync->in_report.get(), 30000));
    EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, clt.Post(12, "w", 1, [sync] {
                  ++sync->failures;
                  SetEvent(sync->failed.get());
              }));
    EXPECT_TRUE(clt.FinalRpc(0));
    SetEvent(sync->go_on.get());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(sync->failed.get(), 10000))
        << "the withdrawn post was lost";
    EXPECT_EQ(sync->failures.load(), 1);
}

// Posts made within the bound: the caller waits for the peer's answer, and a failure is reported
// before the post returns, once.
TEST_F(BaseRpcCltTest, PostsWithinTheBoundReportTheirOutcomeBeforeReturning) {
    struct Case {
        const char* name;
        const char* receiver;  // null: nobody serves the endpoint
        BaseRpcClt::PostOutcome outcome;
        unsigned long min_ms;
    } cases[] = {
        {"at once", "", BaseRpcClt::PostOutcome::kPosted, 0},
        {"after 1 s", "--delay-ms 1000", BaseRpcClt::PostOutcome::kPosted, 1000},
        {"no peer", nullptr, BaseRpcClt::PostOutcome::kFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ep = UniqueUuid();
        std::unique_ptr<Child> recv;
        if (c.receiver) recv = Receiver(ep, c.receiver);
        BaseRpcClt clt;
        ASSERT_TRUE(clt.InitRpc(ep, ""));
        int failures = 0;
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(c.outcome, clt.Post(21, "p", 1, [&] { ++failures; }));
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_EQ(failures, c.outcome == BaseRpcClt::PostOutcome::kPosted ? 0 : 1);
        EXPECT_GE(took + 32, c.min_ms);
        EXPECT_LT(took, BaseRpcClt::kPostTimeoutMs);
        if (recv) { EXPECT_TRUE(recv->WaitLine("call op=1 req=21")); }
        EXPECT_TRUE(clt.FinalRpc());
    }
}

// The exit ends the waits under way as their bounds would, and for the rest of the process no
// caller waits: the posts in a hanging routine are left to finish (kPending) and report only a
// failure, once. Later posts come back at once, reach a peer that answers in the order they were
// made, one after another; one that cannot be made reports its failure. Last in this file: the
// cut holds for the rest of the process.
TEST_F(BaseRpcCltTest, EndWaitsEndsTheWaitsUnderWayAndEveryLaterOne) {
    struct Hanging {
        const char* name;
        bool peer_goes_away;
        HangingPeer peer;
        BaseRpcClt clt;
        std::atomic<int> failures{0};
        std::atomic<int> outcome[2] = {{-1}, {-1}};
        std::atomic<ULONGLONG> back[2] = {{0}, {0}};
        std::vector<std::thread> senders;
    };
    Hanging cases[2];
    cases[0].name = "the routine returns at last";
    cases[0].peer_goes_away = false;
    cases[1].name = "the peer goes away";
    cases[1].peer_goes_away = true;
    for (Hanging& h : cases) {
        ASSERT_NO_FATAL_FAILURE(StartHanging(h.peer));
        ASSERT_TRUE(h.clt.InitRpc(h.peer.ep, ""));
    }
    // Bound before the cut, used after it.
    const std::string ep = UniqueUuid();
    auto recv = Receiver(ep, "--delay-ms 1000");
    BaseRpcClt before;
    ASSERT_TRUE(before.InitRpc(ep, ""));
    // Every receiver is up before the first post, so that no wait reaches its bound before the cut.
    for (Hanging& h : cases) {
        for (int i = 0; i < 2; ++i) {
            h.senders.emplace_back([&h, i] {
                h.outcome[i] = static_cast<int>(h.clt.Post(71 + i, "h", 1, [&h] { ++h.failures; }));
                h.back[i] = GetTickCount64();
            });
            ASSERT_TRUE(h.peer.recv->WaitLine("enter op=1 req=" + std::to_string(71 + i)));
        }
    }
    const ULONGLONG cut = GetTickCount64();
    BaseRpcClt::EndWaits();
    for (Hanging& h : cases) {
        SCOPED_TRACE(h.name);
        for (auto& t : h.senders) t.join();
        for (int i = 0; i < 2; ++i) {
            EXPECT_LT(h.back[i].load() - cut, 1500u) << "the cut waited for the bound";
            EXPECT_EQ(h.outcome[i].load(), static_cast<int>(BaseRpcClt::PostOutcome::kPending));
        }
        EXPECT_EQ(h.failures.load(), 0);
        if (h.peer_goes_away) {
            ASSERT_TRUE(h.peer.recv->End());
        } else {
            h.peer.Release();
            EXPECT_EQ(2u, h.peer.recv->WaitCount("call op=1 req=7", 2));
        }
    }
    const auto settled = GetTickCount64() + 30000;
    const auto returned = [](int req) {
        return rpctest::Count(rpctest::DefaultLog(),
                              "BaseRpcClt PostMsg req[" + std::to_string(req) + "] returned after its caller left, err:0");
    };
    while ((cases[1].failures.load() < 2 || returned(71) == 0 || returned(72) == 0) && GetTickCount64() < settled) {
        Sleep(20);
    }
    EXPECT_EQ(cases[0].failures.load(), 0);
    EXPECT_EQ(cases[1].failures.load(), 2);
    for (Hanging& h : cases) {
        SCOPED_TRACE(h.name);
        EXPECT_TRUE(h.clt.FinalRpc());
        h.peer.recv->End();
        // Each reached the peer once, or not at all when the peer went away under it.
        for (int req : {71, 72}) {
            EXPECT_EQ(h.peer.recv->LinesWith("call op=1 req=" + std::to_string(req) + " ").size(),
                      h.peer_goes_away ? 0u : 1u)
                << req;
        }
    }

    // After the cut, on a binding made before it and on one made after: no post waits for a peer
    // that takes 1 s, and each is in the routine after the one before it returned.
    BaseRpcClt after;
    ASSERT_TRUE(after.InitRpc(ep, ""));
    int failures = 0;
    std::vector<std::string> expected;
    int req = 31;
    for (BaseRpcClt* clt : {&before, &after}) {
        for (int i = 0; i < 3; ++i, ++req) {
            const ULONGLONG start = GetTickCount64();
            EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, clt->Post(req, "a", 1, [&] { ++failures; }));
            EXPECT_LT(GetTickCount64() - start, 500u);
            expected.push_back("enter op=1 req=" + std::to_string(req));
            expected.push_back("call op=1 req=" + std::to_string(req));
        }
        // The next binding's posts once these are through: the order is per binding.
        EXPECT_EQ(expected.size() / 2, recv->WaitCount("call op=1 req=3", expected.size() / 2));
    }
    std::vector<std::string> order;
    for (const std::string& line : recv->Lines()) {
        if (line.rfind("enter op=1 ", 0) == 0 || line.rfind("call op=1 ", 0) == 0) {
            order.push_back(line.substr(0, line.find(" session")));
        }
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(before.FinalRpc());

    // Unbound right after the hand-over, a post to a peer that answers still goes through: the
    // unbind gives it its grace.
    const std::string quick_ep = UniqueUuid();
    auto quick_recv = Receiver(quick_ep);
    BaseRpcClt quick;
    ASSERT_TRUE(quick.InitRpc(quick_ep, ""));
    int quick_failures = 0;
    EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, quick.Post(51, "q", 1, [&] { ++quick_failures; }));
    const ULONGLONG unbind = GetTickCount64();
    EXPECT_TRUE(quick.FinalRpc());
    EXPECT_LT(GetTickCount64() - unbind, BaseRpcClt::kHandOverGraceMs + 1000);
    EXPECT_TRUE(quick_recv->WaitLine("call op=1 req=51"));
    EXPECT_EQ(quick_failures, 0);

    // A post to nobody comes back at once and reports its failure later, once.
    BaseRpcClt nobody;
    ASSERT_TRUE(nobody.InitRpc(UniqueUuid(), ""));
    UniqueHandle reported(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> lost{0};
    EXPECT_EQ(BaseRpcClt::PostOutcome::kPending, nobody.Post(41, "n", 1, [&] {
                  ++lost;
                  SetEvent(reported.get());
              }));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(reported.get(), 30000));
    EXPECT_TRUE(nobody.FinalRpc());
    EXPECT_TRUE(after.FinalRpc());
    EXPECT_EQ(lost.load(), 1);
}

}  // namespace
}  // namespace morvi
