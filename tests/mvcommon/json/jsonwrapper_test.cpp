/*
 * Runs the JSON wrapper tests against two instantiations of the document template, one storing
 * UTF-8 and one ASCII. Each case builds or parses a document and compares the text that ToString
 * writes. Documents own the tree, and operator[] returns views that share it, so changes made
 * through a copied view show up in the document's output. The tests check several rules: a failed
 * Parse must leave the earlier content and any existing views untouched, numbers outside the
 * double range must be refused, and raw bytes from 0x80 up must pass through both ways. A small
 * Reference struct compares acceptance and output with rapidjson's own Document and Writer.
 */
#include "json/jsonwrapper.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace morvi {
namespace jsdetail {
namespace {

using Utf8Doc = BaseJsVal<rapidjson::UTF8<char>, 1>;
using AsciiDoc = BaseJsVal<rapidjson::ASCII<char>, 0>;

// Code page 936 bytes: "中文", "游戏", and "乗" whose trail byte is the backslash.
const std::string kZhongWen = "\xD6\xD0\xCE\xC4";
const std::string kYouXi = "\xD3\xCE\xCF\xB7";
const std::string kBackslashTrail = "\x81\x5C";

template <typename Doc>
class JsonWrapperTest : public ::testing::Test {};
using Instances = ::testing::Types<Utf8Doc, AsciiDoc>;
// Every TYPED_TEST below runs twice, once with each type listed in Instances, so the UTF-8 and
// ASCII documents must behave alike except in the encoding test at the end.
TYPED_TEST_SUITE(JsonWrapperTest, Instances);

TYPED_TEST(JsonWrapperTest, FreshDocumentIsNullAndAddIntMakesACompactObject) {
    // A default-constructed document holds JSON null, and AddInt turns that null root into an
    // object written with no spaces.
    TypeParam doc;
    EXPECT_EQ(doc.ToString(), "null");
    EXPECT_TRUE(doc.GetValue()->IsNull());
    doc.AddInt("a", 1);
    EXPECT_EQ(doc.ToString(), "{\"a\":1}");
}

TYPED_TEST(JsonWrapperTest, IndexingByKeyCreatesTheMemberOnceAndViewsIt) {
    TypeParam doc;
    // Indexing a null root by key turns it into an object and appends the member; the lookup on
    // the next lines finds that same member, so the count stays at one.
    doc["k"].SetInt(5);
    EXPECT_EQ(doc.ToString(), "{\"k\":5}");
    EXPECT_EQ(doc["k"].GetInt(), 5);
    EXPECT_EQ(doc.GetValue()->MemberCount(), 1u);

    // Reading a missing member creates it as null, after the existing ones.
    EXPECT_EQ(doc["missing"].GetString(), "");
    EXPECT_EQ(doc.ToString(), "{\"k\":5,\"missing\":null}");

    // Nested indexing builds the path; keys are compared with all their bytes.
    doc["o"]["p"].SetString("q");
    // The key is built with an explicit length of 3, so it holds an embedded NUL and does not
    // match "a" on the next line; both members are kept and the writer escapes the NUL.
    doc[std::string("a\0b", 3)].SetInt(1);
    doc[std::string("a")].SetInt(2);
    EXPECT_EQ(doc.ToString(), "{\"k\":5,\"missing\":null,\"o\":{\"p\":\"q\"},\"a\\u0000b\":1,\"a\":2}");
}

TYPED_TEST(JsonWrapperTest, IndexingByNumberPadsWithNullsAndViewsTheElement) {
    TypeParam doc;
    // Index 2 on a null root makes a three-element array, and the two elements before it are
    // filled with null.
    doc[2].SetInt(7);
    EXPECT_EQ(doc.ToString(), "[null,null,7]");
    doc[0].SetString("x");
    EXPECT_EQ(doc.ToString(), "[\"x\",null,7]");
    EXPECT_EQ(doc.GetValue()->Size(), 3u);
    // Element 3 does not exist yet, so the outer array grows to four, and that new element becomes
    // a two-element array holding null and then 1.
    doc[3][1].SetInt(1);
    EXPECT_EQ(doc.ToString(), "[\"x\",null,7,[null,1]]");
}

TYPED_TEST(JsonWrapperTest, IndexThatCannotBeAllocatedThrowsBadAllocAndChangesNothing) {
    TypeParam doc;
    doc[0].SetInt(1);
    // An array of 2^32-1 elements cannot be allocated; the throw must happen before the root is
    // touched, so the single-element array survives.
    EXPECT_THROW(doc[std::numeric_limits<std::uint32_t>::max()], std::bad_alloc);
    EXPECT_EQ(doc.ToString(), "[1]");
}

TYPED_TEST(JsonWrapperTest, AddAppendsDuplicatesAndIndexingFindsTheFirst) {
    TypeParam doc;
    // AddString appends without looking for an existing key, while the lookup through operator[]
    // below returns the first match.
    doc.AddString("name", "first");
    doc.AddString("name", "second");
    EXPECT_EQ(doc.ToString(), "{\"name\":\"first\",\"name\":\"second\"}");
    EXPECT_EQ(doc["name"].GetString(), "first");
    EXPECT_EQ(doc.GetValue()->MemberCount(), 2u);
}

TYPED_TEST(JsonWrapperTest, MembersKeepInsertionOrderAndNumbersTheirFullRange) {
    TypeParam doc;
    // Each integer width keeps its extreme value exactly: INT32_MIN, UINT32_MAX and UINT64_MAX are
    // written without rounding through double.
    doc.AddInt("z", std::numeric_limits<std::int32_t>::min());
    doc.AddUInt("y", std::numeric_limits<std::uint32_t>::max());
    doc.AddUInt64("x", std::numeric_limits<std::uint64_t>::max());
    doc["w"].SetInt(-1);
    doc.AddString("v", std::string("a\0b", 3));
    EXPECT_EQ(doc.ToString(),
              "{\"z\":-2147483648,\"y\":4294967295,\"x\":18446744073709551615,\"w\":-1,\"v\":\"a\\u0000b\"}");
}

TYPED_TEST(JsonWrapperTest, ChangingTheKindOfAValueDiscardsWhatItHeld) {
    TypeParam doc;
    doc["s"].SetString("text");
    // s is a view of the member, so every change made through it below shows in what doc writes.
    auto s = doc["s"];
    s.AddInt("n", 1);
    EXPECT_EQ(doc.ToString(), "{\"s\":{\"n\":1}}");
    s[1].SetInt(2);  // an object indexed by number becomes an array
    EXPECT_EQ(doc.ToString(), "{\"s\":[null,2]}");
    s["k"].SetInt(3);  // and back
    EXPECT_EQ(doc.ToString(), "{\"s\":{\"k\":3}}");
    // Setting the root discards the whole object; AddUInt on the integer root that results
    // replaces it with a fresh object.
    doc.SetInt(4);  // the root itself
    EXPECT_EQ(doc.ToString(), "4");
    doc.AddUInt("u", 5);
    EXPECT_EQ(doc.ToString(), "{\"u\":5}");
}

TYPED_TEST(JsonWrapperTest, GetIntGivesOnlySigned32BitIntegers) {
    TypeParam doc;
    ASSERT_TRUE(doc.Parse("{\"double\":5.0,\"text\":\"5\",\"big\":2147483648,\"min\":-2147483648,"
                          "\"neg\":-7,\"huge\":18446744073709551615,\"bool\":true,\"exp\":1e2,\"obj\":{}}"));
    const struct {
        const char* key;
        std::int32_t expected;
    } cases[] = {{"double", 0}, {"text", 0}, {"big", 0},  {"min", -2147483647 - 1}, {"neg", -7},
                 {"huge", 0},   {"bool", 0}, {"exp", 0}, {"obj", 0},               {"absent", 0}};
    for (const auto& c : cases) EXPECT_EQ(doc[c.key].GetInt(), c.expected) << c.key;
    // Reading "absent" through operator[] created it as null, just as indexing by key does
    // everywhere else.
    EXPECT_TRUE(doc["absent"].GetValue()->IsNull());
}

TYPED_TEST(JsonWrapperTest, GetStringGivesTheCharactersBeforeTheFirstNul) {
    TypeParam doc;
    ASSERT_TRUE(doc.Parse("{\"num\":12,\"nul\":\"ab\\u0000cd\",\"arr\":[\"x\"],\"s\":\"plain\"}"));
    EXPECT_EQ(doc["num"].GetString(), "");
    EXPECT_EQ(doc["arr"].GetString(), "");
    EXPECT_EQ(doc["nul"].GetString(), "ab");
    EXPECT_EQ(doc["nul"].GetValue()->GetStringLength(), 5u);
    EXPECT_EQ(doc["s"].GetString(), "plain");
}

TYPED_TEST(JsonWrapperTest, ParseFailureReportsFalseAndKeepsThePreviousContent) {
    TypeParam doc;
    ASSERT_TRUE(doc.Parse(" \t\r\n{\"keep\":[1,\"two\"]} \n"));
    const std::string before = doc.ToString();
    EXPECT_EQ(before, "{\"keep\":[1,\"two\"]}");
    // kept views the array inside the first parse's tree and is checked after every failed parse
    // below.
    auto kept = doc["keep"];

    const char* bad[] = {"", "   ", "1 2", "{} []", "{\"a\":1", "[1,]", "{\"a\":1,}", "// c\n1", "/* c */1",
                         "nul", "\"abc", "{'a':1}", "[01]", "[1e400]", "\"\\x41\"", "\"a\tb\"",
                         "\"\\uD800\"", "NaN", "[Infinity]", "{\"a\" 1}"};
    for (const char* text : bad) {
        EXPECT_FALSE(doc.Parse(text)) << text;
        // Both Parse overloads are tried for each bad text, and neither may change what the
        // document writes.
        EXPECT_FALSE(doc.Parse(std::string(text))) << text;
        EXPECT_EQ(doc.ToString(), before) << text;
    }
    // A null pointer makes Parse return false rather than read from it.
    EXPECT_FALSE(doc.Parse(static_cast<const char*>(nullptr)));
    EXPECT_EQ(kept.ToString(), "[1,\"two\"]");  // views stay valid across failed parses
}

TYPED_TEST(JsonWrapperTest, NumbersBeyondTheDoubleRangeDoNotParse) {
    TypeParam doc;
    doc.AddInt("keep", 1);
    // rapidjson's reader refuses 1e309 itself but reads 1.8e308 as infinity, which no writer writes.
    for (const char* text : {"[1e309]", "[1.8e308]", "{\"a\":-1.8e308}", "184467440737095516150e300"}) {
        EXPECT_FALSE(doc.Parse(text)) << text;
        EXPECT_EQ(doc.ToString(), "{\"keep\":1}") << text;
    }
    // The largest finite doubles round-trip. The smallest subnormal is written back as 5e-324, and
    // 1e-400, which lies below it, reads as zero and is written as 0.0.
    ASSERT_TRUE(doc.Parse("[1.7976931348623157e308,-1.7976931348623157e308,4.9e-324,1e-400]"));
    EXPECT_EQ(doc.ToString(), "[1.7976931348623157e308,-1.7976931348623157e308,5e-324,0.0]");
}

TYPED_TEST(JsonWrapperTest, ParseStopsAtTheFirstNulAndReplacesTheRoot) {
    TypeParam doc;
    doc.AddInt("old", 1);
    // The string is 12 bytes long with a NUL after "[1]"; parsing ends at the NUL, so the trailing
    // bytes are ignored and the old object is replaced.
    EXPECT_TRUE(doc.Parse(std::string("[1]\0 garbage", 12)));
    EXPECT_EQ(doc.ToString(), "[1]");
    EXPECT_FALSE(doc.Parse(std::string("\0[1]", 4)));  // nothing before the NUL
    EXPECT_TRUE(doc.Parse("\"only\""));
    // GetString also works on the root when the root itself is a string.
    EXPECT_EQ(doc.GetString(), "only");
}

TYPED_TEST(JsonWrapperTest, CodePage936BytesPassThroughUnchanged) {
    TypeParam doc;
    doc.AddString("name", kZhongWen);
    doc.AddString(kYouXi.c_str(), kBackslashTrail);
    // operator[] with a std::string key of non-ASCII bytes creates the member just as a plain
    // ASCII key does.
    doc[kZhongWen].SetString(kYouXi + kBackslashTrail + "\"");
    const std::string expected = "{\"name\":\"" + kZhongWen + "\",\"" + kYouXi + "\":\"\x81\\\\\",\"" + kZhongWen +
                                 "\":\"" + kYouXi + "\x81\\\\\\\"\"}";
    const std::string text = doc.ToString();
    EXPECT_EQ(text, expected);

    // A peer's text with the same bytes reads back byte for byte and serialises identically.
    TypeParam again;
    // Parsing the written text must restore each value byte for byte, including the backslash and
    // quote that were escaped on the way out.
    ASSERT_TRUE(again.Parse(text));
    EXPECT_EQ(again["name"].GetString(), kZhongWen);
    EXPECT_EQ(again[kYouXi].GetString(), kBackslashTrail);
    EXPECT_EQ(again[kZhongWen].GetString(), kYouXi + kBackslashTrail + "\"");
    EXPECT_EQ(again.ToString(), text);

    // Every byte from 0x80 up, raw in the text (no validation in either direction).
    std::string high;
    // All 128 byte values from 0x80 to 0xFF, in ascending order.
    for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
    TypeParam raw;
    ASSERT_TRUE(raw.Parse("[\"" + high + "\"]"));
    EXPECT_EQ(raw[0].GetString(), high);
    EXPECT_EQ(raw.ToString(), "[\"" + high + "\"]");
}

TYPED_TEST(JsonWrapperTest, WriterEscapesOnlyQuoteBackslashAndControlCharacters) {
    TypeParam doc;
    doc.SetString(std::string("\x01\x1F\b\t\n\f\r\"\\/\x7F", 11) + std::string(1, '\0'));
    EXPECT_EQ(doc.ToString(), "\"\\u0001\\u001F\\b\\t\\n\\f\\r\\\"\\\\/\x7F\\u0000\"");
}

TYPED_TEST(JsonWrapperTest, SerialisingANonFiniteNumberGivesTheEmptyText) {
    TypeParam doc;
    doc["ok"].SetInt(1);
    // Storing NaN through the raw rapidjson value goes around the wrapper; the whole document then
    // writes as empty text, while the sibling "ok" still writes on its own.
    doc["bad"].GetValue()->SetDouble(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(doc.ToString(), "");
    EXPECT_EQ(doc["ok"].ToString(), "1");
    doc["bad"].GetValue()->SetDouble(std::numeric_limits<double>::infinity());
    EXPECT_EQ(doc.ToString(), "");
    doc["bad"].SetInt(2);
    EXPECT_EQ(doc.ToString(), "{\"ok\":1,\"bad\":2}");
}

TYPED_TEST(JsonWrapperTest, ViewsShareTheDocument) {
    TypeParam doc;
    using View = decltype(doc["x"]);
    // The view type is whatever operator[] returns; converting the document to it gives a view of
    // the root with the same value and allocator.
    View root = doc;  // the root seen as a plain view
    root["x"].SetInt(1);
    EXPECT_EQ(root.GetValue(), doc.GetValue());
    EXPECT_EQ(root.GetAllocator(), doc.GetAllocator());
    auto copy = root["x"];
    copy.SetString("changed");
    EXPECT_EQ(doc.ToString(), "{\"x\":\"changed\"}");
}

// The wrapper must accept the same language as rapidjson's default recursive parser and write
// exactly what GenericValue::Accept writes.
template <typename Doc>
struct Reference {
    using Document = typename Doc::DocumentType;
    // The reference parse uses rapidjson's default flags on the same Document type the wrapper
    // exposes.
    static bool Parse(Document& d, const char* text) { return !d.Parse(text).HasParseError(); }
    static std::string Write(const Document& d) {
        rapidjson::StringBuffer buffer;
        // The reference writer uses UTF-8 as both source and target for both instantiations,
        // matching what the wrapper's output is compared against.
        rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<char>, rapidjson::UTF8<char>> writer(buffer);
        d.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
};

TYPED_TEST(JsonWrapperTest, AcceptsAndWritesLikeTheDefaultParserAndWriter) {
    const char* texts[] = {
        "null", "true", " false ", "0", "-0", "-0.0", "1.5", "-1e300", "1E2", "1e-7", "123456789012",
        "2147483647", "2147483648", "4294967296", "-2147483649", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "0.1e1", "[]", "{}", "[[]]", "[{}]", "{\"a\":[]}",
        "{\"a\":{}}", "[1,[2,[3,{\"b\":[{}]}]],4]", "{\"\":\"\"}", "\"\\u0041\\/\\b\"",
        "{\"a\":1,\"a\":2}", "[1,2,]", "[,1]", "{,}", "{\"a\":}", "[1 2]", "{\"a\"}", "[\"a\":1]", "]", "}",
        "[", "{", "-", "1.", ".1", "1e", "+1", "tru", "nulll", "[true,false,null]", "\"\\uDBFF\\uDFFF\"",
        "\"\\uDC00\"", "\"\\uD800\\u0041\"", "{\"k\":\"v\"}x", "[\"\\u00e9\\u4E2D\"]"};
    for (const char* text : texts) {
        TypeParam ours;
        typename Reference<TypeParam>::Document theirs;
        const bool parsed = Reference<TypeParam>::Parse(theirs, text);
        // ASSERT stops at the first disagreement on acceptance, because comparing outputs after
        // that would mean nothing.
        ASSERT_EQ(ours.Parse(text), parsed) << text;
        if (parsed) {
            EXPECT_EQ(ours.ToString(), Reference<TypeParam>::Write(theirs)) << text;
        }
    }
}

TYPED_TEST(JsonWrapperTest, DeepNestingParsesAndSerialisesWithoutRecursion) {
    constexpr int kDepth = 100000;
    TypeParam doc;
    doc.AddInt("before", 1);
    // Unclosed nesting 100000 levels deep must fail and leave the earlier member in place.
    EXPECT_FALSE(doc.Parse(std::string(kDepth, '[')));
    EXPECT_FALSE(doc.Parse(std::string(kDepth, '{')));
    EXPECT_EQ(doc.ToString(), "{\"before\":1}");

    const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    ASSERT_TRUE(doc.Parse(arrays));
    EXPECT_EQ(doc.ToString(), arrays);

    std::string objects;
    for (int i = 0; i < kDepth; ++i) objects += "{\"a\":[";
    objects += "\"" + kZhongWen + "\"";
    for (int i = 0; i < kDepth; ++i) objects += "]}";
    ASSERT_TRUE(doc.Parse(objects));
    EXPECT_EQ(doc.ToString(), objects);
    // The substring skips 11 bytes, the outer {"a":[ (6 bytes) and the next {"a": (5 bytes), and
    // leaves off the 3 closing bytes }]} after the target array.
    EXPECT_EQ(doc["a"][0]["a"].ToString(), objects.substr(11, objects.size() - 14));
}

TEST(JsonWrapperEncodingTest, EscapesAboveAsciiFollowTheDocumentEncoding) {
    const struct {
        const char* text;
        std::string utf8;
        std::string ascii;  // the code point's low 8 bits
    } cases[] = {
        {"\"\\u00E9\"", "\xC3\xA9", "\xE9"},
        {"\"\\u4E2D\"", "\xE4\xB8\xAD", "\x2D"},
        {"\"\\u0080\\u00FF\\u0100\"", "\xC2\x80\xC3\xBF\xC4\x80", std::string("\x80\xFF\x00", 3)},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80", std::string(1, '\0')},
        {"\"a\\u007Fb\"", "a\x7F" "b", "a\x7F" "b"},
    };
    for (const auto& c : cases) {
        Utf8Doc u;
        ASSERT_TRUE(u.Parse(c.text)) << c.text;
        // The string is built from its stored length, so an embedded NUL counts in the comparison.
        EXPECT_EQ(std::string(u.GetValue()->GetString(), u.GetValue()->GetStringLength()), c.utf8) << c.text;
        AsciiDoc a;
        ASSERT_TRUE(a.Parse(c.text)) << c.text;
        // The ASCII document keeps only the low 8 bits of each decoded code point, so a code point
        // above 0xFF can come out as any byte, NUL included.
        EXPECT_EQ(std::string(a.GetValue()->GetString(), a.GetValue()->GetStringLength()), c.ascii) << c.text;
    }

    // The stored byte is written back as it is.
    AsciiDoc a;
    ASSERT_TRUE(a.Parse("{\"e\":\"caf\\u00e9\"}"));
    EXPECT_EQ(a["e"].GetString(), "caf\xE9");
    EXPECT_EQ(a.ToString(), "{\"e\":\"caf\xE9\"}");
}

}  // namespace
}  // namespace jsdetail
}  // namespace morvi
