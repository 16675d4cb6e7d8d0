// Numbered-placeholder formatter: "{0}", "{1}", ... in a fixed pattern replaced by typed arguments.
//
// Argument kinds and how they are written:
//   std::string            its bytes, all of them (embedded NULs included)
//   const char* / char*    its bytes up to the NUL (a null pointer writes nothing)
//   signed integers        decimal with a leading '-' (up to 32 bits as int32_t, 64-bit as int64_t)
//   unsigned integers      decimal (up to 32 bits as uint32_t, 64-bit as uint64_t)
// bool and character types are refused at compile time: their written form would be a guess.
//
// There is no escape for a literal brace. A malformed pattern throws std::invalid_argument with
// "index is out of range.", "invalid argument." or "arg index out of range"; patterns are fixed
// texts of the program, so a throw is a fault of the program, never of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace morvi {

namespace format_detail {

template <class T>
struct TypeTag {
    using type = T;
};

template <class T>
struct DependentFalse : std::false_type {};

template <class Arg>
constexpr auto StoredKind() {
    using D = std::decay_t<Arg>;
    if constexpr (std::is_same_v<D, std::string>) {
        return TypeTag<std::string>{};
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        return TypeTag<const char*>{};
    } else if constexpr (std::is_same_v<D, bool> || std::is_same_v<D, char> ||
                         std::is_same_v<D, wchar_t> || std::is_same_v<D, char16_t> ||
                         std::is_same_v<D, char32_t>) {
        static_assert(DependentFalse<D>::value,
                      "FormatBraces: bool and character arguments are not supported; cast them");
        return TypeTag<void>{};
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        static_assert(sizeof(D) <= 8, "FormatBraces: integer wider than 64 bits");
        if constexpr (sizeof(D) <= 4) {
            return TypeTag<std::int32_t>{};
        } else {
            return TypeTag<std::int64_t>{};
        }
    } else if constexpr (std::is_integral_v<D> && std::is_unsigned_v<D>) {
        static_assert(sizeof(D) <= 8, "FormatBraces: integer wider than 64 bits");
        if constexpr (sizeof(D) <= 4) {
            return TypeTag<std::uint32_t>{};
        } else {
            return TypeTag<std::uint64_t>{};
        }
    } else {
        static_assert(DependentFalse<D>::value,
                      "FormatBraces: argument must be std::string, a char pointer or an integer");
        return TypeTag<void>{};
    }
}

}  // namespace format_detail

// The stored form of one argument of type Arg.
template <class Arg>
using FormatArgType = typename decltype(format_detail::StoredKind<Arg>())::type;

// The argument record: the arguments of one call, copied in order into their stored forms.
template <class... Args>
using FormatArgTuple = std::tuple<FormatArgType<Args>...>;

// Appends one stored argument by its kind.
void AppendFormatValue(const std::string& value, std::string& out);
void AppendFormatValue(const char* value, std::string& out);
void AppendFormatValue(std::int32_t value, std::string& out);
void AppendFormatValue(std::uint32_t value, std::string& out);
void AppendFormatValue(std::int64_t value, std::string& out);
void AppendFormatValue(std::uint64_t value, std::string& out);

// Throws std::invalid_argument("arg index out of range").
[[noreturn]] void ThrowArgIndexOutOfRange();

// Called with cursor on an opening brace; leaves it on the closing brace or on the pattern's
// terminating NUL. Returns the index (0..99), or -1 when the placeholder holds no digit.
// Throws std::invalid_argument on a malformed placeholder.
int ParseBraceIndex(const char*& cursor);

// Appends argument number index of the record to out; throws "arg index out of range" when the
// record has no such argument.
template <class... Ts>
void AppendFormatArg(int index, const std::tuple<Ts...>& record, std::string& out) {
    bool found = false;
    std::apply(
        [&](const auto&... values) {
            int position = 0;
            (void)position;
            // Short-circuits at the matching position.
            (void)((position++ == index ? (AppendFormatValue(values, out), found = true) : false) ||
                   ...);
        },
        record);
    if (!found) {
        ThrowArgIndexOutOfRange();
    }
}

namespace format_detail {

using AppendArgFn = void (*)(int index, const void* record, std::string& out);

// The scan of the pattern, shared by every argument list.
void FormatPattern(std::string& out, const char* pattern, AppendArgFn append, const void* record);

template <class Record>
void AppendArgThunk(int index, const void* record, std::string& out) {
    AppendFormatArg(index, *static_cast<const Record*>(record), out);
}

}  // namespace format_detail

// Appends the formatted pattern to out (out is not cleared). On a throw, what was appended before
// the fault stays in out.
template <class... Args>
void FormatBraces(std::string& out, const char* pattern, const Args&... args) {
    const FormatArgTuple<Args...> record(args...);
    format_detail::FormatPattern(out, pattern, &format_detail::AppendArgThunk<FormatArgTuple<Args...>>,
                                 &record);
}

// Builds a new text from the pattern (reserved to 2048 characters up front).
template <class... Args>
std::string FormatString(const char* pattern, const Args&... args) {
    std::string out;
    out.reserve(2048);
    FormatBraces(out, pattern, args...);
    return out;
}

}  // namespace morvi
