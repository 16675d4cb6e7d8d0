// Stand-in for the LSP installer provsetup64.exe. It works on the first entry of both Winsock
// catalogs of this machine's registry, only under Wine (the test's own prefix):
//   -b NAME               backs them up into NAME beside this program
//   -r NAME               restores them from NAME (exit 2 when it is missing or unreadable)
//   "-checkLSP" "WORD"    exit 0 when the first entries' protocol names hold WORD, else 1
//
// PROVSETUP_LOG     file that gets "start <op> <name> <time>" when a run begins and
//                   "end <op> <name> <time> <exit>" when it ends (time: 100 ns units, UTC)
// PROVSETUP_SCRIPT  file of "key=value" lines, op being b, r or checkLSP:
//                     <op>.exit=<n>     exit code instead of the real one (the work is still done)
//                     <op>.ms=<n>       run at least this long
//                     <op>.entered=<e>  set the named event when the run begins
//                     <op>.gate=<e>     wait (at most 60 s) for the named event before working
//                     <op>.work=0       do nothing to the catalog or the file
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standins/scriptrecord/scriptrecord.h"

namespace {

// "start ..." and "end ..." lines of the runs, stamped with the stand-ins' shared clock.
void Log(const std::string& line) { standin::AppendRecord("PROVSETUP_LOG", line); }

std::string OwnDir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
    std::string path(buf, n < sizeof(buf) ? n : 0);
    return path.substr(0, path.find_last_of('\\'));
}

std::vector<unsigned char> Unhex(const std::string& s) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<unsigned char>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// "key <32|64> <0|1>" then "value <hex name> <type> <hex data>" lines per catalog.
bool Backup(const std::string& file) {
    std::string out;
    for (bool is32 : {true, false}) {
        HKEY key;
        bool exists = RegOpenKeyExA(HKEY_LOCAL_MACHINE, standin::CatalogEntryKey(is32).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
        out += std::string("key ") + (is32 ? "32" : "64") + (exists ? " 1\n" : " 0\n");
        if (!exists) continue;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD name_len = sizeof(name), type = 0, size = 0;
            if (RegEnumValueA(key, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
            std::vector<unsigned char> data(size + 1);
            DWORD got = size;
            if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) continue;
            out += "value " + standin::Hex(name, name_len) + " " + std::to_string(type) + " " +
                   standin::Hex(data.data(), got) + "\n";
        }
        RegCloseKey(key);
    }
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

bool Restore(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    struct Entry {
        bool seen = false, exists = false;
        std::vector<std::pair<std::string, std::pair<DWORD, std::vector<unsigned char>>>> values;
    } entries[2];
    int current = -1;
    char line[8192];
    while (std::fgets(line, sizeof(line), f)) {
        char a[16] = {}, b[4096] = {}, c[16] = {}, d[8192] = {};
        int n = std::sscanf(line, "%15s %4095s %15s %8191s", a, b, c, d);
        if (n >= 3 && std::strcmp(a, "key") == 0) {
            current = std::strcmp(b, "32") == 0 ? 0 : 1;
            entries[current].seen = true;
            entries[current].exists = std::strcmp(c, "1") == 0;
        } else if (n >= 3 && std::strcmp(a, "value") == 0 && current >= 0) {
            std::vector<unsigned char> name = Unhex(b);
            entries[current].values.push_back(
                {std::string(name.begin(), name.end()), {static_cast<DWORD>(std::strtoul(c, nullptr, 10)), Unhex(n == 4 ? d : "")}});
        }
    }
    std::fclose(f);
    if (!entries[0].seen || !entries[1].seen) return false;
    for (int i = 0; i < 2; ++i) {
        std::string path = standin::CatalogEntryKey(i == 0);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
        if (!entries[i].exists) continue;
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        for (auto& v : entries[i].values)
            RegSetValueExA(key, v.first.c_str(), 0, v.second.first, v.second.second.data(),
                           static_cast<DWORD>(v.second.second.size()));
        RegCloseKey(key);
    }
    return true;
}

bool FirstEntryHolds(bool is32, const std::string& word) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, standin::CatalogEntryKey(is32).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char name[1024] = {};
    DWORD got = sizeof(name) - 1;
    bool ok = RegQueryValueExA(key, "ProtocolName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &got) ==
              ERROR_SUCCESS;
    RegCloseKey(key);
    return ok && std::string(name).find(word) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long started = standin::Now();
    std::string op = argc > 1 ? argv[1] : "";
    std::string arg = argc > 2 ? argv[2] : "";
    std::string key = op == "-b" ? "b" : op == "-r" ? "r" : op == "-checkLSP" ? "checkLSP" : "";
    Log("start " + (key.empty() ? std::string("?") : key) + " " + arg + " " + std::to_string(started));
    standin::Script script = standin::ReadScript("PROVSETUP_SCRIPT");
    auto get = [&](const char* what, const char* def) { return standin::Value(script, key + "." + what, def); };
    standin::SetNamedEvent(get("entered", ""));
    standin::WaitNamedEvent(get("gate", ""));

    int code = 3;  // usage
    bool work = get("work", "1") == "1";
    if (!standin::UnderWine()) {
        code = 4;  // never on a real catalog
    } else if (key == "b") {
        code = !work || Backup(OwnDir() + "\\" + arg) ? 0 : 2;
    } else if (key == "r") {
        code = !work || Restore(OwnDir() + "\\" + arg) ? 0 : 2;
    } else if (key == "checkLSP") {
        code = FirstEntryHolds(true, arg) && FirstEntryHolds(false, arg) ? 0 : 1;
    }
    std::string exit_text = get("exit", "");
    if (!exit_text.empty()) code = std::atoi(exit_text.c_str());
    unsigned long long ms = std::strtoull(get("ms", "0").c_str(), nullptr, 10);
    if (ms > 0) {
        // The scripted duration of this run (a time-out test wants a slow installer).
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, static_cast<DWORD>(ms));
        CloseHandle(never);
    }
    Log("end " + (key.empty() ? std::string("?") : key) + " " + arg + " " + std::to_string(standin::Now()) + " " +
        std::to_string(code));
    return code;
}
