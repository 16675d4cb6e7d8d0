// Stand-in for the LSP control library, driven by the test that loads it.
//
// TALVIK_LSP_RECORD  file that gets one line per call, appended as the call begins:
//                      <time> <Function> [arguments]; StartLSPProxy writes "len=<n> hex=<the n
//                      bytes>"; time in 100 ns units (UTC), comparable with the installer's log
// TALVIK_LSP_SCRIPT  file of "key=value" lines, read again at every call:
//                      InstallLSPModule.result=0|1     (1)
//                      InstallLSPModule.catalog=0|1    (1) write the catalog entries on success
//                      StartLSPProxy.result=<int>      (0)
//                      UninstallLSPModule.leave=0|1    (0) leave the entries in the catalog
//                      <Function>.entered=<event>      set this named event when the call begins
//                      <Function>.gate=<event>         then wait (at most 60 s) until it is set
//                      <Function>.throw=1              then throw std::bad_alloc (a fault inside
//                                                      a stage of the caller; 64-bit, SEH unwinding)
//
// Installing writes the first entry of both Winsock catalogs of this machine's registry (an
// 888-byte PackedCatalogItem that starts with the path of provhook32.dll or provhook64.dll beside
// this library, and a ProtocolName holding "QuiloraSpeed"), after saving what stood there;
// uninstalling puts the saved entries back. It only ever does so under Wine, in the test's own
// prefix: on Windows InstallLSPModule refuses and writes nothing.
#include "talvik_lsp.h"
#include "standin_speed.h"
#include "standins/scriptrecord/scriptrecord.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const char kSavedBase[] = "Software\\QuiloraStandins\\TalvikLsp";
const DWORD kItemSize = 888;

CRITICAL_SECTION g_lock;
HMODULE g_self = nullptr;

struct Guard {
    Guard() { EnterCriticalSection(&g_lock); }
    ~Guard() { LeaveCriticalSection(&g_lock); }
};

// One line of the call record, stamped with the stand-ins' shared clock.
void Record(const std::string& line) {
    standin::AppendRecord("TALVIK_LSP_RECORD", std::to_string(standin::Now()) + " " + line);
}

// The entered and gate events of a call: tests open race windows with them.
void Checkpoints(const standin::Script& script, const char* function) {
    standin::SetNamedEvent(standin::Value(script, std::string(function) + ".entered", ""));
    standin::WaitNamedEvent(standin::Value(script, std::string(function) + ".gate", ""));
    if (standin::Value(script, std::string(function) + ".throw", "0") == "1") throw std::bad_alloc();
}

std::string OwnDir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_self, buf, sizeof(buf));
    std::string path(buf, n < sizeof(buf) ? n : 0);
    std::string::size_type slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string SavedKey(bool is32) { return std::string(kSavedBase) + (is32 ? "\\Saved32" : "\\Saved64"); }

struct RegValue {
    std::string name;
    DWORD type = 0;
    std::vector<unsigned char> data;
};

// Every value of a key; false when the key does not exist.
bool ReadValues(const std::string& path, std::vector<RegValue>& out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD name_len = sizeof(name);
        DWORD type = 0, size = 0;
        if (RegEnumValueA(key, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        RegValue v;
        v.name.assign(name, name_len);
        v.type = type;
        v.data.resize(size);
        DWORD got = size;
        if (RegQueryValueExA(key, v.name.c_str(), nullptr, &type, v.data.data(), &got) == ERROR_SUCCESS) {
            v.data.resize(got);
            out.push_back(v);
        }
    }
    RegCloseKey(key);
    return true;
}

bool WriteValues(const std::string& path, const std::vector<RegValue>& values) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const RegValue& v : values)
        ok = RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())) ==
                 ERROR_SUCCESS &&
             ok;
    RegCloseKey(key);
    return ok;
}

RegValue Dword(const char* name, DWORD value) {
    RegValue v;
    v.name = name;
    v.type = REG_DWORD;
    v.data.assign(reinterpret_cast<unsigned char*>(&value), reinterpret_cast<unsigned char*>(&value) + 4);
    return v;
}

bool SaveEntry(bool is32) {
    std::vector<RegValue> saved;
    std::vector<RegValue> current;
    bool existed = ReadValues(standin::CatalogEntryKey(is32), current);
    saved.push_back(Dword("~existed", existed ? 1 : 0));
    for (const RegValue& v : current) saved.push_back(v);
    return WriteValues(SavedKey(is32), saved);
}

bool WriteOwnEntry(bool is32) {
    std::string hook = OwnDir() + (is32 ? "\\provhook32.dll" : "\\provhook64.dll");
    RegValue item;
    item.name = "PackedCatalogItem";
    item.type = REG_BINARY;
    item.data.assign(kItemSize, 0);
    std::memcpy(item.data.data(), hook.c_str(), hook.size() < 259 ? hook.size() : 259);
    for (DWORD i = 260; i < kItemSize; ++i) item.data[i] = static_cast<unsigned char>(i * 7);
    RegValue name;
    name.name = "ProtocolName";
    name.type = REG_SZ;
    const char text[] = "QuiloraSpeed over [MSAFD Tcpip [TCP/IP]]";
    name.data.assign(text, text + sizeof(text));
    return WriteValues(standin::CatalogEntryKey(is32), {item, name});
}

void RestoreEntry(bool is32) {
    std::vector<RegValue> saved;
    if (!ReadValues(SavedKey(is32), saved)) return;  // nothing of ours stands there
    bool existed = false;
    std::vector<RegValue> values;
    for (const RegValue& v : saved) {
        if (v.name == "~existed")
            existed = v.data.size() == 4 && v.data[0] == 1;
        else
            values.push_back(v);
    }
    if (existed)
        WriteValues(standin::CatalogEntryKey(is32), values);
    else
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, standin::CatalogEntryKey(is32).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, SavedKey(is32).c_str());
}

void ForgetSaved(bool is32) { RegDeleteTreeA(HKEY_LOCAL_MACHINE, SavedKey(is32).c_str()); }

bool Installed(bool is32) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SavedKey(is32).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace

extern "C" {

bool __stdcall InstallLSPModule() {
    standin::Script script = standin::ReadScript("TALVIK_LSP_SCRIPT");
    Record("InstallLSPModule");
    Checkpoints(script, "InstallLSPModule");
    if (standin::Value(script, "InstallLSPModule.result", "1") != "1" || !standin::UnderWine()) return false;
    if (standin::Value(script, "InstallLSPModule.catalog", "1") != "1") return true;
    Guard guard;
    for (bool is32 : {true, false}) {
        // A second installation keeps what the first one saved: that is the catalog before us.
        if (!Installed(is32) && !SaveEntry(is32)) return false;
        if (!WriteOwnEntry(is32)) return false;
    }
    return true;
}

std::int32_t __stdcall StartLSPProxy(const char* param, std::uint32_t len) {
    standin::Script script = standin::ReadScript("TALVIK_LSP_SCRIPT");
    Record("StartLSPProxy len=" + std::to_string(len) + " hex=" + (param ? standin::Hex(param, len) : std::string("null")));
    Checkpoints(script, "StartLSPProxy");
    return static_cast<std::int32_t>(std::strtol(standin::Value(script, "StartLSPProxy.result", "0").c_str(), nullptr, 10));
}

std::int32_t __stdcall StopLSPProxy() {
    standin::Script script = standin::ReadScript("TALVIK_LSP_SCRIPT");
    Record("StopLSPProxy");
    Checkpoints(script, "StopLSPProxy");
    return 0;
}

std::int32_t __stdcall UninstallLSPModule() {
    standin::Script script = standin::ReadScript("TALVIK_LSP_SCRIPT");
    Record("UninstallLSPModule");
    Checkpoints(script, "UninstallLSPModule");
    if (!standin::UnderWine()) return 0;
    Guard guard;
    bool leave = standin::Value(script, "UninstallLSPModule.leave", "0") == "1";
    for (bool is32 : {true, false}) {
        if (leave)
            ForgetSaved(is32);
        else
            RestoreEntry(is32);
    }
    return 0;
}

std::uint64_t __stdcall GetLSPTransmitSpeed(std::int32_t protocol, std::int32_t direction) {
    standin::Script script = standin::ReadScript("TALVIK_LSP_SCRIPT");
    Record("GetLSPTransmitSpeed " + std::to_string(protocol) + " " + std::to_string(direction));
    Checkpoints(script, "GetLSPTransmitSpeed");
    if ((protocol != 0 && protocol != 1) || (direction != 0 && direction != 1)) return 0;
    if (standin::Value(script, "GetLSPTransmitSpeed.count", "0") == "1") {
        // The low half numbers the calls of each protocol and direction from 1, so a test can
        // tell every traffic report apart.
        static LONG calls[4];
        const LONG n = InterlockedIncrement(&calls[protocol * 2 + direction]);
        return (TALVIK_LSP_STANDIN_SPEED(protocol, direction) & ~0xFFFFFFFFull) | static_cast<std::uint32_t>(n);
    }
    return TALVIK_LSP_STANDIN_SPEED(protocol, direction);
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        InitializeCriticalSection(&g_lock);
    }
    return TRUE;
}
