#include "mvwin/project/baserpcsvr.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mvwin/project/msgrpcstub.h"
#include "mvwin/project/winhandles.h"
#include "rpc_fixture.h"

namespace morvi {
namespace {

using rpctest::CallerArgs;
using rpctest::CallResult;
using rpctest::ToHex;
using rpctest::RunCaller;
using rpctest::UniqueUuid;

// --- The wire form, read by a raw server that sees the request buffer itself. ---------------

const RPC_SYNTAX_IDENTIFIER kMsgRpcId = {
    {0x04bba4cc, 0x56e8, 0x490a, {0x93, 0x56, 0xcc, 0xc9, 0x7c, 0xe6, 0xdb, 0x43}}, {1, 0}};
const RPC_SYNTAX_IDENTIFIER kNdrSyntax = {
    {0x8a885d04, 0x1ceb, 0x11c9, {0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, {2, 0}};

std::mutex g_raw_mutex;
std::string g_raw_request;
unsigned int g_raw_proc = 0xffff;

void __RPC_STUB RawDispatch(PRPC_MESSAGE msg) {
    {
        std::lock_guard<std::mutex> lock(g_raw_mutex);
        g_raw_request.assign(static_cast<const char*>(msg->Buffer), msg->BufferLength);
        g_raw_proc = msg->ProcNum & 0x7fff;
    }
    msg->BufferLength = 0;
    I_RpcGetBuffer(msg);
}

RPC_DISPATCH_FUNCTION g_raw_functions[2] = {RawDispatch, RawDispatch};
RPC_DISPATCH_TABLE g_raw_table = {2, g_raw_functions, 0};
RPC_SERVER_INTERFACE g_raw_if = {
    sizeof(RPC_SERVER_INTERFACE),
    kMsgRpcId,
    kNdrSyntax,
    &g_raw_table, 0, nullptr, nullptr, nullptr, 0};

std::string Le32(unsigned v) {
    std::string s(4, '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
}

// A binding to the endpoint (with the object UUID unless it is empty); null when it fails.
handle_t Bind(const std::string& ep, const std::string& object) {
    RPC_CSTR text = nullptr;
    handle_t binding = nullptr;
    if (RpcStringBindingComposeA(object.empty() ? nullptr : reinterpret_cast<RPC_CSTR>(const_cast<char*>(object.c_str())),
                                 reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
                                 reinterpret_cast<RPC_CSTR>(const_cast<char*>(ep.c_str())), nullptr,
                                 &text) == RPC_S_OK) {
        if (RpcBindingFromStringBindingA(text, &binding) != RPC_S_OK) binding = nullptr;
        RpcStringFreeA(&text);
    }
    return binding;
}

// MIDL-built peers send nothing for the explicit binding handle: the request starts with the
// request id, then each BSTR as the user-marshal prefix and a FLAGGED_WORD_BLOB (unit count,
// byte length, unit count, units). widl 7.0 stubs without the fix-up put 4 handle bytes first.
TEST(MsgRpcWireTest, PostRequestIsRequestIdThenBlobsWithoutHandleBytes) {
    const std::string ep = UniqueUuid();
    ASSERT_EQ(RPC_S_OK, RpcServerUseProtseqEpA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), 20,
                                               reinterpret_cast<RPC_CSTR>(const_cast<char*>(ep.c_str())), nullptr));
    ASSERT_EQ(RPC_S_OK, RpcServerRegisterIf(&g_raw_if, nullptr, nullptr));
    ASSERT_EQ(RPC_S_OK, RpcServerListen(1, 20, TRUE));

    handle_t binding = Bind(ep, "");
    ASSERT_NE(nullptr, binding);

    BSTR data = SysAllocStringByteLen("a\0b", 3);
    BSTR session = SysAllocString(L"S");
    EXPECT_EQ(0u, MsgRpcGuardedPost(binding, 0x01020304, &data, &session));
    SysFreeString(data);
    SysFreeString(session);
    RpcBindingFree(&binding);
    // Listening stays on: Wine cannot start it again in this process once stopped.
    RpcServerUnregisterIf(&g_raw_if, nullptr, FALSE);

    std::string req;
    unsigned proc;
    {
        std::lock_guard<std::mutex> lock(g_raw_mutex);
        req = g_raw_request;
        proc = g_raw_proc;
    }
    EXPECT_EQ(1u, proc);
    const std::string prefix = Le32(0x72657355);  // "User"
    const std::string head = Le32(0x01020304) + prefix + Le32(2) + Le32(3) + Le32(2) + std::string("a\0b\0", 4) + prefix;
    ASSERT_GE(req.size(), head.size());
    EXPECT_EQ(ToHex(head), ToHex(req.substr(0, head.size())));
    // The runtime aligns the second pointee to 4 (Windows) or 8 (Wine) after its prefix.
    const std::string blob = Le32(1) + Le32(2) + Le32(1) + std::string("S\0", 2);
    const bool packed = req.size() == head.size() + blob.size() && req.substr(head.size()) == blob;
    const bool padded = req.size() == head.size() + 4 + blob.size() && req.substr(head.size()) == Le32(0) + blob;
    EXPECT_TRUE(packed || padded) << ToHex(req);
}

// --- Requests of a hostile caller, built by hand and sent to a server of the library. -------

const RPC_CLIENT_INTERFACE g_raw_client_if = {
    sizeof(RPC_CLIENT_INTERFACE),
    kMsgRpcId,
    kNdrSyntax,
    nullptr, 0, nullptr, 0, nullptr, 0};

// The status of operation 1 sent as exactly these request bytes.
RPC_STATUS SendRawPost(handle_t binding, const std::string& request) {
    RPC_MESSAGE msg{};
    msg.Handle = binding;
    msg.BufferLength = static_cast<unsigned>(request.size());
    msg.ProcNum = 1;
    msg.RpcInterfaceInformation = const_cast<RPC_CLIENT_INTERFACE*>(&g_raw_client_if);
    RPC_STATUS s = I_RpcGetBuffer(&msg);
    if (s != RPC_S_OK) return s;
    std::memcpy(msg.Buffer, request.data(), request.size());
    s = I_RpcSendReceive(&msg);
    if (s == RPC_S_OK) I_RpcFreeBuffer(&msg);
    return s;
}

// A BSTR on the wire: the user-marshal prefix, then unit count, byte length, unit count and the
// units as given. Request blobs that hold a multiple of 8 bytes of units keep the next blob where
// both Windows (4-aligned) and Wine (8-aligned after its prefix) look for it.
std::string WireBstr(unsigned units, unsigned bytes, unsigned units2, const std::string& data) {
    return Le32(0x72657355) + Le32(units) + Le32(bytes) + Le32(units2) + data;
}

std::string WireText(const std::string& ascii) {
    std::string units;
    for (char c : ascii) units += std::string(1, c) + '\0';
    return WireBstr(static_cast<unsigned>(ascii.size()), static_cast<unsigned>(units.size()),
                    static_cast<unsigned>(ascii.size()), units);
}

// Lengths that do not fit the request are refused as bad stub data before anything is read or
// allocated for them; the handler never runs and the server goes on.
TEST(MsgRpcWireTest, HostileBlobLengthsAreBadStubData) {
    rpctest::StartLog();
    const std::string ep = UniqueUuid();
    const std::string sid = UniqueUuid();
    BaseRpcSvr svr(1);
    std::mutex seen_mutex;
    std::vector<std::string> seen;
    svr.RegisterHandler(5, [&](int, const std::string& data, std::string*) {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.push_back(data);
    });
    ASSERT_TRUE(svr.InitRpc(ep, sid));
    handle_t binding = Bind(ep, sid);
    ASSERT_NE(nullptr, binding);

    const std::string req = Le32(5);
    const std::string session = WireText(sid);
    struct Case {
        const char* what;
        std::string request;
        RPC_STATUS status;
    } cases[] = {
        {"well formed, odd", req + WireBstr(4, 7, 4, std::string("abcdefg\0", 8)) + session, RPC_S_OK},
        {"null BSTR", req + WireBstr(0, 0xFFFFFFFF, 0, "") + session, RPC_S_OK},
        {"units past the end", req + WireBstr(0x10000, 2, 0x10000, "ab"), RPC_X_BAD_STUB_DATA},
        // Refused for the units before the byte length is tried: the runtime hands the
        // routine the end of the request.
        {"units past the end, huge", req + WireBstr(0x7FFFFFFF, 0xFFFFFFFE, 0x7FFFFFFF, "ab"), RPC_X_BAD_STUB_DATA},
        {"units over 31 bits", req + WireBstr(0x80000001, 2, 0x80000001, "ab"), RPC_X_BAD_STUB_DATA},
        {"bytes past the units", req + WireBstr(3, 8, 3, "abcdefgh") + session, RPC_X_BAD_STUB_DATA},
        {"bytes huge", req + WireBstr(4, 0xFFFFFFFE, 4, "abcdefgh") + session, RPC_X_BAD_STUB_DATA},
        {"unit counts differ", req + WireBstr(4, 8, 5, "abcdefgh") + session, RPC_X_BAD_STUB_DATA},
        {"header cut short", req + Le32(0x72657355) + Le32(1) + Le32(2), RPC_X_BAD_STUB_DATA},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, SendRawPost(binding, c.request)) << c.what;
    }
    {
        std::lock_guard<std::mutex> lock(seen_mutex);
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ("abcdefg", seen[0]);
        EXPECT_EQ("", seen[1]);
    }
    EXPECT_EQ(RPC_S_OK, SendRawPost(binding, req + WireBstr(4, 8, 4, "zzzzzzzz") + session));
    RpcBindingFree(&binding);
    std::lock_guard<std::mutex> lock(seen_mutex);
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("zzzzzzzz", seen[2]);
}

// The receiving routine alone, on blobs that end where an inaccessible page begins: a read past
// the blob would be an access violation instead of bad stub data.
TEST(MsgRpcWireTest, UnmarshalReadsNothingPastTheBlob) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    auto* mem = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(nullptr, mem);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(mem + page, page, PAGE_NOACCESS, &old));

    struct Case {
        const char* what;
        std::string wire;  // the blob after its prefix, whole 32-bit words
        unsigned long code;
        std::string bytes;
    } cases[] = {
        {"odd", Le32(2) + Le32(3) + Le32(2) + std::string("ab\0c", 4), 0, std::string("ab\0", 3)},
        {"empty", Le32(0) + Le32(0) + Le32(0), 0, ""},
        {"header cut short", Le32(1) + Le32(2), RPC_X_BAD_STUB_DATA, ""},
        {"nothing", "", RPC_X_BAD_STUB_DATA, ""},
        {"units past the end", Le32(3) + Le32(6) + Le32(3) + "abcd", RPC_X_BAD_STUB_DATA, ""},
        {"units past the end, huge", Le32(0x7FFFFFFF) + Le32(0xFFFFFFFE) + Le32(0x7FFFFFFF), RPC_X_BAD_STUB_DATA, ""},
        {"bytes past the units", Le32(2) + Le32(5) + Le32(2) + "abcd", RPC_X_BAD_STUB_DATA, ""},
        {"units over 31 bits", Le32(0x80000000) + Le32(0) + Le32(0x80000000), RPC_X_BAD_STUB_DATA, ""},
        {"unit counts differ", Le32(2) + Le32(4) + Le32(0) + "abcd", RPC_X_BAD_STUB_DATA, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0u, c.wire.size() % 4) << c.what;  // the routine aligns the start to 4
        unsigned char* at = mem + page - c.wire.size();
        std::memcpy(at, c.wire.data(), c.wire.size());
        MIDL_STUB_MESSAGE stub{};
        stub.BufferEnd = mem + page;
        USER_MARSHAL_CB cb{};
        cb.pStubMsg = &stub;
        cb.Signature = 0x55535243;  // 'USRC', as the runtime sets it
        struct Call {
            USER_MARSHAL_CB* cb;
            unsigned char* at;
            BSTR out;
        } call{&cb, at, nullptr};
        unsigned long code = MsgRpcGuardedCall(
            [](void* p) {
                auto* k = static_cast<Call*>(p);
                MsgBstr_UserUnmarshal(&k->cb->Flags, k->at, &k->out);
            },
            &call);
        EXPECT_EQ(c.code, code) << c.what;
        if (code == 0) {
            ASSERT_NE(nullptr, call.out) << c.what;
            EXPECT_EQ(ToHex(c.bytes), ToHex(std::string(reinterpret_cast<const char*>(call.out), SysStringByteLen(call.out))))
                << c.what;
        }
        SysFreeString(call.out);
    }
    VirtualFree(mem, 0, MEM_RELEASE);
}

// --- Servers of the library, driven across processes by the caller stand-in. ---------------

class BaseRpcSvrTest : public ::testing::Test {
protected:
    void SetUp() override { rpctest::StartLog(); }

    // A server whose handlers echo with a mark and count their calls.
    void Serve(BaseRpcSvr& svr, const std::string& mark, std::atomic<int>& calls) {
        svr.RegisterHandler(1, [&calls, mark](int, const std::string& data, std::string* reply) {
            ++calls;
            if (reply) *reply = mark + data;
        });
    }
};

TEST_F(BaseRpcSvrTest, TwoServersOnOneEndpointAreToldApartBySessionId) {
    const std::string ep = UniqueUuid();
    const std::string s1 = UniqueUuid();
    const std::string s2 = UniqueUuid();
    BaseRpcSvr one(1), two(1);
    std::atomic<int> calls_one{0}, calls_two{0};
    Serve(one, "one:", calls_one);
    Serve(two, "two:", calls_two);
    ASSERT_TRUE(one.InitRpc(ep, s1));
    // The second meets "endpoint in use", "type registered" and "already listening" on Windows
    // (Wine answers 0 to the first): both are success.
    ASSERT_TRUE(two.InitRpc(ep, s2));

    struct Case {
        std::string object, session, reply;
    } cases[] = {
        {s1, s1, "one:x"},
        {s2, s2, "two:x"},
        {s1, s2, "two:x"},  // the object UUID admits the call, the session id picks the server
    };
    for (const auto& c : cases) {
        CallResult r = RunCaller(CallerArgs(ep, 0, 1, c.session, c.object, "x"));
        EXPECT_EQ(0, r.status) << c.object << " " << c.session;
        EXPECT_EQ(ToHex(c.reply), r.reply_hex) << c.object << " " << c.session;
    }
    EXPECT_EQ(1, calls_one.load());
    EXPECT_EQ(2, calls_two.load());

    // Unknown session: operation 0 completes with an empty reply, operation 1 without effect.
    const std::string unknown = UniqueUuid();
    CallResult r = RunCaller(CallerArgs(ep, 0, 1, unknown, s1, "x"));
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(r.has_reply);
    EXPECT_EQ("", r.reply_hex);
    EXPECT_EQ(0, RunCaller(CallerArgs(ep, 1, 1, unknown, s1, "x")).status);
    EXPECT_EQ(1, calls_one.load());
    EXPECT_EQ(2, calls_two.load());

    // A second InitRpc of a running server changes nothing and logs nothing.
    const std::string before = rpctest::DefaultLog();
    EXPECT_TRUE(one.InitRpc(UniqueUuid(), UniqueUuid()));
    EXPECT_EQ(before, rpctest::DefaultLog());
    EXPECT_EQ(1u, rpctest::Count(before, "BaseRpcSvr InitRpc " + s1 + " success"));
    EXPECT_EQ(0u, rpctest::Count(before, "DispatchMsg no handler"));
}

TEST_F(BaseRpcSvrTest, PayloadBytesSurviveBothWays) {
    const std::string ep = UniqueUuid();
    const std::string sid = UniqueUuid();
    BaseRpcSvr svr(1);
    std::mutex seen_mutex;
    std::string seen;
    svr.RegisterHandler(2, [&](int, const std::string& data, std::string* reply) {
        {
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen = data;
        }
        if (reply) *reply = data;
    });
    ASSERT_TRUE(svr.InitRpc(ep, sid));
    const std::string payloads[] = {std::string(), std::string(1, '\0'), std::string("\0A\0\xff\0", 5),
                                    std::string("even", 4), std::string(4097, '\x80')};
    for (const auto& p : payloads) {
        for (int op : {0, 1}) {
            CallResult r = RunCaller(CallerArgs(ep, op, 2, sid, sid, p));
            EXPECT_EQ(0, r.status) << ToHex(p);
            if (op == 0) {
                EXPECT_EQ(ToHex(p), r.reply_hex);
            }
            std::lock_guard<std::mutex> lock(seen_mutex);
            EXPECT_EQ(ToHex(p), ToHex(seen)) << "op " << op;
        }
    }
    // 64 KiB and one byte: beyond one buffer fragment, odd.
    CallResult big = RunCaller("--endpoint " + ep + " --op 0 --req 2 --session " + sid + " --object " + sid +
                               " --pattern 65537 --expect-echo");
    EXPECT_EQ(0, big.exit_code);
    std::lock_guard<std::mutex> lock(seen_mutex);
    ASSERT_EQ(65537u, seen.size());
    EXPECT_EQ(static_cast<char>(65536 * 7 + 3), seen.back());
}

TEST_F(BaseRpcSvrTest, FirstRegistrationOfAnIdStaysAndTheDefaultTakesTheRest) {
    const std::string ep = UniqueUuid();
    const std::string sid = UniqueUuid();
    BaseRpcSvr svr(1);
    auto answer = [](const char* text) {
        return [text](int, const std::string&, std::string* reply) {
            if (reply) *reply = text;
        };
    };
    svr.RegisterHandler(7, answer("first"));
    ASSERT_TRUE(svr.InitRpc(ep, sid));
    svr.RegisterHandler(7, answer("second"));   // ignored
    svr.RegisterHandler(0, answer("default1"), true);
    svr.RegisterHandler(0, answer("default2"), true);  // replaces the default
    EXPECT_EQ(ToHex("first"), RunCaller(CallerArgs(ep, 0, 7, sid, sid, "")).reply_hex);
    EXPECT_EQ(ToHex("default2"), RunCaller(CallerArgs(ep, 0, 8, sid, sid, "")).reply_hex);
}

TEST_F(BaseRpcSvrTest, NoHandlerLogsTheByteCountNotTheBytes) {
    const std::string ep = UniqueUuid();
    const std::string sid = UniqueUuid();
    BaseRpcSvr svr(1);
    ASSERT_TRUE(svr.InitRpc(ep, sid));
    const std::string secret = "{\"login_token\":\"tok-5ecret\"}";
    CallResult r = RunCaller(CallerArgs(ep, 0, 42, sid, sid, secret));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.reply_hex);
    const std::string log = rpctest::DefaultLog();
    EXPECT_EQ(1u, rpctest::Count(log, "BaseRpcSvr DispatchMsg no handler func rpc_server[" + ep + "] session_id[" +
                                          sid + "] req_id[42] req_len[" + std::to_string(secret.size()) + "]"));
    EXPECT_EQ(std::string::npos, log.find("tok-5ecret"));
    EXPECT_EQ('E', rpctest::LevelOf(log, "DispatchMsg no handler"));
}

TEST_F(BaseRpcSvrTest, ThrowingHandlerGivesAnEmptyReplyAndTheServerGoesOn) {
    const std::string ep = UniqueUuid();
    const std::string sid = UniqueUuid();
    BaseRpcSvr svr(1);
    svr.RegisterHandler(3, [](int, const std::string&, std::string* reply) {
        if (reply) *reply = "partial";
        throw std::runtime_error("handler broke");
    });
    svr.RegisterHandler(4, [](int, const std::string&, std::string* reply) {
        if (reply) *reply = "fine";
    });
    ASSERT_TRUE(svr.InitRpc(ep, sid));
    CallResult r = RunCaller(CallerArgs(ep, 0, 3, sid, sid, "a"));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.reply_hex);
    EXPECT_EQ(0, RunCaller(CallerArgs(ep, 1, 3, sid, sid, "a")).status);
    EXPECT_EQ(ToHex("fine"), RunCaller(CallerArgs(ep, 0, 4, sid, sid, "")).reply_hex);
}

TEST_F(BaseRpcSvrTest, EmptySessionIdServesCallsWithoutObjectUuid) {
    const std::string ep = UniqueUuid();
    BaseRpcSvr svr(1);
    std::atomic<int> calls{0};
    Serve(svr, "nil:", calls);
    ASSERT_TRUE(svr.InitRpc(ep, ""));
    EXPECT_EQ(ToHex("nil:q"), RunCaller(CallerArgs(ep, 0, 1, "", "", "q")).reply_hex);
    EXPECT_EQ(0, RunCaller(CallerArgs(ep, 1, 1, "", "", "q")).status);
    EXPECT_EQ(2, calls.load());
}

// A server that never entered the registry (not initialised, or its InitRpc failed) leaves the
// entry of its empty session id alone when it goes: the server that serves that id keeps its
// calls.
TEST_F(BaseRpcSvrTest, AServerThatNeverRegisteredLeavesTheEmptySessionIdToItsServer) {
    const std::string ep = UniqueUuid();
    BaseRpcSvr serving(1);
    std::atomic<int> calls{0};
    Serve(serving, "nil:", calls);
    ASSERT_TRUE(serving.InitRpc(ep, ""));

    struct Case {
        const char* what;
        std::function<void(BaseRpcSvr&)> prepare;
    } cases[] = {
        {"never initialised", [](BaseRpcSvr&) {}},
        {"InitRpc failed", [](BaseRpcSvr& s) { EXPECT_FALSE(s.InitRpc(UniqueUuid(), "not-a-uuid")); }},
        {"FinalRpc without InitRpc", [](BaseRpcSvr& s) { EXPECT_TRUE(s.FinalRpc()); }},
    };
    int want = 0;
    for (const Case& c : cases) {
        {
            BaseRpcSvr other(1);
            c.prepare(other);
        }
        EXPECT_EQ(ToHex("nil:q"), RunCaller(CallerArgs(ep, 0, 1, "", "", "q")).reply_hex) << c.what;
        EXPECT_EQ(++want, calls.load()) << c.what;
    }
}

// The same after FinalRpc, whose session id is then empty. FinalRpc ends the listening of the
// whole process, so the calls go to the server routine here, as the runtime would make them.
TEST_F(BaseRpcSvrTest, AFinalisedServerLeavesTheEmptySessionIdToItsServer) {
    const std::string ep = UniqueUuid();
    const std::string sid = UniqueUuid();
    BaseRpcSvr serving(1);
    std::atomic<int> calls{0};
    Serve(serving, "nil:", calls);
    ASSERT_TRUE(serving.InitRpc(ep, ""));
    auto call = [](const std::string& session) {
        BSTR data = SysAllocStringByteLen("q", 1);
        BSTR session_id = nullptr;
        if (!session.empty()) {
            const std::wstring wide(session.begin(), session.end());
            session_id = SysAllocString(wide.c_str());
        }
        BSTR reply = nullptr;
        RpcSendMsgHandler(nullptr, 1, &data, &session_id, &reply);
        std::string out = reply ? std::string(reinterpret_cast<const char*>(reply), SysStringByteLen(reply)) : "";
        SysFreeString(reply);
        SysFreeString(session_id);
        SysFreeString(data);
        return out;
    };
    {
        BaseRpcSvr other(1);
        std::atomic<int> other_calls{0};
        Serve(other, "other:", other_calls);
        ASSERT_TRUE(other.InitRpc(ep, sid));
        EXPECT_EQ("other:q", call(sid));
        EXPECT_TRUE(other.FinalRpc());
        EXPECT_EQ("", call(sid)) << "its own entry is gone";
        EXPECT_EQ("nil:q", call(""));
    }
    EXPECT_EQ("nil:q", call(""));
    EXPECT_EQ(2, calls.load());
}

TEST_F(BaseRpcSvrTest, InitRpcRefusesTextsThatAreNoUuids) {
    BaseRpcSvr svr(1);
    const std::string ep = UniqueUuid();
    EXPECT_FALSE(svr.InitRpc(ep, "not-a-uuid"));
    EXPECT_FALSE(svr.InitRpc("no-uuid-" + std::to_string(GetCurrentProcessId()), UniqueUuid()));
    const std::string log = rpctest::DefaultLog();
    EXPECT_EQ(1u, rpctest::Count(log, "BaseRpcSvr InitRpc UuidFromStringA ClientUuidnot-a-uuid failed, status=1705"));
    EXPECT_EQ(1u, rpctest::Count(log, "BaseRpcSvr InitRpc UuidFromStringA MgrTypeUuidno-uuid-"));
    // Not running: dispatching does nothing.
    bool called = false;
    svr.RegisterHandler(1, [&](int, const std::string&, std::string*) { called = true; });
    std::string reply;
    svr.DispatchMsg(1, "x", &reply);
    EXPECT_FALSE(called);
    EXPECT_TRUE(svr.FinalRpc());
}

// Handlers that are still running when their server is finalised. Each test is its own process:
// under Wine a process listens only once.
class FinalRpcDrainTest : public BaseRpcSvrTest {
protected:
    FinalRpcDrainTest()
        : m_entered(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_release(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_ep(UniqueUuid()),
          m_sid(UniqueUuid()) {}
    ~FinalRpcDrainTest() override {
        SetEvent(m_release.get());
        if (m_caller.joinable()) m_caller.join();
    }

    // Serves request 5 with a handler that holds on until m_release, and posts it from another
    // process; returns once the handler runs.
    void StartHeldCall(BaseRpcSvr& svr) {
        svr.RegisterHandler(5, [this](int, const std::string&, std::string*) {
            SetEvent(m_entered.get());
            WaitForSingleObject(m_release.get(), 60000);
            m_left = true;
        });
        ASSERT_TRUE(svr.InitRpc(m_ep, m_sid));
        m_caller = std::thread([this] { m_status = RunCaller(CallerArgs(m_ep, 1, 5, m_sid, m_sid, "x")).status; });
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(m_entered.get(), 30000));
    }

    UniqueHandle m_entered;
    UniqueHandle m_release;
    const std::string m_ep;
    const std::string m_sid;
    std::atomic<bool> m_left{false};
    std::atomic<long> m_status{-1};
    std::thread m_caller;
};

TEST_F(FinalRpcDrainTest, FinalRpcReturnsOnlyAfterTheHandlerLeft) {
    auto svr = std::make_unique<BaseRpcSvr>(1);
    StartHeldCall(*svr);
    UniqueHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> result{false};
    std::thread finaliser([&] {
        result = svr->FinalRpc();
        SetEvent(done.get());
    });
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(done.get(), 300));
    EXPECT_FALSE(m_left.load());
    SetEvent(m_release.get());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(done.get(), 30000));
    finaliser.join();
    EXPECT_TRUE(result.load());
    EXPECT_TRUE(m_left.load());
    svr.reset();  // at once: the routine that is still leaving must not need the server
    m_caller.join();
    EXPECT_EQ(0, m_status.load());
}

TEST_F(FinalRpcDrainTest, FinalRpcGivesUpOnAHandlerThatDoesNotLeave) {
    BaseRpcSvr svr(1);
    StartHeldCall(svr);
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(svr.FinalRpc());
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_GE(took + 32, BaseRpcSvr::kCallDrainMs);
    EXPECT_LT(took, BaseRpcSvr::kCallDrainMs + 5000);
    EXPECT_FALSE(m_left.load());
    EXPECT_EQ('E', rpctest::LevelOf(rpctest::DefaultLog(), "FinalRpc session_id:" + m_sid + " calls still running after"));
    SetEvent(m_release.get());
    m_caller.join();
    EXPECT_TRUE(m_left.load());
}

// An owner that did not finalise: the destructor's wait gives up the same way, and says so.
TEST_F(FinalRpcDrainTest, DestructorTellsOfAHandlerThatDoesNotLeave) {
    auto svr = std::make_unique<BaseRpcSvr>(1);
    StartHeldCall(*svr);
    const ULONGLONG start = GetTickCount64();
    svr.reset();
    EXPECT_GE(GetTickCount64() - start + 32, BaseRpcSvr::kCallDrainMs);
    EXPECT_FALSE(m_left.load());
    EXPECT_EQ('E', rpctest::LevelOf(rpctest::DefaultLog(), "~BaseRpcSvr session_id:" + m_sid + " calls still running after"));
    SetEvent(m_release.get());
    m_caller.join();
    EXPECT_TRUE(m_left.load());
}

// A handler that finalises its own server does not wait for itself.
TEST_F(FinalRpcDrainTest, AHandlerMayFinaliseItsOwnServer) {
    BaseRpcSvr svr(1);
    std::atomic<bool> result{false};
    std::atomic<ULONGLONG> took{~0ull};
    svr.RegisterHandler(6, [&](int, const std::string&, std::string*) {
        const ULONGLONG start = GetTickCount64();
        result = svr.FinalRpc();
        took = GetTickCount64() - start;
    });
    ASSERT_TRUE(svr.InitRpc(m_ep, m_sid));
    EXPECT_EQ(0, RunCaller(CallerArgs(m_ep, 1, 6, m_sid, m_sid, "x")).status);
    EXPECT_TRUE(result.load());
    EXPECT_LT(took.load(), 3000u);
}

// Last in this program: under Wine nothing of this process listens again afterwards.
TEST_F(BaseRpcSvrTest, FinalRpcSilencesEveryServerOfTheProcessAndInitRpcRevives) {
    const std::string ep = UniqueUuid();
    const std::string s1 = UniqueUuid();
    const std::string s2 = UniqueUuid();
    BaseRpcSvr one(1), two(1);
    std::atomic<int> calls_one{0}, calls_two{0};
    Serve(one, "one:", calls_one);
    Serve(two, "two:", calls_two);
    ASSERT_TRUE(one.InitRpc(ep, s1));
    ASSERT_TRUE(two.InitRpc(ep, s2));
    ASSERT_EQ(ToHex("two:y"), RunCaller(CallerArgs(ep, 0, 1, s2, s2, "y")).reply_hex);

    EXPECT_TRUE(one.FinalRpc());
    // The other server no longer gets calls: they fail (Windows and Wine: 1722, the interface
    // is gone) and never reach its handler.
    CallResult r = RunCaller(CallerArgs(ep, 0, 1, s2, s2, "y"), 0);
    EXPECT_NE(0, r.status);
    EXPECT_EQ(1, calls_two.load());
    EXPECT_TRUE(one.FinalRpc());  // not running: only the registry entry goes

    // Initialised again, the server takes calls again on Windows. Wine's rpcrt4 cannot start
    // listening again in a process once it was stopped, so there only InitRpc is checked.
    ASSERT_TRUE(one.InitRpc(ep, s1));
    if (!rpctest::IsWine()) {
        EXPECT_EQ(ToHex("one:z"), RunCaller(CallerArgs(ep, 0, 1, s1, s1, "z")).reply_hex);
        EXPECT_EQ(1, calls_one.load());
    }
}

}  // namespace
}  // namespace morvi
