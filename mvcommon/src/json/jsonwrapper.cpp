#include "json/jsonwrapper.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace morvi {
namespace jsdetail {
namespace {

// Both instances write through a UTF-8 to UTF-8 writer: it copies string bytes as they are.
// Writers with the ASCII target refuse bytes above 127 and would make a code page 936 text fail.
using TextWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<char>, rapidjson::UTF8<char>>;

// Feeds the writer the same calls as GenericValue::Accept, in the same order, but keeps the walk
// on the heap: Accept recurses once per nesting level, and parsed texts may nest without bound.
template <typename Value>
bool WriteValue(const Value& root, TextWriter& writer) {
    struct Open {
        const Value* container;
        rapidjson::SizeType next;
    };
    std::vector<Open> open;
    const Value* pending = &root;
    for (;;) {
        if (pending != nullptr) {
            const Value& v = *pending;
            pending = nullptr;
            bool ok = true;
            switch (v.GetType()) {
            case rapidjson::kNullType: ok = writer.Null(); break;
            case rapidjson::kFalseType: ok = writer.Bool(false); break;
            case rapidjson::kTrueType: ok = writer.Bool(true); break;
            case rapidjson::kStringType: ok = writer.String(v.GetString(), v.GetStringLength()); break;
            case rapidjson::kNumberType:
                if (v.IsDouble()) ok = writer.Double(v.GetDouble());
                else if (v.IsInt()) ok = writer.Int(v.GetInt());
                else if (v.IsUint()) ok = writer.Uint(v.GetUint());
                else if (v.IsInt64()) ok = writer.Int64(v.GetInt64());
                else ok = writer.Uint64(v.GetUint64());
                break;
            case rapidjson::kObjectType:
                ok = writer.StartObject();
                open.push_back(Open{&v, 0});
                break;
            case rapidjson::kArrayType:
                ok = writer.StartArray();
                open.push_back(Open{&v, 0});
                break;
            }
            if (!ok) return false;
        }
        if (open.empty()) return true;
        Open& top = open.back();
        const Value& c = *top.container;
        if (c.IsObject()) {
            if (top.next < c.MemberCount()) {
                const auto& member = c.MemberBegin()[top.next++];
                if (!writer.Key(member.name.GetString(), member.name.GetStringLength())) return false;
                pending = &member.value;
            } else {
                if (!writer.EndObject(c.MemberCount())) return false;
                open.pop_back();
            }
        } else {
            if (top.next < c.Size()) {
                pending = &c[top.next++];
            } else {
                if (!writer.EndArray(c.Size())) return false;
                open.pop_back();
            }
        }
    }
}

// Hands the reader's events to the document. A number beyond the double range is refused as
// rapidjson refuses 1e309: its reader turns some of them (1.8e308) into infinity, which no writer
// can write, and the whole document would then serialise as the empty text.
template <typename Document>
class FiniteNumbers {
public:
    using Ch = typename Document::Ch;

    explicit FiniteNumbers(Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(std::int64_t i) { return m_document.Int64(i); }
    bool Uint64(std::uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return std::isfinite(d) && m_document.Double(d); }
    bool RawNumber(const Ch* str, rapidjson::SizeType length, bool copy) {
        return m_document.RawNumber(str, length, copy);
    }
    bool String(const Ch* str, rapidjson::SizeType length, bool copy) { return m_document.String(str, length, copy); }
    bool StartObject() { return m_document.StartObject(); }
    bool Key(const Ch* str, rapidjson::SizeType length, bool copy) { return m_document.Key(str, length, copy); }
    bool EndObject(rapidjson::SizeType members) { return m_document.EndObject(members); }
    bool StartArray() { return m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return m_document.EndArray(elements); }

private:
    Document& m_document;
};

}  // namespace

template <typename Encoding, int Tag>
typename JsonInterface<Encoding, Tag>::ValueType* JsonInterface<Encoding, Tag>::GetValue() const {
    return m_value;
}

template <typename Encoding, int Tag>
typename JsonInterface<Encoding, Tag>::AllocatorType* JsonInterface<Encoding, Tag>::GetAllocator() const {
    return m_allocator;
}

template <typename Encoding, int Tag>
std::string JsonInterface<Encoding, Tag>::ToString() const {
    try {
        rapidjson::StringBuffer buffer;
        TextWriter writer(buffer);
        if (!WriteValue(*GetValue(), writer)) return std::string();
        return std::string(buffer.GetString(), buffer.GetSize());
    } catch (...) {
        return std::string();
    }
}

template <typename Encoding, int Tag>
typename JsonInterface<Encoding, Tag>::ValueType& JsonInterface<Encoding, Tag>::MakeObject() {
    ValueType& v = *GetValue();
    if (!v.IsObject()) v.SetObject();
    return v;
}

template <typename Encoding, int Tag>
JsonInterface<Encoding, Tag> JsonInterface<Encoding, Tag>::operator[](const std::string& key) {
    ValueType& v = MakeObject();
    AllocatorType& allocator = *GetAllocator();
    const auto length = static_cast<rapidjson::SizeType>(key.size());
    auto found = v.FindMember(ValueType(rapidjson::StringRef(key.data(), length)));
    if (found != v.MemberEnd()) return JsonInterface(&found->value, &allocator);
    v.AddMember(ValueType(key.data(), length, allocator), ValueType(), allocator);
    return JsonInterface(&(v.MemberEnd() - 1)->value, &allocator);
}

template <typename Encoding, int Tag>
JsonInterface<Encoding, Tag> JsonInterface<Encoding, Tag>::operator[](std::uint32_t index) {
    ValueType& v = *GetValue();
    AllocatorType& allocator = *GetAllocator();
    if (!v.IsArray()) v.SetArray();
    if (v.Size() <= index) {
        // index + 1 elements must be countable and their byte size must not wrap (32-bit builds).
        constexpr std::uint64_t kMaxElements = std::numeric_limits<std::size_t>::max() / sizeof(ValueType);
        if (index == std::numeric_limits<std::uint32_t>::max() || std::uint64_t{index} + 1 > kMaxElements)
            throw std::bad_alloc();
        v.Reserve(index + 1, allocator);
        while (v.Size() <= index) v.PushBack(ValueType(), allocator);
    }
    return JsonInterface(&v[index], &allocator);
}

template <typename Encoding, int Tag>
void JsonInterface<Encoding, Tag>::SetString(const std::string& text) {
    GetValue()->SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), *GetAllocator());
}

template <typename Encoding, int Tag>
void JsonInterface<Encoding, Tag>::SetInt(std::int32_t number) {
    GetValue()->SetInt(number);
}

template <typename Encoding, int Tag>
std::string JsonInterface<Encoding, Tag>::GetString() const {
    const ValueType& v = *GetValue();
    return v.IsString() ? std::string(v.GetString()) : std::string();
}

template <typename Encoding, int Tag>
std::int32_t JsonInterface<Encoding, Tag>::GetInt() const {
    const ValueType& v = *GetValue();
    return v.IsInt() ? v.GetInt() : 0;
}

template <typename Encoding, int Tag>
void JsonInterface<Encoding, Tag>::AddInt(const char* key, std::int32_t number) {
    AllocatorType& allocator = *GetAllocator();
    MakeObject().AddMember(ValueType(key, allocator), ValueType(number), allocator);
}

template <typename Encoding, int Tag>
void JsonInterface<Encoding, Tag>::AddUInt(const char* key, std::uint32_t number) {
    AllocatorType& allocator = *GetAllocator();
    MakeObject().AddMember(ValueType(key, allocator), ValueType(number), allocator);
}

template <typename Encoding, int Tag>
void JsonInterface<Encoding, Tag>::AddUInt64(const char* key, std::uint64_t number) {
    AllocatorType& allocator = *GetAllocator();
    MakeObject().AddMember(ValueType(key, allocator), ValueType(number), allocator);
}

template <typename Encoding, int Tag>
void JsonInterface<Encoding, Tag>::AddString(const char* key, const std::string& text) {
    AllocatorType& allocator = *GetAllocator();
    MakeObject().AddMember(ValueType(key, allocator),
                           ValueType(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                           allocator);
}

template <typename Encoding, int Tag>
BaseJsVal<Encoding, Tag>::BaseJsVal() : JsonInterface<Encoding, Tag>(nullptr, nullptr) {
    this->m_value = &m_document;
    this->m_allocator = &m_document.GetAllocator();
}

template <typename Encoding, int Tag>
bool BaseJsVal<Encoding, Tag>::Parse(const std::string& text) {
    return Parse(text.c_str());
}

template <typename Encoding, int Tag>
bool BaseJsVal<Encoding, Tag>::Parse(const char* text) {
    if (text == nullptr) return false;
    bool parsed = false;
    // Populate keeps the previous root unless the generator succeeds, as Parse does.
    auto generate = [text, &parsed](DocumentType& document) {
        FiniteNumbers<DocumentType> handler(document);
        rapidjson::GenericStringStream<Encoding> stream(text);
        rapidjson::GenericReader<Encoding, Encoding, rapidjson::CrtAllocator> reader;
        // The iterative parser accepts the same language as the default one and keeps its state
        // on the heap; the recursive one overflows the stack on a deep nesting from any peer.
        parsed = !reader.template Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
        return parsed;
    };
    m_document.Populate(generate);
    return parsed;
}

template class JsonInterface<rapidjson::UTF8<char>, 1>;
template class BaseJsVal<rapidjson::UTF8<char>, 1>;
template class JsonInterface<rapidjson::ASCII<char>, 0>;
template class BaseJsVal<rapidjson::ASCII<char>, 0>;

}  // namespace jsdetail
}  // namespace morvi
