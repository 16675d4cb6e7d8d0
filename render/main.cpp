// QuiloraWebRender entry: the render sub-process of the client's embedded browser.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
