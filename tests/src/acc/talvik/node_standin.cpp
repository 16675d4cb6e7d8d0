#include "src/acc/talvik/node_standin.h"

#include <memory>
#include <mutex>

#include "build_settings.h"
#include "tests/childprocess.h"
#include "testhex.h"

namespace {

std::string g_start_error;

NodeRecord ToRecord(const rapidjson::Value& r) {
    NodeRecord rec;
    auto str = [&](const char* k) { return r.HasMember(k) && r[k].IsString() ? std::string(r[k].GetString()) : ""; };
    auto num = [&](const char* k, int d) { return r.HasMember(k) && r[k].IsInt() ? r[k].GetInt() : d; };
    rec.kind = str("kind");
    rec.index = num("i", 0);
    rec.t = r.HasMember("t") && r["t"].IsNumber() ? r["t"].GetDouble() : 0;
    rec.conn = num("conn", 0);
    rec.msg_id = num("msg_id", -1);
    rec.answer_flag = num("answer_flag", 0);
    rec.encrypted = num("encrypted", 0);
    rec.serial = num("serial", 0);
    rec.version = num("version", 0);
    rec.length = num("length", 0);
    rec.user_id = r.HasMember("user_id") && r["user_id"].IsUint() ? r["user_id"].GetUint() : 0;
    rec.ext_len = num("ext_len", 0);
    rec.body = testhex::FromHex(str("body_hex"));
    rec.plain = testhex::FromHex(str("plain_hex"));
    rec.decrypt_ok = r.HasMember("decrypt_ok") && r["decrypt_ok"].IsBool() && r["decrypt_ok"].GetBool();
    rec.checksum_ok = r.HasMember("checksum_ok") && r["checksum_ok"].IsBool() && r["checksum_ok"].GetBool();
    rec.reason = str("reason");
    return rec;
}

}  // namespace

const std::string& NodeStandin::StartError() { return g_start_error; }

NodeStandin* NodeStandin::Get() {
    // Never destroyed: nothing of the server's shutdown runs while the test program exits; the
    // server ends by itself when its control connection closes with the program.
    static NodeStandin* node = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<NodeStandin> s(new NodeStandin);
        std::string error;
        if (s->Start(error))
            node = s.release();
        else
            g_start_error = error;
    });
    return node;
}

bool NodeStandin::Start(std::string& error) {
    qstest::StandinServerOptions options;
    options.script = qstest::TestProgramDir() + L"\\node_standin.py";
    options.arguments = L"--key " + qstest::Wide(morvi::settings::kNodeBodyKey);
    options.name = "stand-in node";
    options.ready_ms = 30000;
    if (!m_server.Start(options, error)) return false;
    m_node_port = static_cast<unsigned short>(m_server.ReadyInt("node"));
    return true;
}

NodeStandin::~NodeStandin() = default;

bool NodeStandin::Command(const std::string& json, rapidjson::Document& reply, unsigned timeout_ms) {
    std::string line;
    if (!m_server.Command(json, &line, timeout_ms)) return false;
    reply.Parse(line.c_str());
    return !reply.HasParseError() && reply.IsObject();
}

bool NodeStandin::Ok(const std::string& json) {
    rapidjson::Document reply;
    return Command(json, reply) && reply.HasMember("ok") && reply["ok"].IsTrue();
}

int NodeStandin::Reset() {
    rapidjson::Document reply;
    if (!Command("{\"op\":\"reset\"}", reply) || !reply.HasMember("next")) return -1;
    return reply["next"].GetInt();
}

bool NodeStandin::Rule(int msg_id, const std::string& actions, const std::string& default_action) {
    std::string cmd = "{\"op\":\"rule\",\"msg_id\":" + std::to_string(msg_id) + ",\"actions\":" + actions;
    if (!default_action.empty()) cmd += ",\"default\":" + default_action;
    return Ok(cmd + "}");
}

bool NodeStandin::Push(const std::string& frames, const std::string& extra) {
    return Ok("{\"op\":\"push\",\"frames\":" + frames + (extra.empty() ? "" : "," + extra) + "}");
}

bool NodeStandin::Conn(const std::string& action, int conn) {
    return Ok("{\"op\":\"conn\",\"action\":\"" + action + "\"" + (conn > 0 ? ",\"conn\":" + std::to_string(conn) : "") + "}");
}

bool NodeStandin::Listen(const std::string& mode) { return Ok("{\"op\":\"listen\",\"mode\":\"" + mode + "\"}"); }

bool NodeStandin::OnEof(const std::string& mode) { return Ok("{\"op\":\"on_eof\",\"mode\":\"" + mode + "\"}"); }

std::vector<NodeRecord> NodeStandin::Wait(const std::string& kind, int msg_id, int count, int since,
                                          unsigned timeout_ms, int tail, bool brief) {
    std::vector<NodeRecord> out;
    std::string cmd = "{\"op\":\"wait\",\"kind\":\"" + kind + "\",\"count\":" + std::to_string(count) +
                      ",\"since\":" + std::to_string(since) + ",\"timeout_ms\":" + std::to_string(timeout_ms);
    if (msg_id >= 0) cmd += ",\"msg_id\":" + std::to_string(msg_id);
    if (tail > 0) cmd += ",\"tail\":" + std::to_string(tail);
    if (brief) cmd += ",\"brief\":true";
    rapidjson::Document reply;
    if (!Command(cmd + "}", reply, timeout_ms + 15000) || !reply.HasMember("records")) return out;
    for (const auto& r : reply["records"].GetArray()) out.push_back(ToRecord(r));
    return out;
}

std::vector<NodeRecord> NodeStandin::Records(int since) {
    std::vector<NodeRecord> out;
    rapidjson::Document reply;
    if (!Command("{\"op\":\"records\",\"since\":" + std::to_string(since) + "}", reply) || !reply.HasMember("records"))
        return out;
    for (const auto& r : reply["records"].GetArray()) out.push_back(ToRecord(r));
    return out;
}
