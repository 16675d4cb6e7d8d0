#include "src/acc/talvik/lsptest_support.h"

#include <windows.h>

#include <cstdio>
#include <sstream>

namespace lsptest {

namespace {

const char kCatalogBase[] = "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9";

std::string EntryKey(bool is32) {
    return std::string(kCatalogBase) + (is32 ? "\\Catalog_Entries" : "\\Catalog_Entries64") + "\\000000000001";
}

std::string Hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

}  // namespace

std::string ModuleDir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
    std::string path(buf, n);
    return path.substr(0, path.find_last_of('\\'));
}

std::string TempPath(const std::string& tag) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof(dir), dir);
    static int serial = 0;
    return std::string(dir) + "lsptest_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial) +
           "_" + tag;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::string all;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) all.append(buf, n);
    std::fclose(f);
    std::istringstream in(all);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

void WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteEntry(bool is32, const std::vector<CatalogValue>& values) {
    DeleteEntry(is32);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, EntryKey(is32).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const CatalogValue& v : values)
        RegSetValueExA(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                       static_cast<DWORD>(v.data.size()));
    RegCloseKey(key);
}

void DeleteEntry(bool is32) { RegDeleteTreeA(HKEY_LOCAL_MACHINE, EntryKey(is32).c_str()); }

std::string DumpCatalog() {
    std::string out;
    for (bool is32 : {true, false}) {
        out += is32 ? "[32]" : "[64]";
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, EntryKey(is32).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            out += " none\n";
            continue;
        }
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD name_len = sizeof(name), type = 0, size = 0;
            if (RegEnumValueA(key, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
            std::string data(size, '\0');
            DWORD got = size;
            RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &got);
            data.resize(got);
            out += " " + std::string(name, name_len) + ":" + std::to_string(type) + ":" + Hex(data);
        }
        out += "\n";
        RegCloseKey(key);
    }
    return out;
}

std::string PackedItem(const std::string& path, std::size_t size) {
    std::string item(size, '\0');
    item.replace(0, path.size() < size ? path.size() : size, path.substr(0, size));
    for (std::size_t i = path.size() + 1; i < size; ++i) item[i] = static_cast<char>(i * 13);
    return item;
}

void SeedSystemCatalog() {
    for (bool is32 : {true, false}) {
        std::string name = "MSAFD Tcpip [TCP/IP]";
        WriteEntry(is32, {{"PackedCatalogItem", REG_BINARY,
                           PackedItem(is32 ? "%SystemRoot%\\syswow64\\mswsock.dll" : "%SystemRoot%\\system32\\mswsock.dll")},
                          {"ProtocolName", REG_SZ, name + '\0'}});
    }
}

void WriteEngineEntries() {
    for (bool is32 : {true, false})
        WriteEntry(is32, {{"PackedCatalogItem", REG_BINARY,
                           PackedItem(ModuleDir() + (is32 ? "\\provhook32.dll" : "\\provhook64.dll"))},
                          {"ProtocolName", REG_SZ, std::string("QuiloraSpeed [TCP/IP]") + '\0'}});
}

bool CatalogHoldsEngine() {
    std::string dump = DumpCatalog();
    return dump.find(Hex("QuiloraSpeed")) != std::string::npos;
}

StandinEnv::StandinEnv(const std::string& tag)
    : m_lsp_record(TempPath(tag + "_lsp.rec")),
      m_lsp_script(TempPath(tag + "_lsp.txt")),
      m_setup_log(TempPath(tag + "_setup.log")),
      m_setup_script(TempPath(tag + "_setup.txt")) {
    SetEnvironmentVariableA("TALVIK_LSP_RECORD", m_lsp_record.c_str());
    SetEnvironmentVariableA("TALVIK_LSP_SCRIPT", m_lsp_script.c_str());
    SetEnvironmentVariableA("PROVSETUP_LOG", m_setup_log.c_str());
    SetEnvironmentVariableA("PROVSETUP_SCRIPT", m_setup_script.c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\QuiloraStandins\\TalvikLsp");
}

StandinEnv::~StandinEnv() {
    for (const std::string* p : {&m_lsp_record, &m_lsp_script, &m_setup_log, &m_setup_script}) DeleteFileA(p->c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\QuiloraStandins\\TalvikLsp");
}

std::vector<std::string> StandinEnv::LspCalls() const {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(m_lsp_record)) {
        std::istringstream in(line);
        std::string time, name;
        in >> time >> name;
        out.push_back(name);
    }
    return out;
}

std::vector<std::string> StandinEnv::SetupRuns() const {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(m_setup_log)) {
        std::istringstream in(line);
        std::string what, op, name, time, code;
        in >> what >> op >> name >> time >> code;
        out.push_back(what + " " + op + " " + name + (code.empty() ? "" : " " + code));
    }
    return out;
}

HiddenFile::HiddenFile(const std::string& name) : m_path(ModuleDir() + "\\" + name) {
    m_ok = MoveFileExA(m_path.c_str(), (m_path + ".hidden").c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

HiddenFile::~HiddenFile() {
    if (m_ok) MoveFileExA((m_path + ".hidden").c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

NamedEvent::NamedEvent(const std::string& tag)
    : m_name("lsptest_" + std::to_string(GetCurrentProcessId()) + "_" + tag),
      m_handle(CreateEventA(nullptr, TRUE, FALSE, m_name.c_str())) {}

NamedEvent::~NamedEvent() {
    if (m_handle) CloseHandle(m_handle);
}

void NamedEvent::Set() { ::SetEvent(m_handle); }

bool NamedEvent::Wait(unsigned timeout_ms) { return WaitForSingleObject(m_handle, timeout_ms) == WAIT_OBJECT_0; }

}  // namespace lsptest
