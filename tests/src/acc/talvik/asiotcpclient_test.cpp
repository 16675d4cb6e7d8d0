#include "acc/talvik/asiotcpclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <future>

#include "nodelink_texts.h"
#include "src/acc/talvik/asiotcpclient_probe.h"
#include "src/acc/talvik/node_standin.h"
#include "text/braceformat.h"

namespace {

using morvi::AsioTcpClient;
using morvi::AsioTcpClientProbe;
using Clock = std::chrono::steady_clock;

// Every packet the session hands to its sink, in order. The sink shares the record, so a session
// that outlives its test's log never writes into freed memory.
class EventLog {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::shared_ptr<BasePacket>> packets;
    };

public:
    PacketHandler Sink() {
        std::shared_ptr<State> state = m_state;
        return [state](std::shared_ptr<BasePacket> p) {
            std::lock_guard<std::mutex> hold(state->mutex);
            state->packets.push_back(p);
            state->cv.notify_all();
        };
    }
    // Waits until pred holds for the packets so far; false at the deadline.
    bool WaitFor(const std::function<bool(const std::vector<std::shared_ptr<BasePacket>>&)>& pred,
                 unsigned timeout_ms = 10000) {
        std::unique_lock<std::mutex> hold(m_state->mutex);
        return m_state->cv.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                    [&] { return pred(m_state->packets); });
    }
    bool WaitCount(std::uint16_t msg_id, size_t n, unsigned timeout_ms = 10000) {
        return WaitFor([&](const auto& v) { return Count(v, msg_id) >= n; }, timeout_ms);
    }
    std::vector<std::shared_ptr<BasePacket>> Packets() {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        return m_state->packets;
    }
    static size_t Count(const std::vector<std::shared_ptr<BasePacket>>& v, std::uint16_t msg_id) {
        size_t n = 0;
        for (const auto& p : v) n += p->msg_id == msg_id;
        return n;
    }
    std::vector<std::shared_ptr<BasePacket>> Of(std::uint16_t msg_id) {
        std::vector<std::shared_ptr<BasePacket>> out;
        for (const auto& p : Packets())
            if (p->msg_id == msg_id) out.push_back(p);
        return out;
    }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

constexpr std::uint16_t kConnected = 1;
constexpr std::uint16_t kClosed = 2;
constexpr std::uint16_t kError = 4;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class AsioTcpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = NodeStandin::Get();
        ASSERT_NE(node, nullptr) << NodeStandin::StartError();
        since = node->Reset();
        ASSERT_GE(since, 0);
        guard.emplace(asio::make_work_guard(io));
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
        session = std::make_shared<AsioTcpClient>(io, std::make_shared<BaseDispatcher>(nullptr), log.Sink());
    }
    void TearDown() override {
        if (session) session->close();
        session.reset();
        node->Reset();
        guard.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }
    std::string Address() const { return "tcp:127.0.0.1:" + std::to_string(node->ListenPort()); }
    // Connects s and waits until the node has taken the connection, so that pushes reach it.
    void Connect(const std::shared_ptr<AsioTcpClient>& s) {
        ASSERT_TRUE(s->connect(Address(), true, 5000));
        ++accepted;
        ASSERT_EQ(node->Wait("accept", -1, accepted, since, 5000).size(), static_cast<size_t>(accepted));
    }
    void Connect() { Connect(session); }
    static std::shared_ptr<BasePacket> Packet(std::uint16_t msg_id, const std::string& body) {
        auto p = std::make_shared<BasePacket>(msg_id);
        p->SetBody(body);
        return p;
    }

    NodeStandin* node = nullptr;
    int since = 0;
    int accepted = 0;
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    EventLog log;
    std::shared_ptr<AsioTcpClient> session;
};

TEST_F(AsioTcpClientTest, AddressesThatCannotBeConnectedFailWithoutAnEvent) {
    const char* cases[] = {
        "tcp:127.0.0.1",        // two parts
        "tcp:127.0.0.1:70000",  // a node port + 10000 above 65535, which the resolver would wrap
        "tcp:127.0.0.1:12ab",
        "tcp:127.0.0.1:",
    };
    for (const char* address : cases) {
        auto s = std::make_shared<AsioTcpClient>(io, nullptr, log.Sink());
        EXPECT_FALSE(s->connect(address, true, 2000)) << address;
    }
    EXPECT_TRUE(log.Packets().empty());
    // 70000 wraps to 4464; nothing must have reached the node's port either way.
    EXPECT_TRUE(node->Records(since).empty());
}

TEST_F(AsioTcpClientTest, ConnectReportsConnectedBeforeItReturnsAndSetsTheAddresses) {
    Connect();
    auto connected = log.Of(kConnected);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0]->GetResult(), 0);
    EXPECT_EQ(session->remote_addr(), Address());
    EXPECT_EQ(session->local_addr().rfind("tcp:127.0.0.1:", 0), 0u) << session->local_addr();
    EXPECT_EQ(connected[0]->local_addr, session->local_addr());
    EXPECT_TRUE(session->is_connected());
}

TEST_F(AsioTcpClientTest, ConnectWithoutWaitReturnsFalseAndConnectedFollows) {
    EXPECT_FALSE(session->connect(Address(), false, 5000));
    EXPECT_TRUE(log.WaitCount(kConnected, 1));
}

TEST_F(AsioTcpClientTest, RefusedConnectReportsClosed) {
    ASSERT_TRUE(node->Listen("refuse"));
    const auto start = Clock::now();
    EXPECT_FALSE(session->connect(Address(), true, 5000));
    printf("[ measured ] refused connect returned after %lld ms\n", MsSince(start));
    ASSERT_TRUE(log.WaitCount(kClosed, 1));
    EXPECT_NE(log.Of(kClosed)[0]->GetResult(), 0);
    EXPECT_TRUE(log.Of(kConnected).empty());
}

TEST_F(AsioTcpClientTest, HangingHandshakeTimesOutWith10060ThenTheAbortedConnect) {
    ASSERT_TRUE(node->Listen("hang"));
    const auto start = Clock::now();
    EXPECT_FALSE(session->connect(Address(), true, 600));
    const long long elapsed = MsSince(start);
    printf("[ measured ] connect time-out of 600 ms returned after %lld ms\n", elapsed);
    EXPECT_GE(elapsed, 600 - 16);
    ASSERT_TRUE(log.WaitCount(kClosed, 2));
    auto closed = log.Of(kClosed);
    EXPECT_EQ(closed[0]->GetResult(), 10060);
    EXPECT_EQ(closed[1]->GetResult(), 995);  // ERROR_OPERATION_ABORTED
    EXPECT_FALSE(session->is_connected());
}

struct AnswerCase {
    const char* name;
    const char* action;  // the node's answer to the request
    bool answered;       // send_request gets it
    bool to_sink;        // it reaches the sink instead, marked 5000
};

TEST_F(AsioTcpClientTest, RequestsGetTheAnswerWithTheirSerialOnly) {
    const AnswerCase cases[] = {
        {"plain answer", R"({"body":"{\"code\":0}"})", true, false},
        {"unenciphered answer", R"({"body":"{\"code\":0}","encrypted":false})", true, false},
        {"answer of another id", R"({"body":"{\"code\":0}","msg_id":4242})", true, false},
        {"split byte by byte", R"({"body":"{\"code\":0}","split":"bytes"})", true, false},
        {"split across header and body", R"({"body":"{\"code\":0}","split":[3,17,9],"split_gap_ms":20})", true,
         false},
        {"wrong serial", R"({"body":"{\"code\":0}","serial_delta":1})", false, true},
        {"late answer", R"({"body":"{\"code\":0}","delay_ms":2500})", false, true},
        {"no answer", R"({"withhold":true})", false, false},
    };
    Connect();
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(node->Rule(1004, std::string("[") + c.action + "]", "null"));
        const size_t unclaimed_before = log.Packets().size();
        std::shared_ptr<BasePacket> answer;
        EXPECT_EQ(session->send_request(Packet(1004, R"({"add_time":5})"), answer, 1500), c.answered);
        if (c.answered) {
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(answer->GetBody(), R"({"code":0})");
            EXPECT_EQ(answer->GetResult(), 0);
        }
        if (c.to_sink) {
            ASSERT_TRUE(log.WaitFor([&](const auto& v) { return v.size() > unclaimed_before; }));
            auto p = log.Packets()[unclaimed_before];
            EXPECT_EQ(p->GetResult(), 5000);
            EXPECT_TRUE(p->answer_flag);
            EXPECT_EQ(p->GetBody(), R"({"code":0})");
        }
    }
    auto frames = node->Wait("frame", 1004, 8, since, 5000);
    ASSERT_EQ(frames.size(), 8u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.answer_flag, 1);
        EXPECT_TRUE(f.decrypt_ok);
        EXPECT_EQ(f.plain, R"({"add_time":5})");
    }
}

TEST_F(AsioTcpClientTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
    // Requests queued behind each other leave in shared writes and their answers arrive in bursts.
    Connect();
    constexpr int kRequesters = 8;
    constexpr int kEach = 25;
    std::atomic<int> answered{0};
    std::atomic<int> mismatched{0};
    std::vector<std::thread> requesters;
    for (int r = 0; r < kRequesters; ++r) {
        requesters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto request = Packet(1004, R"({"add_time":1})");
                std::shared_ptr<BasePacket> answer;
                if (!session->send_request(request, answer, 10000)) {
                    continue;
                }
                ++answered;
                if (!answer || answer->serial != request->serial || answer->GetBody() != R"({"code":0})") {
                    ++mismatched;
                }
            }
        });
    }
    for (auto& t : requesters) t.join();
    EXPECT_EQ(answered, kRequesters * kEach);
    EXPECT_EQ(mismatched, 0);
    auto frames = node->Wait("frame", 1004, kRequesters * kEach, since, 10000, 0, true);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kRequesters * kEach));
    // Each serial once: requesters on other threads may reach the queue in another order.
    std::vector<int> serials;
    for (const auto& f : frames) {
        EXPECT_TRUE(f.checksum_ok);
        serials.push_back(f.serial);
    }
    std::sort(serials.begin(), serials.end());
    for (size_t i = 0; i < serials.size(); ++i) {
        ASSERT_EQ(serials[i], static_cast<int>(i + 1));
    }
    for (const auto& p : log.Packets()) {
        EXPECT_NE(p->GetResult(), 5000) << "an answer went unclaimed";
    }
}

TEST_F(AsioTcpClientTest, FramesOfOneWriteAndSplitFramesArriveInOrder) {
    Connect();
    ASSERT_TRUE(node->Push(R"([{"msg_id":1006,"body":"a"},{"msg_id":1005,"body":"bb"},{"msg_id":7000,"body":""}])"));
    ASSERT_TRUE(node->Push(R"([{"msg_id":1003,"body":"c"},{"msg_id":1006,"body":"d","encrypted":false}])",
                           R"("split":[1,30,2,40])"));
    ASSERT_TRUE(log.WaitFor([](const auto& v) { return v.size() >= 6; }));
    auto p = log.Packets();
    const std::pair<int, const char*> expected[] = {{1, ""}, {1006, "a"}, {1005, "bb"}, {7000, ""}, {1003, "c"}, {1006, "d"}};
    ASSERT_EQ(p.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(p[i]->msg_id, expected[i].first) << i;
        EXPECT_EQ(p[i]->GetBody(), expected[i].second) << i;
        if (i) {
            EXPECT_EQ(p[i]->GetResult(), 0);
            EXPECT_EQ(p[i]->remote_addr, Address());
        }
    }
}

struct FramingCase {
    const char* corrupt;
    int parser_result;
};

TEST_F(AsioTcpClientTest, AFramingErrorEndsTheSessionAndNothingAfterItIsDelivered) {
    const FramingCase cases[] = {{"magic", -1}, {"checksum", -2}, {"length_long", -1}, {"length_short", -1}};
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.corrupt);
        EventLog events;
        auto s = std::make_shared<AsioTcpClient>(io, nullptr, events.Sink());
        Connect(s);
        ASSERT_TRUE(node->Push(std::string(R"([{"msg_id":1006,"body":"x","corrupt":")") + c.corrupt +
                               R"("},{"msg_id":1005,"body":"after"}])"));
        ASSERT_TRUE(events.WaitCount(kClosed, 1));
        auto p = events.Packets();
        ASSERT_EQ(p.size(), 4u);
        EXPECT_EQ(p[1]->msg_id, kError);
        EXPECT_EQ(p[1]->GetResult(), 5003);
        EXPECT_EQ(p[1]->GetBody(), morvi::FormatString(morvi::node_texts::kFrameParseFailed, c.parser_result));
        EXPECT_EQ(p[2]->msg_id, kError);
        EXPECT_EQ(p[2]->GetResult(), 5011);
        EXPECT_EQ(p[3]->msg_id, kClosed);
        EXPECT_EQ(p[3]->GetResult(), 0);
        EXPECT_FALSE(s->is_connected());
        EXPECT_TRUE(s->close());  // already closed: nothing to do
    }
}

TEST_F(AsioTcpClientTest, TheNodeEndingTheConnectionClosesTheSession) {
    for (const char* how : {"close", "reset"}) {
        SCOPED_TRACE(how);
        EventLog events;
        auto s = std::make_shared<AsioTcpClient>(io, nullptr, events.Sink());
        Connect(s);
        ASSERT_TRUE(node->Conn(how));
        ASSERT_TRUE(events.WaitCount(kClosed, 1));
        auto errors = events.Of(kError);
        auto closed = events.Of(kClosed);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->GetResult(), 5011);
        EXPECT_NE(closed[0]->GetResult(), 0);
        EXPECT_EQ(closed[0]->GetBody(), errors[0]->GetBody());
        EXPECT_FALSE(s->send(Packet(5, "")));
    }
}

TEST_F(AsioTcpClientTest, CloseEndsTheSendingSideAndClosedFollowsTheNodesClose) {
    EXPECT_TRUE(session->close());  // not connected yet
    EXPECT_TRUE(log.Packets().empty());
    Connect();
    ASSERT_TRUE(node->OnEof("hold"));
    EXPECT_FALSE(session->close());
    // The node sees the end of the stream; the session stays open for reading until the node
    // closes its side.
    ASSERT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
    EXPECT_EQ(log.Of(kClosed).size(), 0u);
    EXPECT_FALSE(session->is_connected());
    ASSERT_TRUE(node->Push(R"([{"msg_id":1006,"body":"still read"}])"));
    ASSERT_TRUE(log.WaitCount(1006, 1));
    ASSERT_TRUE(node->Conn("close"));
    ASSERT_TRUE(log.WaitCount(kClosed, 1));
}

TEST_F(AsioTcpClientTest, AWaitingRequestReturnsAtOnceWhenTheConnectionBreaks) {
    Connect();
    ASSERT_TRUE(node->Rule(1008, R"([{"withhold":true,"then":"reset"}])", "null"));
    const auto start = Clock::now();
    std::shared_ptr<BasePacket> answer;
    EXPECT_FALSE(session->send_request(Packet(1008, "{}"), answer, 20000));
    const long long elapsed = MsSince(start);
    printf("[ measured ] request ended by a reset after %lld ms\n", elapsed);
    EXPECT_LT(elapsed, 10000);
    EXPECT_EQ(answer, nullptr);
}

TEST_F(AsioTcpClientTest, TheWriteQueueIsBoundedAndSerialsFollowItsOrder) {
    Connect();
    ASSERT_TRUE(node->Conn("stop_reading"));
    const std::string big(60000, 'x');
    int accepted = 0;
    // Large frames fill the socket buffers, so the write stalls; then small ones fill the queue.
    for (int i = 0; i < 400 && session->send(Packet(7001, big)); ++i) ++accepted;
    int refused_at = -1;
    size_t queued_at_refusal = 0;
    size_t most_queued_before_accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const size_t queued = AsioTcpClientProbe::QueuedFrames(*session);
        if (!session->send(Packet(7002, "s"))) {
            refused_at = i;
            queued_at_refusal = queued;
            break;
        }
        most_queued_before_accepted = std::max(most_queued_before_accepted, queued);
        ++accepted;
    }
    printf("[ measured ] %d frames accepted before the queue refused one\n", accepted);
    ASSERT_GE(refused_at, 0) << "the queue never refused a frame";
    EXPECT_LE(refused_at, static_cast<int>(AsioTcpClient::kWriteQueueLimit));
    // Exactly 4096 frames, the one being written included: the 4096th is taken, the 4097th not.
    EXPECT_EQ(queued_at_refusal, AsioTcpClient::kWriteQueueLimit);
    EXPECT_EQ(most_queued_before_accepted, AsioTcpClient::kWriteQueueLimit - 1);
    EXPECT_FALSE(session->send(Packet(7002, "s")));
    EXPECT_EQ(AsioTcpClientProbe::QueuedFrames(*session), AsioTcpClient::kWriteQueueLimit);
    ASSERT_TRUE(node->Conn("resume_reading"));
    auto frames = node->Wait("frame", -1, accepted, since, 120000, 0, true);
    ASSERT_EQ(static_cast<int>(frames.size()), accepted);
    for (int i = 0; i < accepted; ++i) {
        ASSERT_EQ(frames[i].serial, i + 1) << "frame " << i << " out of order";
        ASSERT_TRUE(frames[i].checksum_ok);
    }
}

// A session that ends just before a request registers its answer fails the request at once, not
// at its time-out.
TEST_F(AsioTcpClientTest, ASessionEndingJustBeforeARequestRegistersFailsItAtOnce) {
    for (const char* how : {"our close", "the node's reset"}) {
        SCOPED_TRACE(how);
        EventLog events;
        auto s = std::make_shared<AsioTcpClient>(io, nullptr, events.Sink());
        Connect(s);
        ASSERT_TRUE(node->Rule(1004, "[]", R"({"withhold":true})"));
        const bool ours = std::string(how) == "our close";
        AsioTcpClientProbe::BeforeNextRegister(*s, [&] {
            if (ours) {
                EXPECT_FALSE(s->close());
            } else {
                EXPECT_TRUE(node->Conn("reset"));
            }
            EXPECT_TRUE(events.WaitCount(kClosed, 1));
        });
        const auto start = Clock::now();
        std::shared_ptr<BasePacket> answer;
        EXPECT_FALSE(s->send_request(Packet(1004, "{}"), answer, 5000));
        const long long elapsed = MsSince(start);
        printf("[ measured ] %s: the request returned %lld ms after it began\n", how, elapsed);
        EXPECT_LT(elapsed, 2000);
        EXPECT_EQ(answer, nullptr);
    }
}

// A request whose frame cannot go out fails at once, not at its time-out, and nothing of it reaches
// the node. The node keeps a connection whose client ended its sending side, so only the
// session's own refusal can end the wait early.
TEST_F(AsioTcpClientTest, ARequestThatCannotBeSentFailsAtOnce) {
    struct UnsentCase {
        const char* name;
        std::size_t body_size;
        std::function<void(AsioTcpClient&)> arrange;
        bool node_reads;      // the node reads what the session writes (not stalled)
        bool answered_after;  // a later request still gets its answer
    };
    const UnsentCase cases[] = {
        {"too large for a frame", 70000, [](AsioTcpClient&) {}, true, true},
        {"write queue full", 2,
         [this](AsioTcpClient& s) {
             ASSERT_TRUE(node->Conn("stop_reading"));
             // Large frames stall the write in the socket buffers; small ones fill the queue.
             const std::string big(60000, 'x');
             for (int i = 0; i < 400 && s.send(Packet(7001, big)); ++i) {
             }
             while (s.send(Packet(7002, "s"))) {
             }
         },
         false, false},
        {"an earlier write failed", 2,
         [](AsioTcpClient& s) {
             AsioTcpClientProbe::FailNextWrite(s, 10054);
             EXPECT_TRUE(s.send(Packet(5, "")));
         },
         true, false},
    };
    for (const UnsentCase& c : cases) {
        SCOPED_TRACE(c.name);
        since = node->Reset();
        accepted = 0;
        ASSERT_TRUE(node->OnEof("hold"));
        EventLog events;
        auto s = std::make_shared<AsioTcpClient>(io, nullptr, events.Sink());
        Connect(s);
        c.arrange(*s);
        const auto start = Clock::now();
        std::shared_ptr<BasePacket> answer;
        EXPECT_FALSE(s->send_request(Packet(1004, std::string(c.body_size, 'b')), answer, 5000));
        const long long elapsed = MsSince(start);
        printf("[ measured ] %s: the request failed after %lld ms\n", c.name, elapsed);
        EXPECT_LT(elapsed, 1000);
        EXPECT_EQ(answer, nullptr);
        if (c.answered_after) {
            EXPECT_TRUE(s->send_request(Packet(1004, "{}"), answer, 5000));
        }
        s->close();
        if (c.node_reads) {
            // The end of the stream comes after everything that was written.
            ASSERT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
            int requests = 0;
            for (const NodeRecord& r : node->Records(since)) {
                EXPECT_NE(r.kind, "bad_frame") << r.reason;
                requests += r.kind == "frame" && r.msg_id == 1004;
            }
            EXPECT_EQ(requests, c.answered_after ? 1 : 0);
        }
    }
}

// Serials wrap from 65535 to 0; requests waiting at the same time on both sides of the wrap each
// get their own answer, whatever the order the answers come in.
TEST_F(AsioTcpClientTest, SerialsAcrossTheWrapMatchTheirAnswers) {
    Connect();
    AsioTcpClientProbe::SetNextSerial(*session, 65535);
    // The answers come in the reverse order of the requests.
    ASSERT_TRUE(node->Rule(1004,
                           R"([{"body":"{\"n\":\"first\"}","delay_ms":1200},)"
                           R"({"body":"{\"n\":\"second\"}","delay_ms":600},)"
                           R"({"body":"{\"n\":\"third\"}"}])",
                           "null"));
    struct Waiting {
        std::shared_ptr<BasePacket> request;
        std::shared_ptr<BasePacket> answer;
        std::future<bool> result;
    };
    Waiting waiting[3];
    for (int i = 0; i < 3; ++i) {
        Waiting& w = waiting[i];
        w.request = Packet(1004, "{}");
        w.result = std::async(std::launch::async, [&] { return session->send_request(w.request, w.answer, 5000); });
        // One after the other, so the serials follow the order.
        ASSERT_EQ(node->Wait("frame", 1004, i + 1, since, 5000).size(), static_cast<size_t>(i + 1));
    }
    const char* bodies[] = {R"({"n":"first"})", R"({"n":"second"})", R"({"n":"third"})"};
    const std::uint16_t serials[] = {65535, 0, 1};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(waiting[i].result.get());
        EXPECT_EQ(waiting[i].request->serial, serials[i]);
        ASSERT_NE(waiting[i].answer, nullptr);
        EXPECT_EQ(waiting[i].answer->serial, serials[i]);
        EXPECT_EQ(waiting[i].answer->GetBody(), bodies[i]);
    }
    auto frames = node->Wait("frame", 1004, 3, since, 5000);
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames[i].serial, serials[i]);
    // Nothing went to the sink unclaimed, and a plain send goes on with 2.
    for (const auto& p : log.Packets()) EXPECT_NE(p->GetResult(), 5000);
    auto beat = Packet(5, "");
    EXPECT_TRUE(session->send(beat));
    EXPECT_EQ(beat->serial, 2);
}

// ERROR_RETRY (1237) and every other error of a read or a write end the session: Error 5011 for
// a read, 5010 for a write, then Closed; nothing goes out afterwards.
TEST_F(AsioTcpClientTest, AReadOrWriteErrorEndsTheSession) {
    struct FaultCase {
        const char* name;
        bool write;
        int error;
        std::int32_t first_error;
    };
    const FaultCase cases[] = {
        {"read ends with 1237", false, 1237, 5011},
        {"write ends with 1237", true, 1237, 5010},
        {"write fails with 10054", true, 10054, 5010},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog events;
        auto s = std::make_shared<AsioTcpClient>(io, nullptr, events.Sink());
        Connect(s);
        if (c.write) {
            AsioTcpClientProbe::FailNextWrite(*s, c.error);
            EXPECT_TRUE(s->send(Packet(5, "")));
        } else {
            AsioTcpClientProbe::FailNextRead(*s, c.error);
            ASSERT_TRUE(node->Push(R"([{"msg_id":1006,"body":"x"}])"));
        }
        ASSERT_TRUE(events.WaitCount(kClosed, 1));
        auto errors = events.Of(kError);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0]->GetResult(), c.first_error);
        if (!c.write) {
            EXPECT_EQ(events.Of(kClosed)[0]->GetResult(), c.error);
            EXPECT_EQ(events.Of(1006).size(), 0u);
        }
        EXPECT_FALSE(s->is_connected());
        EXPECT_FALSE(s->send(Packet(5, "")));
    }
}

}  // namespace
