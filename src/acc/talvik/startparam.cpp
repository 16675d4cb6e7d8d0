#include "acc/talvik/startparam.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "json/jsonwrapper.h"

namespace morvi {
namespace {

using JsDoc = jsdetail::BaseJsVal<rapidjson::UTF8<char>, 1>;
using JsValue = JsDoc::ValueType;

const JsValue* FindMember(const JsValue& root, const char* key) {
    if (!root.IsObject()) {
        return nullptr;
    }
    auto it = root.FindMember(key);
    return it == root.MemberEnd() ? nullptr : &it->value;
}

// The wrapper's reading of a text: up to its first NUL, "" for any other type.
std::string TextOf(const JsValue* value) {
    if (value == nullptr || !value->IsString()) {
        return std::string();
    }
    return std::string(value->GetString());
}

std::string ReadText(const JsValue& root, const char* key) { return TextOf(FindMember(root, key)); }

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Magnitude of the decimal number in text with its sign; false without digits or beyond limit.
bool ReadDecimal(const std::string& text, std::uint64_t limit, std::uint64_t& magnitude, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t digits = 0;
    magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (limit - d) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + d;
    }
    return digits > 0;
}

bool IsMaskedKey(const JsValue& name) {
    if (!name.IsString()) {
        return false;
    }
    const std::string key(name.GetString(), name.GetStringLength());
    return key == "login_token" || key == "api_secret";
}

}  // namespace

std::uint32_t StartParamToU32(const std::string& text) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (!ReadDecimal(text, std::numeric_limits<std::uint32_t>::max(), magnitude, negative)) {
        return 0;
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

std::int64_t StartParamToI64(const std::string& text) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    // One more than the largest value, so that the most negative one still fits.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (!ReadDecimal(text, limit, magnitude, negative)) {
        return 0;
    }
    if (!negative) {
        return magnitude == limit ? 0 : static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(0 - magnitude);
}

bool ParseStartParam(const std::string& text, StartParam& out) {
    JsDoc doc;
    if (!doc.Parse(text)) {
        return false;
    }
    const JsValue& root = *doc.GetValue();
    out.login_token = ReadText(root, "login_token");
    out.user_id = StartParamToU32(ReadText(root, "user_id"));
    out.proc_idx = ReadText(root, "proc_idx");
    out.node_svr = ReadText(root, "node_svr");
    out.node_area = ReadText(root, "node_area");
    out.timestamp = StartParamToI64(ReadText(root, "timestamp"));
    (void)ReadText(root, "api_secret");
    out.node_id = ReadText(root, "node_id");
    out.shunt_svr = ReadText(root, "shunt_svr");
    out.is_flow = ReadText(root, "is_flow") == "1";
    out.is_push = ReadText(root, "is_push") == "1";
    if (const JsValue* v = FindMember(root, "acc_mode")) {
        out.has_acc_mode = true;
        out.acc_mode = StartParamToU32(TextOf(v));
    }
    // "is_proc_norun" is accepted and means nothing here.
    if (const JsValue* v = FindMember(root, "acc_domain")) {
        out.has_acc_domain = true;
        out.acc_domain = TextOf(v);
    }
    if (const JsValue* v = FindMember(root, "product_id")) {
        out.has_product_id = true;
        out.product_id = TextOf(v);
    }
    return true;
}

bool IsStartParamComplete(const StartParam& param) {
    return !param.login_token.empty() && param.user_id != 0 && !param.proc_idx.empty() &&
           !param.node_svr.empty();
}

std::string MaskStartParam(const std::string& text) {
    // Only what the parser reads is shown: bytes after a NUL never reach the log.
    const std::size_t length = std::min(text.find('\0'), text.size());
    JsDoc doc;
    if (!doc.Parse(text)) {
        return "(not JSON, " + std::to_string(length) + " bytes)";
    }
    // The walk keeps its stack on the heap: a peer's text may nest without bound.
    std::vector<JsValue*> pending{doc.GetValue()};
    auto& allocator = *doc.GetAllocator();
    while (!pending.empty()) {
        JsValue* value = pending.back();
        pending.pop_back();
        if (value->IsObject()) {
            for (auto& member : value->GetObject()) {
                if (IsMaskedKey(member.name)) {
                    member.value.SetString(kStartParamMask, allocator);
                } else if (member.value.IsObject() || member.value.IsArray()) {
                    pending.push_back(&member.value);
                }
            }
        } else if (value->IsArray()) {
            for (auto& element : value->GetArray()) {
                if (element.IsObject() || element.IsArray()) {
                    pending.push_back(&element);
                }
            }
        }
    }
    std::string masked = doc.ToString();
    if (masked.empty()) {
        return "(" + std::to_string(length) + " bytes)";
    }
    return masked;
}

}  // namespace morvi
