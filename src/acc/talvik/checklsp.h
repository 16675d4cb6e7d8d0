// Winsock catalog check and repair: whether the engine's layered service provider stands first in
// the catalog, the two catalog backups beside the engine (made and restored by the LSP installer),
// and the repair that runs on the catalog check timer while acceleration runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace morvi {

// The catalog check timer on the run data's timer thread (armed by the start, killed by the stop).
constexpr std::int32_t TIMER_LSP_CHECK = 103;
constexpr std::uint32_t kLspCheckIntervalMs = 300;

// Backup names, beside the engine.
extern const char kFirstStartBackup[];  // "wsinit.mv"
extern const char kInstalledBackup[];   // "wslsp.mv"

// Whether the first entry of the 32-bit (is32) or 64-bit catalog is library (file name, any case)
// with a protocol name that contains protocol (exact case).
bool CheckCatalogEntry(const std::string& protocol, const std::string& library, bool is32);

// The engine's provider is first in the 32-bit catalog and, on 64-bit Windows, in the 64-bit one.
bool IsLspOnTop();

// Has the installer back the catalog up into name beside the engine, and waits for it.
void backupRegWS(const std::string& name);

// Has the installer restore the catalog from name beside the engine and waits for it; false
// (nothing started) when that file does not exist.
bool LoadRegWS(const std::string& name);

// How one installer run went: kDone ended within the wait; kNotStarted could not be started (or
// the backup to restore is missing); kTimedOut outlived the wait and runs on; kBusy not started,
// an earlier run still ran after waiting for it once more; kExiting refused, the engine exits.
enum class InstallerRun { kDone, kNotStarted, kTimedOut, kBusy, kExiting };

// backupRegWS and CheckAndLoadRegWS with the way their installer run went, for the start: it
// must not install beside a run still under way, and once the engine exits it starts no run
// (kExiting): the shutdown would wait behind it. CheckAndLoadRun gives kDone, running nothing,
// when the provider is first. BackupRun with refuse_when_exiting false runs also while the
// engine exits, as backupRegWS does.
InstallerRun BackupRun(const std::string& name, bool refuse_when_exiting = true);
InstallerRun CheckAndLoadRun();

// Runs work under the installer lock once no installer run is under way (waiting for one that
// outlived its wait, bounded by the installer's wait), so no run starts beside it; false, work
// not run, when that run still goes on.
bool WhenInstallerIdle(const std::function<void()>& work);
// The same for the start: kDone (work ran), kBusy (that run still goes on) or kExiting (the
// engine exits: neither the wait nor work begins, also when the exit came during the wait).
InstallerRun WhenInstallerIdleUnlessExiting(const std::function<void()>& work);

// Deletes both backups.
void RemoveRegWSBackups();
// Deletes both backups unless an installer run is under way (then false, nothing deleted): never
// waits, for a shutdown that has no installation to undo.
bool RemoveRegWSBackupsIfIdle();

// IsLspOnTop, or else the result of restoring the after-installation backup.
bool CheckAndLoadRegWS();

// Timer callback of TIMER_LSP_CHECK: puts the provider first again when it is not.
void checkAndRePair(std::int32_t timer_id);

// The installer's own check of the provider (request 1016); false when it failed or could not
// tell (see checklsp.cpp). Once the process is exiting it runs nothing and returns false with
// *refused set: the flag is read again under the installer lock, so no check starts beside the
// shutdown's uninstallation.
bool installLSP(bool* refused = nullptr);

// Returns once no installer run is under way (a check of installLSP that is still running, or
// a run that outlived its wait); bounded by the installer's wait.
void WaitForInstallerIdle();

// The three files the installation needs beside the engine: installer and both hook libraries.
bool LspFilesExist();

}  // namespace morvi
