// The JSON wrapper: forgiving views over rapidjson documents. Indexing creates what is missing,
// reading a value of another type gives the empty text or 0, serialising never throws.
//
// Two instances exist: JsonInterface/BaseJsVal<rapidjson::UTF8<char>, 1> and
// <rapidjson::ASCII<char>, 0>. They behave alike: neither converts, validates or escapes bytes
// above 127 (the engine's texts are code page 936 or ANSI bytes), in either direction.
#pragma once

#include "json/rapidjsonconfig.h"

#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>

namespace morvi {
namespace jsdetail {

// A view of one value inside a document owned by a BaseJsVal. It stays valid while the owner
// lives and the container holding the value gains no member or element (growing a container may
// move its values). Copied by value; owns nothing.
template <typename Encoding, int Tag>
class JsonInterface {
public:
    using AllocatorType = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
    using ValueType = rapidjson::GenericValue<Encoding, AllocatorType>;

    JsonInterface(ValueType* value, AllocatorType* allocator) : m_value(value), m_allocator(allocator) {}
    JsonInterface(const JsonInterface&) = default;
    JsonInterface& operator=(const JsonInterface&) = default;

    virtual ValueType* GetValue() const;
    virtual AllocatorType* GetAllocator() const;

    // Compact text (no white space, members in insertion order, string bytes unchanged apart from
    // the JSON escapes of '"', '\\' and control characters); the empty text on any failure.
    std::string ToString() const;

    // Makes the value an object when it is not one and adds (key, null) when no member has the
    // key; views the first member with the key.
    JsonInterface operator[](const std::string& key);
    // Makes the value an array when it is not one and appends nulls up to index + 1 elements.
    JsonInterface operator[](std::uint32_t index);

    void SetString(const std::string& text);  // all bytes, NULs included
    void SetInt(std::int32_t number);

    std::string GetString() const;  // up to the first NUL; "" when not a string
    std::int32_t GetInt() const;    // 0 unless an integer within the signed 32-bit range

    // Make the value an object when it is not one and append a member without looking for one of
    // the same name.
    void AddInt(const char* key, std::int32_t number);
    void AddUInt(const char* key, std::uint32_t number);
    void AddUInt64(const char* key, std::uint64_t number);
    void AddString(const char* key, const std::string& text);

protected:
    ValueType* m_value;
    AllocatorType* m_allocator;

private:
    ValueType& MakeObject();
};

// Owns one document (memory pool in 64 KiB chunks) and views its root, which starts as null.
// Lives on its user's stack for one build or one reading; never copied, moved or shared.
template <typename Encoding, int Tag>
class BaseJsVal : public JsonInterface<Encoding, Tag> {
public:
    using DocumentType = rapidjson::GenericDocument<Encoding, typename JsonInterface<Encoding, Tag>::AllocatorType,
                                                    rapidjson::CrtAllocator>;

    BaseJsVal();
    BaseJsVal(const BaseJsVal&) = delete;
    BaseJsVal& operator=(const BaseJsVal&) = delete;

    // Parses one JSON value (up to the first NUL) into the document; true when it parsed. On
    // failure the document keeps what it held. Nesting depth is bounded by memory only: the parser
    // keeps its state on the heap, so a deeply nested text from a peer cannot exhaust the stack.
    // A number beyond the double range does not parse (it could not be written back).
    bool Parse(const std::string& text);
    bool Parse(const char* text);

private:
    DocumentType m_document;
};

extern template class JsonInterface<rapidjson::UTF8<char>, 1>;
extern template class BaseJsVal<rapidjson::UTF8<char>, 1>;
extern template class JsonInterface<rapidjson::ASCII<char>, 0>;
extern template class BaseJsVal<rapidjson::ASCII<char>, 0>;

}  // namespace jsdetail
}  // namespace morvi
