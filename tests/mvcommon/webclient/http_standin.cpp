#include "mvcommon/webclient/http_standin.h"

#include <rapidjson/document.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "testhex.h"

namespace {

using qstest::JsonQuoteUtf8;
using testhex::FromHex;
using testhex::ToHex;

std::string g_start_error;

}  // namespace

std::vector<std::string> StandinRecord::Values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (h.first == name) out.push_back(h.second);
    return out;
}

bool StandinRecord::Has(const std::string& name) const {
    for (const auto& h : headers)
        if (_stricmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

const std::string& HttpStandin::StartError() { return g_start_error; }

HttpStandin* HttpStandin::Plain() { return Shared(false); }

HttpStandin* HttpStandin::Tls() { return Shared(true); }

HttpStandin* HttpStandin::Shared(bool tls) {
    static std::unique_ptr<HttpStandin> servers[2];
    static std::once_flag once[2];
    std::call_once(once[tls], [tls] {
        std::unique_ptr<HttpStandin> s(new HttpStandin);
        std::string error;
        if (s->Start(tls, error))
            servers[tls] = std::move(s);
        else
            g_start_error = error;
    });
    return servers[tls].get();
}

bool HttpStandin::Start(bool tls, std::string& error) {
    qstest::StandinServerOptions options;
    if (!qstest::WebStandinOptions(L"http_standin.py", L"webclient_certs_", tls, options, error)) return false;
    options.name = "stand-in server";
    if (!m_server.Start(options, error)) return false;
    m_http = static_cast<unsigned short>(m_server.ReadyInt("http"));
    if (tls) {
        m_https = static_cast<unsigned short>(m_server.ReadyInt("https"));
        m_https_self = static_cast<unsigned short>(m_server.ReadyInt("https_self"));
    }
    return true;
}

HttpStandin::~HttpStandin() = default;

bool HttpStandin::Command(const std::string& json, std::string& reply) {
    return m_server.Command(json, &reply, 10000);
}

bool HttpStandin::Script(const std::string& path, const std::string& raw) {
    std::string reply;
    return Command("{\"op\":\"script\",\"path\":" + JsonQuoteUtf8(path) + ",\"raw\":\"" + ToHex(raw) +
                       "\",\"after\":\"close\"}",
                   reply) &&
           reply.find("true") != std::string::npos;
}

bool HttpStandin::Script(const std::string& path, const StandinScript& script) {
    std::string reply;
    return Command("{\"op\":\"script\",\"path\":" + JsonQuoteUtf8(path) + ",\"raw\":\"" + ToHex(script.raw) +
                       "\",\"fill\":" + std::to_string(script.fill) + ",\"trickle\":\"" + ToHex(script.trickle) +
                       "\",\"interval_ms\":" + std::to_string(script.interval_ms) +
                       ",\"hold\":" + (script.hold ? "true" : "false") + ",\"after\":\"close\"}",
                   reply) &&
           reply.find("true") != std::string::npos;
}

bool HttpStandin::ScriptStall(const std::string& path) {
    std::string reply;
    return Command("{\"op\":\"script\",\"path\":" + JsonQuoteUtf8(path) + ",\"after\":\"stall\"}", reply) &&
           reply.find("true") != std::string::npos;
}

std::vector<StandinRecord> HttpStandin::Records(const std::string& path) {
    std::vector<StandinRecord> out;
    std::string reply;
    if (!Command("{\"op\":\"records\",\"path\":" + JsonQuoteUtf8(path) + "}", reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("records")) return out;
    for (const auto& r : doc["records"].GetArray()) {
        StandinRecord rec;
        rec.request_line = FromHex(r["request_line"].GetString());
        for (const auto& h : r["headers"].GetArray())
            rec.headers.emplace_back(FromHex(h[0].GetString()), FromHex(h[1].GetString()));
        rec.body = FromHex(r["body"].GetString());
        rec.tls = r["tls"].GetBool();
        out.push_back(std::move(rec));
    }
    return out;
}
