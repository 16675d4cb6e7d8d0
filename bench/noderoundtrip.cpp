// Request-to-answer round trips of the node session against the stand-in node, beside a bare asio
// echo of frames of the same size over the same loopback to the same stand-in (which then writes
// each frame back as it came). In both the node does the same work per frame: it reads the frame
// and writes one of the same size (for the session a canned answer, sealed, with the request's
// serial); the session's side adds what the product does: sealing, framing, the answer's match
// by serial and its deciphering.
#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "acc/talvik/asiotcpclient.h"
#include "mvnet/netlayer/basepacket.h"
#include "src/acc/talvik/node_standin.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvi::AsioTcpClient;

double Us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::shared_ptr<BasePacket> Request(size_t body) {
    auto p = std::make_shared<BasePacket>(1004);
    p->SetBody(std::string(body, 'b'));
    return p;
}

// The frame the session would send for a body of that size: sealed body = 16 + 16 * (n / 16 + 1).
std::vector<std::uint8_t> EchoFrame(size_t body) {
    const size_t length = 18 + 16 + 16 * (body / 16 + 1) + 4;
    std::vector<std::uint8_t> f(length, 0x61);
    // A header the node can cut the stream by: magic, length, no ext part.
    f[0] = 0xAB;
    f[1] = 0x53;
    f[10] = static_cast<std::uint8_t>(length >> 8);
    f[11] = static_cast<std::uint8_t>(length);
    f[16] = 0;
    f[17] = 0;
    return f;
}

std::vector<double> Ours(AsioTcpClient& session, size_t body, int requesters, int per) {
    std::vector<double> all;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int r = 0; r < requesters; ++r) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            for (int i = 0; i < per; ++i) {
                std::shared_ptr<BasePacket> answer;
                const auto a = Clock::now();
                if (session.send_request(Request(body), answer, 10000)) mine.push_back(Us(a, Clock::now()));
            }
            std::lock_guard<std::mutex> hold(lock);
            all.insert(all.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) t.join();
    return all;
}

// requesters frames in flight on one connection: written together, each timed to its echo.
std::vector<double> Peer(asio::ip::tcp::socket& socket, size_t body, int requesters, int per) {
    const std::vector<std::uint8_t> frame = EchoFrame(body);
    std::vector<std::uint8_t> burst;
    for (int r = 0; r < requesters; ++r) burst.insert(burst.end(), frame.begin(), frame.end());
    std::vector<std::uint8_t> in(frame.size());
    std::vector<double> all;
    for (int i = 0; i < per; ++i) {
        const auto a = Clock::now();
        asio::write(socket, asio::buffer(burst));
        for (int r = 0; r < requesters; ++r) {
            asio::read(socket, asio::buffer(in));
            all.push_back(Us(a, Clock::now()));
        }
    }
    return all;
}

}  // namespace

int main() {
    NodeStandin* node = NodeStandin::Get();
    if (!node) {
        printf("noderoundtrip: %s\n", NodeStandin::StartError().c_str());
        return 1;
    }
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    auto session = std::make_shared<AsioTcpClient>(io, std::make_shared<BaseDispatcher>(nullptr),
                                                   [](std::shared_ptr<BasePacket>) {});
    const std::string address = "tcp:127.0.0.1:" + std::to_string(node->ListenPort());
    asio::ip::tcp::socket echo(io);
    asio::error_code ec;
    if (!session->connect(address, true, 5000) ||
        (echo.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), node->ListenPort()), ec), ec)) {
        printf("noderoundtrip: cannot connect to the stand-in node\n");
        return 1;
    }
    echo.set_option(asio::ip::tcp::no_delay(true));

    for (size_t body : {size_t{200}, size_t{4096}}) {
        for (int requesters : {1, 16}) {
            const int per = requesters == 1 ? 200 : 25;
            std::vector<double> ours, peer;
            // Turns, so a busy moment of the machine hits both alike.
            for (int round = 0; round < 4; ++round) {
                node->Ok(R"({"op":"bench","mode":"answer"})");
                auto o = Ours(*session, body, requesters, per);
                ours.insert(ours.end(), o.begin(), o.end());
                node->Ok(R"({"op":"bench","mode":"echo"})");
                auto p = Peer(echo, body, requesters, per);
                peer.insert(peer.end(), p.begin(), p.end());
            }
            for (double q : {0.5, 0.99}) {
                const double a = Percentile(ours, q), b = Percentile(peer, q);
                const char* at = q == 0.5 ? "median" : "p99";
                if (a > 0 && b > 0) {
                    printf("bench noderoundtrip %zuB x%d %s: ours %.0f us, asio echo %.0f us, ratio %.2f\n",
                           body, requesters, at, a, b, a / b);
                } else {
                    // No answered round trip on one side: nothing to set against the other.
                    printf("bench noderoundtrip %zuB x%d %s: ours %.0f us, asio echo %.0f us, no ratio\n",
                           body, requesters, at, a, b);
                }
            }
        }
    }
    node->Ok(R"({"op":"bench","mode":"off"})");
    for (int size : {200, 4096}) {
        rapidjson::Document reply;
        if (node->Command(R"({"op":"codec_rate","seconds":1.0,"size":)" + std::to_string(size) + "}", reply) &&
            reply.HasMember("rate")) {
            printf("reference: the stand-in's own codec (Python) packs and unpacks %.0f frames/s at %d B\n",
                   reply["rate"].GetDouble(), size);
        }
    }
    session->close();
    echo.close();
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    return 0;
}
