// QuiloraSpeed entry. The client starts the engine with "start-tavc" ("debug_wku" second for
// clear, echoed log lines); anything else ends at once.
#include <windows.h>

#include <cstring>

#include "acc/talvik/accapp.h"
#include "acc/talvik/rundata.h"
#include "log/log.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "start-tavc") != 0) {
        return -1;
    }
    if (argc >= 3 && std::strcmp(argv[2], "debug_wku") == 0) {
        morvi::GetRunData().m_release_mode = false;
    }
    if (!morvi::GetAccApp()->BaseInit()) {
        morvi::UninitLog();
        return 0;
    }
    morvi::InstallCrashHandler();
    // Woken at once by an exit request, so the shutdown never waits out the pause.
    while (!morvi::GetRunData().m_exit) {
        morvi::ClientWatchdog();
        morvi::WaitForExitRequest(1000);
    }
    morvi::GetAccApp()->Uninit();
    morvi::UninitLog();
    // A console handler or session end that waits for the end of the shutdown holds on until
    // this return ends the process with 0. So the session end window is not stopped (that would
    // wait for its handler): it goes with the process.
    morvi::SignalShutdownDone();
    return 0;
}
