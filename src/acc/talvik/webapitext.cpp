#include "acc/talvik/webapitext.h"

#include <cstring>
#include <utility>
#include <vector>

#include "text/braceformat.h"

namespace morvi {

const char kLspTokenMask[] = "***";

namespace {

using AsciiValue = JsAsciiInterface::ValueType;
using Utf8Value = JsUtf8Interface::ValueType;

// A text value up to its first NUL, as the wrapper reads one; "" when the value is no text.
std::string TextOf(const AsciiValue& v, const TextConvert& convert) {
    if (!v.IsString()) return std::string();
    std::string text(v.GetString());
    return convert ? convert(text) : text;
}

std::string MemberText(const AsciiValue& object, const char* key, const TextConvert& convert) {
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? std::string() : TextOf(it->value, convert);
}

std::int32_t CodeOf(const AsciiValue& root) {
    if (!root.IsObject()) return 0;
    auto it = root.FindMember("code");
    return it != root.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

ProcRule RuleOf(const AsciiValue& element, const TextConvert& convert) {
    ProcRule rule;
    if (!element.IsObject()) return rule;
    rule.process_name = MemberText(element, "process_name", convert);
    rule.sign_md5 = MemberText(element, "sign_md5", convert);
    rule.file_md5 = MemberText(element, "file_md5", convert);
    rule.allow_tcp = MemberText(element, "allow_tcp", convert);
    rule.allow_udp = MemberText(element, "allow_udp", convert);
    rule.allow_flow = MemberText(element, "allow_flow", convert);
    rule.allow_dnshijack = MemberText(element, "allow_dnshijack", convert);
    rule.allow_dnsbynode = MemberText(element, "allow_dnsbynode", convert);
    auto domains = element.FindMember("speed_domain");
    if (domains != element.MemberEnd() && domains->value.IsArray())
        for (const auto& d : domains->value.GetArray()) rule.speed_domain.push_back(TextOf(d, convert));
    return rule;
}

// Copies src into dst without recursion: the walk's open containers live in a vector.
void DeepCopy(const Utf8Value& src, Utf8Value& dst, JsUtf8Interface::AllocatorType& alloc) {
    struct Pending {
        const Utf8Value* from;
        Utf8Value* to;
    };
    std::vector<Pending> todo{{&src, &dst}};
    while (!todo.empty()) {
        Pending p = todo.back();
        todo.pop_back();
        const Utf8Value& from = *p.from;
        Utf8Value& to = *p.to;
        if (from.IsObject()) {
            to.SetObject();
            for (auto m = from.MemberBegin(); m != from.MemberEnd(); ++m) {
                Utf8Value key(m->name.GetString(), m->name.GetStringLength(), alloc);
                to.AddMember(key, Utf8Value(), alloc);
            }
            // Members are in place now; their storage does not move again.
            auto t = to.MemberBegin();
            for (auto m = from.MemberBegin(); m != from.MemberEnd(); ++m, ++t) todo.push_back({&m->value, &t->value});
        } else if (from.IsArray()) {
            to.SetArray();
            to.Reserve(from.Size(), alloc);
            for (rapidjson::SizeType i = 0; i < from.Size(); ++i) to.PushBack(Utf8Value(), alloc);
            for (rapidjson::SizeType i = 0; i < from.Size(); ++i) todo.push_back({&from[i], &to[i]});
        } else if (from.IsString()) {
            to.SetString(from.GetString(), from.GetStringLength(), alloc);
        } else {
            // Numbers, booleans and null hold no allocation.
            to.CopyFrom(from, alloc);
        }
    }
}

}  // namespace

bool ParseGameList(const std::string& body, const TextConvert& convert, GameListAnswer& out) {
    JsAsciiVal doc;
    if (!doc.Parse(body)) return false;
    const AsciiValue& root = *doc.GetValue();
    out = GameListAnswer();
    out.code = CodeOf(root);
    if (out.code != 0 || !root.IsObject()) return true;
    auto data = root.FindMember("data");
    if (data == root.MemberEnd() || !data->value.IsObject() || data->value.MemberCount() == 0) return true;
    out.has_data = true;
    out.name = MemberText(data->value, "name", convert);
    auto process = data->value.FindMember("process");
    if (process != data->value.MemberEnd() && process->value.IsArray())
        for (const auto& element : process->value.GetArray()) out.processes.push_back(RuleOf(element, convert));
    return true;
}

bool ParseAnswerCode(const std::string& body, std::int32_t& code) {
    JsAsciiVal doc;
    if (!doc.Parse(body)) return false;
    code = CodeOf(*doc.GetValue());
    return true;
}

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

std::string GameListUrl(const std::string& base, const std::string& game_id) {
    return FormatString("{0}/client/game-list?game_id={1}", base, PercentEncode(game_id));
}

void JsonArrayAppendCopy(JsUtf8Interface target, JsUtf8Interface source) {
    Utf8Value* array = target.GetValue();
    auto& alloc = *target.GetAllocator();
    if (!array->IsArray()) array->SetArray();
    Utf8Value copy;
    DeepCopy(*source.GetValue(), copy, alloc);
    array->PushBack(copy, alloc);
}

std::string BuildSpeedLogReportBody(const std::set<std::string>& texts) {
    JsUtf8Val body;
    for (const std::string& text : texts) {
        JsUtf8Val entry;
        if (!entry.Parse(text)) continue;
        JsonArrayAppendCopy(body["speed_addr"], entry);
    }
    return body.ToString();
}

int JsonNestingDepth(const std::string& text, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) return limit + 1;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return deepest;
}

SpeedLogEntryResult BuildSpeedLogEntry(const std::string& request, const std::string& game_id,
                                       const std::string& game_name_utf8, std::string& entry) {
    // The text ends at its first NUL for the parser; bound what it will read.
    std::string text(request.c_str());
    if (text.size() > kSpeedLogEntryMaxBytes) return SpeedLogEntryResult::kTooLarge;
    if (JsonNestingDepth(text, kSpeedLogEntryMaxDepth) > kSpeedLogEntryMaxDepth) return SpeedLogEntryResult::kTooDeep;
    JsUtf8Val doc;
    if (!doc.Parse(text)) return SpeedLogEntryResult::kNotJson;
    doc["game_id"].SetString(game_id);
    doc["game_name"].SetString(game_name_utf8);
    entry = doc.ToString();
    return SpeedLogEntryResult::kStored;
}

std::string BuildLspParamText(const LspParamInput& in) {
    JsAsciiVal doc;
    doc.AddString("token", in.token);
    doc.AddString("user", std::to_string(in.user));
    doc.AddString("product", in.product);
    doc.AddString("node_address", in.node_address);
    doc.AddString("virtual_ip", in.virtual_ip);
    doc.AddString("shunt_address", in.shunt_address);
    doc.AddInt("is_debug", in.debug ? 1 : 0);
    for (std::uint32_t i = 0; i < in.processes.size(); ++i) {
        const ProcRule& p = in.processes[i];
        JsAsciiInterface element = doc["processes"][i];
        element.AddString("name", p.process_name);
        element.AddString("signature", p.sign_md5);
        element.AddString("file", p.file_md5);
        element.AddString("allow_udp", p.allow_udp);
        element.AddString("allow_tcp", p.allow_tcp);
        element.AddString("allow_shunt", p.allow_flow);
        element.AddString("allow_dnshijack", p.allow_dnshijack);
        element.AddString("allow_dnsbynode", p.allow_dnsbynode);
        for (std::uint32_t j = 0; j < p.speed_domain.size(); ++j)
            doc["processes"][i]["domains"][j].SetString(p.speed_domain[j]);
    }
    return doc.ToString();
}

}  // namespace morvi
