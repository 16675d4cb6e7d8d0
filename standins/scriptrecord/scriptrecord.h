// What the stand-ins that a test scripts share: the "key=value" script file a test names in an
// environment variable, the record file each run or call appends a line to, the named events
// with which a test opens race windows, and the first entries of the prefix's Winsock catalogs.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace standin {

using Script = std::map<std::string, std::string>;

// The value of an environment variable; "" when unset or longer than 1023 bytes.
std::string Env(const char* name);

// The "key=value" lines of the file that the variable names (read again at every call, so a
// test can change it while the stand-in runs); empty when there is none.
Script ReadScript(const char* env_name);
std::string Value(const Script& script, const std::string& key, const char* fallback);

// The system time in 100 ns units (UTC): the record files of all stand-ins share this clock.
unsigned long long Now();

// Appends line and a line end to the file that the variable names, in one write: lines of
// threads and processes that write at once never mix. Nothing when the variable is unset.
void AppendRecord(const char* env_name, const std::string& line);

// A named manual-reset event: set it (entered), or wait at most 60 s until it is set (gate).
// Nothing for an empty name.
void SetNamedEvent(const std::string& name);
void WaitNamedEvent(const std::string& name);

// The stand-ins change a catalog only under Wine, in the test's own prefix.
bool UnderWine();

// The first entry of the 32-bit or the 64-bit catalog, under HKEY_LOCAL_MACHINE.
std::string CatalogEntryKey(bool is32);

std::string Hex(const void* bytes, std::size_t length);

}  // namespace standin
