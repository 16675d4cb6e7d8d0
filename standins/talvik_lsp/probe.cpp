// Calls every export through the header and import library, as the engine does: its import table
// shows what a caller of the 32-bit build asks the DLL for.
#include "talvik_lsp.h"

#include <cstdio>

int main(int argc, char**) {
    if (argc > 1) {  // never run by the import check; keeps every call in the table
        bool installed = InstallLSPModule();
        int started = StartLSPProxy("{}", 2);
        unsigned long long speed = GetLSPTransmitSpeed(0, 1);
        StopLSPProxy();
        UninstallLSPModule();
        std::printf("%d %d %llu\n", installed ? 1 : 0, started, speed);
    }
    return 0;
}
