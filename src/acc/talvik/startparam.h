// The client's start parameter: a JSON text read into the values an acceleration starts from, and
// the masked form in which it may appear in a log line. No windows.h here: the reader is outside
// input and is fuzzed natively.
#pragma once

#include <cstdint>
#include <string>

namespace morvi {

// What one start parameter says. Keys read "always" replace the previous value (absent or not a
// string reads as ""); the optional ones say with their flag whether the text had them.
struct StartParam {
    std::string login_token;
    std::uint32_t user_id = 0;
    std::string proc_idx;
    std::string node_svr;
    std::string node_area;
    std::int64_t timestamp = 0;  // read and not used
    std::string node_id;
    std::string shunt_svr;
    bool is_flow = false;
    bool is_push = false;
    bool has_acc_mode = false;
    std::uint32_t acc_mode = 0;
    bool has_acc_domain = false;
    std::string acc_domain;
    bool has_product_id = false;
    std::string product_id;
};

// Parses text up to its first NUL. False when it is not JSON (out is left as it was). A JSON value
// that is not an object reads as an object without members. Never throws for any input.
bool ParseStartParam(const std::string& text, StartParam& out);

// Token, user id, game id and node address are all given.
bool IsStartParamComplete(const StartParam& param);

// Decimal text to number: leading white space and one sign, digits up to the first other
// character, a minus negating in the target type's arithmetic; no digits, or a magnitude that
// does not fit, gives 0.
std::uint32_t StartParamToU32(const std::string& text);
std::int64_t StartParamToI64(const std::string& text);

// The start parameter as a log line may show it: the values of every "login_token" and
// "api_secret" member (at any depth, duplicates included) replaced by kStartParamMask. A text that
// is not JSON is shown only by its length, since its secrets cannot be found in it reliably.
inline constexpr char kStartParamMask[] = "***";
std::string MaskStartParam(const std::string& text);

}  // namespace morvi
