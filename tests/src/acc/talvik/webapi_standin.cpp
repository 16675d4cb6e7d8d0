#include "src/acc/talvik/webapi_standin.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <rapidjson/document.h>

#include <memory>
#include <mutex>

#include "testhex.h"

namespace {

using qstest::JsonQuoteUtf8;

std::string g_start_error;

}  // namespace

std::vector<std::string> WebApiRecord::Values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (h.first == name) out.push_back(h.second);
    return out;
}

const std::string& WebApiStandin::StartError() { return g_start_error; }

WebApiStandin* WebApiStandin::Plain() { return Shared(false); }

WebApiStandin* WebApiStandin::Tls() { return Shared(true); }

WebApiStandin* WebApiStandin::Shared(bool tls) {
    // Never destroyed: nothing of the server's shutdown runs while the test program exits; the
    // server ends by itself when its control connection closes with the program.
    static WebApiStandin* servers[2] = {nullptr, nullptr};
    static std::once_flag once[2];
    std::call_once(once[tls], [tls] {
        std::unique_ptr<WebApiStandin> s(new WebApiStandin);
        if (s->Start(tls, g_start_error)) servers[tls] = s.release();
    });
    return servers[tls];
}

std::string WebApiStandin::HttpBase() const {
    return "http://127.0.0.1:" + std::to_string(m_http) + "/api/web/index.php";
}

std::string WebApiStandin::HttpsBase() const {
    return "https://localhost:" + std::to_string(m_https) + "/api/web/index.php";
}

bool WebApiStandin::Start(bool tls, std::string& error) {
    qstest::StandinServerOptions options;
    if (!qstest::WebStandinOptions(L"webapi_standin.py", L"webapi_certs_", tls, options, error)) return false;
    options.name = "web API stand-in";
    if (!m_server.Start(options, error)) return false;
    m_http = static_cast<unsigned short>(m_server.ReadyInt("http"));
    if (tls) m_https = static_cast<unsigned short>(m_server.ReadyInt("https"));
    return true;
}

WebApiStandin::~WebApiStandin() = default;

bool WebApiStandin::Command(const std::string& json, std::string& reply) {
    return m_server.Command(json, &reply, 10000);
}

bool WebApiStandin::Script(const std::string& route, const std::vector<WebApiAnswer>& answers) {
    std::string json = "{\"op\":\"script\",\"route\":" + JsonQuoteUtf8(route) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i) {
        const WebApiAnswer& a = answers[i];
        if (i) json += ",";
        json += "{\"status\":" + std::to_string(a.status) + ",\"body\":\"" + testhex::ToHex(a.body) +
                "\",\"content_type\":" + JsonQuoteUtf8(a.content_type);
        if (a.cut >= 0) json += ",\"cut\":" + std::to_string(a.cut);
        if (a.stall) json += ",\"stall\":true";
        if (a.hold) json += ",\"hold\":true";
        if (a.pad_to >= 0) json += ",\"pad_to\":" + std::to_string(a.pad_to);
        json += "}";
    }
    json += "]}";
    std::string reply;
    return Command(json, reply) && reply.find("true") != std::string::npos;
}

bool WebApiStandin::Release(const std::string& route) {
    std::string reply;
    return Command("{\"op\":\"release\",\"route\":" + JsonQuoteUtf8(route) + "}", reply) &&
           reply.find("true") != std::string::npos;
}

std::vector<WebApiRecord> WebApiStandin::Records(const std::string& route) {
    std::vector<WebApiRecord> out;
    std::string reply;
    if (!Command("{\"op\":\"records\",\"route\":" + JsonQuoteUtf8(route) + "}", reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("records")) return out;
    for (const auto& r : doc["records"].GetArray()) {
        WebApiRecord rec;
        rec.method = r["method"].GetString();
        rec.target = testhex::FromHex(r["target"].GetString());
        for (const auto& h : r["headers"].GetArray())
            rec.headers.emplace_back(testhex::FromHex(h[0].GetString()), testhex::FromHex(h[1].GetString()));
        rec.body = testhex::FromHex(r["body"].GetString());
        rec.tls = r["tls"].GetBool();
        out.push_back(std::move(rec));
    }
    return out;
}

bool WebApiStandin::WaitRecords(const std::string& route, size_t n, unsigned timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (Records(route).size() >= n) return true;
        if (GetTickCount64() >= deadline) return false;
        // Polls the server's record over the control connection, each answer a round trip.
        Sleep(20);
    }
}
