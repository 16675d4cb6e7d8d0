// The texts of the web API calls and of the LSP side's speed-log entries, without the transport:
// the game-list answer, the report body and answer, one stored speed-log entry, and the LSP
// proxy's parameter. Platform-neutral (the host build fuzzes the parsers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "json/jsonwrapper.h"

namespace morvi {

using JsUtf8Interface = jsdetail::JsonInterface<rapidjson::UTF8<char>, 1>;
using JsUtf8Val = jsdetail::BaseJsVal<rapidjson::UTF8<char>, 1>;
using JsAsciiInterface = jsdetail::JsonInterface<rapidjson::ASCII<char>, 0>;
using JsAsciiVal = jsdetail::BaseJsVal<rapidjson::ASCII<char>, 0>;

// One process of the game list, with the run data's field names.
struct ProcRule {
    std::string process_name;
    std::string sign_md5;
    std::string file_md5;
    std::string allow_tcp;
    std::string allow_udp;
    std::vector<std::string> speed_domain;
    std::string allow_flow;
    std::string allow_dnshijack;
    std::string allow_dnsbynode;
};

struct GameListAnswer {
    std::int32_t code = 0;  // a missing or non-integer code counts as 0
    bool has_data = false;  // data is an object with at least one member
    std::string name;
    std::vector<ProcRule> processes;
};

// Turns one text value of an answer into the engine's code page; null keeps it as it is.
using TextConvert = std::function<std::string(const std::string&)>;

// False when the body is not JSON. The body is parsed as it came; every text value then goes
// through convert, so a converted character whose trail byte is a backslash never reaches the
// parser.
bool ParseGameList(const std::string& body, const TextConvert& convert, GameListAnswer& out);

// The code of a report answer; false when the body is not JSON.
bool ParseAnswerCode(const std::string& body, std::int32_t& code);

// RFC 3986 percent-encoding: the unreserved characters (ALPHA, DIGIT, "-", ".", "_", "~") stay
// as they are, every other byte becomes "%" and two upper-case hex digits.
std::string PercentEncode(const std::string& text);

// "{base}/client/game-list?game_id={id}" with the id percent-encoded, so that no id can add to
// or change the query; the base is used unchanged.
std::string GameListUrl(const std::string& base, const std::string& game_id);

// Appends a deep copy of source (made with target's allocator) to target, which becomes an empty
// array first when it is not one. The copy keeps its walk on the heap, whatever the nesting.
void JsonArrayAppendCopy(JsUtf8Interface target, JsUtf8Interface source);

// The report body of the pending texts (ascending byte order, no duplicates): {"speed_addr":[...]}
// of those that parse; "null" when none does.
std::string BuildSpeedLogReportBody(const std::set<std::string>& texts);

// Limits on an entry of the LSP side before it is parsed, copied and kept.
constexpr std::size_t kSpeedLogEntryMaxBytes = 64 * 1024;
constexpr int kSpeedLogEntryMaxDepth = 32;

enum class SpeedLogEntryResult { kStored, kNotJson, kTooLarge, kTooDeep };

// One speed-log entry as it is kept: the request with game_id and game_name (UTF-8) set, each
// replaced where the request has it and added at the end otherwise.
SpeedLogEntryResult BuildSpeedLogEntry(const std::string& request, const std::string& game_id,
                                       const std::string& game_name_utf8, std::string& entry);

// Deepest nesting of arrays and objects in a JSON text, counted outside strings; stops counting
// past limit (and returns limit + 1).
int JsonNestingDepth(const std::string& text, int limit);

// The LSP proxy's parameter.
struct LspParamInput {
    std::string token;
    std::uint32_t user = 0;
    std::string product;
    std::string node_address;
    std::string virtual_ip;
    std::string shunt_address;
    bool debug = false;
    std::vector<ProcRule> processes;
};

// What stands in the log for the token's value.
extern const char kLspTokenMask[];

// Compact JSON, members in the order the LSP side reads them; no "processes" for an empty list,
// no "domains" for a process without any.
std::string BuildLspParamText(const LspParamInput& input);

}  // namespace morvi
