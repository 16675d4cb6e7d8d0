// Stand-in for the hook libraries: files the engine finds beside itself and names in the catalog.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
