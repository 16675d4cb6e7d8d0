// The JSON wrapper against plain rapidjson on the engine's two typical documents: a start
// parameter of about 1 KiB and a game-list answer of about 100 KiB. Per document: parse into a
// fresh document, read every value into a std::string or int (as the engine stores them), and
// serialise into a std::string. Both sides do the same work in the same process; the peer uses
// rapidjson's defaults (recursive parser, Accept into a Writer over a StringBuffer).
//
// usage: jsonbench [milliseconds per measurement, default 300]
#include "json/jsonwrapper.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include "bench/benchtiming.h"

namespace {

using Ours = morvi::jsdetail::BaseJsVal<rapidjson::UTF8<char>, 1>;
using OursAscii = morvi::jsdetail::BaseJsVal<rapidjson::ASCII<char>, 0>;

const char* const kStartKeys[] = {"login_token", "user_id",   "proc_idx", "node_svr",  "node_area",
                                  "timestamp",   "api_secret", "node_id", "shunt_svr", "is_flow",
                                  "is_push",     "acc_mode",  "acc_domain", "product_id"};
const char* const kProcessKeys[] = {"process_name", "sign_md5",  "file_md5",       "allow_tcp",
                                    "allow_udp",    "allow_flow", "allow_dnshijack", "allow_dnsbynode"};

std::string Hex(unsigned seed, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s.push_back("0123456789abcdef"[(seed * 2654435761u + i * 40503u) >> 7 & 15]);
    return s;
}

std::string StartParam() {
    Ours doc;
    doc.AddString("login_token", Hex(1, 512));
    doc.AddString("user_id", "123456789");
    doc.AddString("proc_idx", "10086");
    doc.AddString("node_svr", "10.12.34.56:7000");
    doc.AddString("node_area", "\xBB\xAA\xB6\xAB\xB5\xE7\xD0\xC5");  // code page 936 text
    doc.AddString("timestamp", "1765881234");
    doc.AddString("api_secret", Hex(2, 64));
    doc.AddString("node_id", "30017");
    doc.AddString("shunt_svr", "10.12.34.57:7001");
    doc.AddString("is_flow", "1");
    doc.AddString("is_push", "1");
    doc.AddString("acc_mode", "1");
    doc["is_proc_norun"].GetValue()->SetBool(true);
    doc.AddString("acc_domain", "https://api.example.com/quilora/v2");
    doc.AddString("product_id", "quilora-speed-desktop-" + Hex(3, 120));
    return doc.ToString();
}

std::string GameList() {
    OursAscii doc;
    doc["code"].SetInt(0);
    auto data = doc["data"];
    data["name"].SetString("\xD3\xCE\xCF\xB7 \xBC\xD3\xCB\xD9");
    auto process = data["process"];
    for (std::uint32_t i = 0; i < 226; ++i) {
        auto p = process[i];
        p.AddString("process_name", "game_client_" + std::to_string(i) + ".exe");
        p.AddString("sign_md5", Hex(i, 32));
        p.AddString("file_md5", Hex(i + 1000, 32));
        for (int k = 3; k < 8; ++k) p.AddString(kProcessKeys[k], (i + k) % 3 ? "1" : "0");
        auto domains = p["speed_domain"];
        for (std::uint32_t j = 0; j < 6; ++j) domains[j].SetString("cdn" + std::to_string(j) + ".region-" + std::to_string(i) + ".game.example.com");
    }
    return doc.ToString();
}

volatile std::size_t g_sink;

void Report(const char* doc, const char* op, const bench::Figures& f) {
    std::printf("bench json_%s_%s: ours %.3f us/doc, rapidjson %.3f us/doc, ratio %.3f\n", doc, op, f.ours, f.peer,
                f.ours / f.peer);
    std::fflush(stdout);
}

std::string PeerString(const rapidjson::Value& v) { return v.IsString() ? std::string(v.GetString()) : std::string(); }

// The start parameter as RunData reads it: every key by name.
void ReadStartOurs(Ours& doc) {
    std::size_t n = 0;
    for (const char* key : kStartKeys) n += doc[key].GetString().size();
    n += doc["is_proc_norun"].GetValue()->IsTrue();
    g_sink = n;
}

void ReadStartPeer(rapidjson::Document& doc) {
    std::size_t n = 0;
    for (const char* key : kStartKeys) n += PeerString(doc[key]).size();
    n += doc["is_proc_norun"].IsTrue();
    g_sink = n;
}

// The game list as the web API client reads it: code, name, then every field of every process.
template <typename Doc>
void ReadGamesOurs(Doc& doc) {
    std::size_t n = static_cast<std::size_t>(doc["code"].GetInt());
    auto data = doc["data"];
    n += data["name"].GetString().size();
    auto process = data["process"];
    const std::uint32_t count = process.GetValue()->Size();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto p = process[i];
        for (const char* key : kProcessKeys) n += p[key].GetString().size();
        auto domains = p["speed_domain"];
        const std::uint32_t domainCount = domains.GetValue()->Size();
        for (std::uint32_t j = 0; j < domainCount; ++j) n += domains[j].GetString().size();
    }
    g_sink = n;
}

void ReadGamesPeer(rapidjson::Document& doc) {
    std::size_t n = static_cast<std::size_t>(doc["code"].IsInt() ? doc["code"].GetInt() : 0);
    rapidjson::Value& data = doc["data"];
    n += PeerString(data["name"]).size();
    rapidjson::Value& process = data["process"];
    for (rapidjson::SizeType i = 0; i < process.Size(); ++i) {
        rapidjson::Value& p = process[i];
        for (const char* key : kProcessKeys) n += PeerString(p[key]).size();
        rapidjson::Value& domains = p["speed_domain"];
        for (rapidjson::SizeType j = 0; j < domains.Size(); ++j) n += PeerString(domains[j]).size();
    }
    g_sink = n;
}

std::string PeerWrite(const rapidjson::Document& doc) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

template <typename OurDoc, typename OurRead, typename PeerRead>
void RunDocument(const char* name, const std::string& text, int ms, OurRead ourRead, PeerRead peerRead) {
    Report(name, "parse", bench::Measure(
        ms,
        [&] {
            OurDoc doc;
            g_sink = doc.Parse(text);
        },
        [&] {
            rapidjson::Document doc;
            g_sink = doc.Parse(text.c_str()).HasParseError();
        }));

    OurDoc ours;
    rapidjson::Document peer;
    if (!ours.Parse(text) || peer.Parse(text.c_str()).HasParseError()) {
        std::fprintf(stderr, "%s does not parse\n", name);
        std::exit(1);
    }
    Report(name, "read", bench::Measure(ms, [&] { ourRead(ours); }, [&] { peerRead(peer); }));

    if (ours.ToString() != text || PeerWrite(peer) != text) {
        std::fprintf(stderr, "%s does not serialise back to itself\n", name);
        std::exit(1);
    }
    Report(name, "serialise",
           bench::Measure(ms, [&] { g_sink = ours.ToString().size(); }, [&] { g_sink = PeerWrite(peer).size(); }));
}

}  // namespace

int main(int argc, char** argv) {
    const int ms = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const std::string start = StartParam();
    const std::string games = GameList();
    std::printf("start parameter %zu bytes, game list %zu bytes\n", start.size(), games.size());
    RunDocument<Ours>("start_param", start, ms, ReadStartOurs, ReadStartPeer);
    RunDocument<OursAscii>("game_list", games, ms, ReadGamesOurs<OursAscii>, ReadGamesPeer);
    return 0;
}
