// Holds the prefix's default desktop for as long as the prefix's server runs.
//
// Wine starts its desktop process (explorer.exe /desktop) from the first program that needs the
// desktop, and that process keeps the program's standard error; it ends about a second after the
// desktop's last user. In a test run, a test started while the desktop was idle would hand its
// output pipe to the next desktop process, which then lives on as long as other tests keep the
// desktop busy, so ctest waits for the pipe long after the test has ended. Started once, with no
// test's pipes, and kept as a user, the desktop process never has to start again.
//
// usage: desktop_keeper.exe READY_FILE   (the file is written once the desktop is up)
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Returns once the desktop process has made the desktop window.
    if (!GetDesktopWindow()) return 1;
    FILE* ready = std::fopen(argv[1], "wb");
    if (!ready) return 1;
    std::fclose(ready);
    // Nothing ends this program but the end of the server (wineserver -k).
    Sleep(INFINITE);
    return 0;
}
