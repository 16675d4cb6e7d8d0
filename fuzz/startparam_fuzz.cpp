// The start parameter reader and its log mask. The first byte picks the form of the input:
//   even: the rest as the whole parameter text. Reading never fails hard; the masked text of a
//         parameter that is not JSON shows only its length, and a masked text that parses holds
//         the mask at every "login_token" and "api_secret" member;
//   odd:  the rest split at 0xFF bytes into a token, a secret and a tail, put together as
//         {"login_token":"Q<token>","api_secret":"Q<secret>"<tail> with every other 'Q' and
//         every backslash taken out (a JSON escape could spell a 'Q' in some other
//         member); the masked text must hold no 'Q' at all, whatever the text became.
#include "acc/talvik/startparam.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/jsonwrapper.h"

namespace {

using Doc = morvi::jsdetail::BaseJsVal<rapidjson::UTF8<char>, 1>;

[[noreturn]] void Fail() { __builtin_trap(); }

bool IsSecretKey(const Doc::ValueType& name) {
    const std::string key(name.GetString(), name.GetStringLength());
    return key == "login_token" || key == "api_secret";
}

// Every secret member of the masked document holds the mask; walked without recursion.
void CheckMasked(const std::string& masked) {
    Doc doc;
    if (!doc.Parse(masked)) {
        return;
    }
    std::vector<const Doc::ValueType*> todo{doc.GetValue()};
    while (!todo.empty()) {
        const Doc::ValueType* value = todo.back();
        todo.pop_back();
        if (value->IsObject()) {
            for (const auto& member : value->GetObject()) {
                if (IsSecretKey(member.name)) {
                    if (!member.value.IsString() || std::string(member.value.GetString()) != morvi::kStartParamMask)
                        Fail();
                } else {
                    todo.push_back(&member.value);
                }
            }
        } else if (value->IsArray()) {
            for (const auto& element : value->GetArray()) todo.push_back(&element);
        }
    }
}

void ReadAndMask(const std::string& text) {
    morvi::StartParam param;
    const bool parsed = morvi::ParseStartParam(text, param);
    (void)morvi::IsStartParamComplete(param);
    const std::string masked = morvi::MaskStartParam(text);
    if (!parsed) {
        const std::size_t shown = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
        if (masked != "(not JSON, " + std::to_string(shown) + " bytes)") Fail();
        return;
    }
    CheckMasked(masked);
}

std::string WithoutQ(const std::string& part) {
    std::string out;
    for (char c : part)
        if (c != 'Q' && c != '\\') out.push_back(c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        ReadAndMask(rest);
        return 0;
    }
    std::string parts[3];
    std::size_t index = 0;
    for (char c : rest) {
        if (static_cast<unsigned char>(c) == 0xFF && index < 2) {
            ++index;
        } else {
            parts[index].push_back(c);
        }
    }
    const std::string text = R"({"login_token":"Q)" + WithoutQ(parts[0]) + R"(","api_secret":"Q)" +
                             WithoutQ(parts[1]) + R"(")" + WithoutQ(parts[2]);
    ReadAndMask(text);
    if (morvi::MaskStartParam(text).find('Q') != std::string::npos) Fail();
    return 0;
}
