// What the catalog, LSP control and web API tests share: the Winsock catalog of the test's own
// Wine prefix, the scripts and records of the LSP library and installer stand-ins, and files
// beside the test program that a case hides for a while.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lsptest {

// The engine's directory in these tests: the test program's own (the stand-ins lie there).
std::string ModuleDir();

// A fresh path in the temporary directory, unique to this process and tag.
std::string TempPath(const std::string& tag);

std::vector<std::string> ReadLines(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// The first entry of one catalog. Values are written as given (sizes and types included).
struct CatalogValue {
    std::string name;
    std::uint32_t type;  // REG_BINARY, REG_SZ, ...
    std::string data;
};
void WriteEntry(bool is32, const std::vector<CatalogValue>& values);
void DeleteEntry(bool is32);
// Every value of both first entries, as text; equal texts mean an equal catalog.
std::string DumpCatalog();
// A system provider first in both catalogs, as a machine has before the engine's.
void SeedSystemCatalog();
// An 888-byte item starting with path (zero-padded).
std::string PackedItem(const std::string& path, std::size_t size = 888);
// The engine's provider first in both catalogs, written without the stand-ins.
void WriteEngineEntries();
// Whether either catalog names the engine's protocol.
bool CatalogHoldsEngine();

// Sets the stand-ins' environment for this process and its children: record and script of the
// LSP library, log and script of the installer; clears the catalog the stand-ins saved.
class StandinEnv {
public:
    explicit StandinEnv(const std::string& tag);
    ~StandinEnv();
    void LspScript(const std::string& lines) { WriteText(m_lsp_script, lines); }
    void SetupScript(const std::string& lines) { WriteText(m_setup_script, lines); }
    std::vector<std::string> LspCalls() const;     // function names in call order
    std::vector<std::string> LspRecord() const { return ReadLines(m_lsp_record); }
    std::vector<std::string> SetupRuns() const;    // "start b wsinit.mv", "end b wsinit.mv 0", ...
    std::vector<std::string> SetupLog() const { return ReadLines(m_setup_log); }

private:
    std::string m_lsp_record, m_lsp_script, m_setup_log, m_setup_script;
};

// Renames a file beside the test program away for the life of the guard.
class HiddenFile {
public:
    explicit HiddenFile(const std::string& name);
    ~HiddenFile();
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    bool m_ok = false;
};

// A named manual-reset event the stand-ins set or wait for, held open while the test runs (a
// set event whose last handle closes is gone before a late opener sees it).
class NamedEvent {
public:
    explicit NamedEvent(const std::string& tag);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    const std::string& name() const { return m_name; }
    void Set();
    bool Wait(unsigned timeout_ms);

private:
    std::string m_name;
    void* m_handle;
};

}  // namespace lsptest
