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

// Writes a value that is not a container; for a container, only its start.
template <typename Value>
bool WriteOne(const Value& v, TextWriter& writer) {
    switch (v.GetType()) {
    case rapidjson::kNullType: return writer.Null();
    case rapidjson::kFalseType: return writer.Bool(false);
    case rapidjson::kTrueType: return writer.Bool(true);
    case rapidjson::kStringType: return writer.String(v.GetString(), v.GetStringLength());
    case rapidjson::kObjectType: return writer.StartObject();
    case rapidjson::kArrayType: return writer.StartArray();
    case rapidjson::kNumberType: break;
    }
    if (v.IsDouble()) return writer.Double(v.GetDouble());
    if (v.IsInt()) return writer.Int(v.GetInt());
    if (v.IsUint()) return writer.Uint(v.GetUint());
    if (v.IsInt64()) return writer.Int64(v.GetInt64());
    return writer.Uint64(v.GetUint64());
}

// Feeds the writer the same calls as GenericValue::Accept, in the same order, but keeps the walk
// on the heap: Accept recurses once per nesting level, and parsed texts may nest without bound.
template <typename Value>
bool WriteValue(const Value& root, TextWriter& writer) {
    using MemberIt = typename Value::ConstMemberIterator;
    struct Open {
        bool object;
        MemberIt member;  // objects: next member and end
        MemberIt memberEnd;
        const Value* element;  // arrays: next element and end
        const Value* elementEnd;
    };
    std::vector<Open> open;
    const Value* child = &root;
    for (;;) {
        if (!WriteOne(*child, writer)) return false;
        if (child->IsObject()) {
            open.push_back(Open{true, child->MemberBegin(), child->MemberEnd(), nullptr, nullptr});
        } else if (child->IsArray()) {
            open.push_back(Open{false, MemberIt(), MemberIt(), child->Begin(), child->End()});
        }
        child = nullptr;
        while (child == nullptr) {
            if (open.empty()) return true;
            Open& top = open.back();
            if (top.object) {
                if (top.member != top.memberEnd) {
                    const auto& m = *top.member++;
                    if (!writer.Key(m.name.GetString(), m.name.GetStringLength())) return false;
                    child = &m.value;
                } else {
                    if (!writer.EndObject()) return false;
                    open.pop_back();
                }
            } else if (top.element != top.elementEnd) {
                child = top.element++;
            } else {
                if (!writer.EndArray()) return false;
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
