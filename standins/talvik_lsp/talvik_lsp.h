// Talvik_lsp: the LSP control library the engine links by import.
//
// Exports (all __stdcall, exported under their undecorated names, as a 32-bit Windows library
// exports them; the import library maps the decorated references of a 32-bit caller, e.g.
// _InstallLSPModule@0, to those names):
//   bool     InstallLSPModule()                          one byte, non-zero: installed
//   int32_t  StartLSPProxy(const char* param, uint32_t len)   len: bytes, terminator not counted
//   int32_t  StopLSPProxy()                              result not used by the engine
//   int32_t  UninstallLSPModule()                        result not used by the engine
//   uint64_t GetLSPTransmitSpeed(int32_t protocol, int32_t direction)
//            protocol 0 TCP, 1 UDP; direction 1 send, 0 receive
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

#if defined(TALVIK_LSP_BUILD)
#define TALVIK_LSP_API __declspec(dllexport)
#else
#define TALVIK_LSP_API __declspec(dllimport)
#endif

extern "C" {

TALVIK_LSP_API bool __stdcall InstallLSPModule();
TALVIK_LSP_API std::int32_t __stdcall StartLSPProxy(const char* param, std::uint32_t len);
TALVIK_LSP_API std::int32_t __stdcall StopLSPProxy();
TALVIK_LSP_API std::int32_t __stdcall UninstallLSPModule();
TALVIK_LSP_API std::uint64_t __stdcall GetLSPTransmitSpeed(std::int32_t protocol, std::int32_t direction);

}  // extern "C"
