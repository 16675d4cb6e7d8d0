// Parses the input with both instances of the JSON wrapper, reads every value through the
// wrapper, serialises, parses the text again and compares the two documents. Shallow inputs are
// also checked against rapidjson's default (recursive) parser and Accept-driven writer.
#include "json/jsonwrapper.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using morvi::jsdetail::BaseJsVal;

[[noreturn]] void Fail() { __builtin_trap(); }

template <typename Value>
bool SameNumber(const Value& a, const Value& b) {
    if (a.IsDouble() != b.IsDouble() || a.IsInt() != b.IsInt() || a.IsUint() != b.IsUint() ||
        a.IsInt64() != b.IsInt64() || a.IsUint64() != b.IsUint64())
        return false;
    if (!a.IsDouble()) return a.IsUint64() ? a.GetUint64() == b.GetUint64() : a.GetInt64() == b.GetInt64();
    // The default parser reads decimals to within a few units in the last place, not exactly.
    const double x = a.GetDouble(), y = b.GetDouble();
    return x == y || std::fabs(x - y) <= 1e-12 * std::fmax(std::fabs(x), std::fabs(y));
}

// Walks both documents side by side without recursion; also reads every value through a view.
template <typename Doc>
bool SameDocument(Doc& first, Doc& second) {
    using Value = typename Doc::ValueType;
    std::vector<std::pair<Value*, Value*>> todo{{first.GetValue(), second.GetValue()}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        if (a->GetType() != b->GetType()) return false;
        decltype(first[0]) view(a, first.GetAllocator());
        const std::string text = view.GetString();
        const std::int32_t number = view.GetInt();
        switch (a->GetType()) {
        case rapidjson::kStringType:
            if (text != std::string(a->GetString())) return false;
            if (a->GetStringLength() != b->GetStringLength() ||
                std::string(a->GetString(), a->GetStringLength()) != std::string(b->GetString(), b->GetStringLength()))
                return false;
            break;
        case rapidjson::kNumberType:
            if (number != (a->IsInt() ? a->GetInt() : 0) || !text.empty()) return false;
            if (!SameNumber(*a, *b)) return false;
            break;
        case rapidjson::kObjectType:
            if (a->MemberCount() != b->MemberCount()) return false;
            for (auto ma = a->MemberBegin(), mb = b->MemberBegin(); ma != a->MemberEnd(); ++ma, ++mb) {
                if (ma->name != mb->name) return false;
                todo.emplace_back(&ma->value, &mb->value);
            }
            break;
        case rapidjson::kArrayType:
            if (a->Size() != b->Size()) return false;
            for (rapidjson::SizeType i = 0; i < a->Size(); ++i) todo.emplace_back(&(*a)[i], &(*b)[i]);
            break;
        default:
            if (!text.empty() || number != 0) return false;
            break;
        }
    }
    return true;
}

bool HasDouble(const std::string& text) {
    return text.find_first_of(".eE") != std::string::npos;
}

template <typename Doc>
void Check(const std::string& input) {
    Doc doc;
    const bool parsed = doc.Parse(input);

    std::size_t opens = 0;
    for (char c : input) opens += (c == '[' || c == '{');
    if (opens < 256) {
        typename Doc::DocumentType reference;
        const bool accepted = !reference.Parse(input.c_str()).HasParseError();
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<char>, rapidjson::UTF8<char>> writer(buffer);
        const bool writable = accepted && reference.Accept(writer);
        // The one difference allowed: the wrapper refuses numbers that overflow to infinity.
        if (parsed != writable) Fail();
        if (parsed && doc.ToString() != std::string(buffer.GetString(), buffer.GetSize())) Fail();
    }
    if (!parsed) {
        if (doc.ToString() != "null") Fail();  // a failed parse leaves the fresh document alone
        return;
    }

    const std::string first = doc.ToString();
    if (first.empty()) Fail();  // nothing the parser accepts is unwritable
    Doc again;
    if (!again.Parse(first)) Fail();
    if (!SameDocument(doc, again)) Fail();
    const std::string second = again.ToString();
    if (second != first && !HasDouble(first)) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Check<BaseJsVal<rapidjson::UTF8<char>, 1>>(input);
    Check<BaseJsVal<rapidjson::ASCII<char>, 0>>(input);
    return 0;
}
