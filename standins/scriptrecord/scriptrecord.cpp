#include "standins/scriptrecord/scriptrecord.h"

#include <windows.h>

#include <cstdio>

namespace standin {

std::string Env(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
    return (n > 0 && n < sizeof(buf)) ? std::string(buf, n) : std::string();
}

Script ReadScript(const char* env_name) {
    Script out;
    std::string path = Env(env_name);
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char line[1024];
    while (std::fgets(line, sizeof(line), f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        std::string::size_type eq = s.find('=');
        if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
    }
    std::fclose(f);
    return out;
}

std::string Value(const Script& script, const std::string& key, const char* fallback) {
    auto it = script.find(key);
    return it == script.end() ? std::string(fallback) : it->second;
}

unsigned long long Now() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void AppendRecord(const char* env_name, const std::string& line) {
    std::string path = Env(env_name);
    if (path.empty()) return;
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

void SetNamedEvent(const std::string& name) {
    if (name.empty()) return;
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (h) {
        SetEvent(h);
        CloseHandle(h);
    }
}

void WaitNamedEvent(const std::string& name) {
    if (name.empty()) return;
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (h) {
        WaitForSingleObject(h, 60000);
        CloseHandle(h);
    }
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string CatalogEntryKey(bool is32) {
    return std::string("SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9") +
           (is32 ? "\\Catalog_Entries" : "\\Catalog_Entries64") + "\\000000000001";
}

std::string Hex(const void* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

}  // namespace standin
