// Named owners for every kind of Windows handle the project holds, all one template (UniqueAny).
// Business code never calls CloseHandle, RegCloseKey, LocalFree and the like itself.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <oleauto.h>
#include <rpc.h>
#include <winhttp.h>

#include "base/uniqueany.h"

namespace morvi {
namespace handle_detail {

inline BOOL CloseKernel(HANDLE h) { return ::CloseHandle(h); }
inline LSTATUS CloseKey(HKEY h) { return ::RegCloseKey(h); }
inline BOOL UnloadModule(HMODULE h) { return ::FreeLibrary(h); }
inline HLOCAL FreeLocal(HLOCAL h) { return ::LocalFree(h); }
inline BOOL FreeProcessHeap(void* p) { return ::HeapFree(::GetProcessHeap(), 0, p); }
inline NTSTATUS CloseAlgorithm(BCRYPT_ALG_HANDLE h) { return ::BCryptCloseAlgorithmProvider(h, 0); }
inline NTSTATUS DestroyKey(BCRYPT_KEY_HANDLE h) { return ::BCryptDestroyKey(h); }
inline BOOL CloseInternet(HINTERNET h) { return ::WinHttpCloseHandle(h); }
inline RPC_STATUS FreeBinding(RPC_BINDING_HANDLE h) { return ::RpcBindingFree(&h); }
inline RPC_STATUS FreeRpcString(RPC_CSTR s) { return ::RpcStringFreeA(&s); }
inline void FreeBstr(BSTR s) { ::SysFreeString(s); }
inline HLOCAL FreeDescriptor(PSECURITY_DESCRIPTOR p) { return ::LocalFree(p); }
// Only on the thread that made the window.
inline BOOL DestroyWin(HWND h) { return ::DestroyWindow(h); }

// Kernel handles: Windows calls fail with null or with INVALID_HANDLE_VALUE, so both mean none.
struct KernelHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid_() { return nullptr; }
    static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static BOOL Free(HANDLE h) { return CloseKernel(h); }
};

}  // namespace handle_detail

using UniqueHandle = UniqueAny<handle_detail::KernelHandleTraits>;  // file, process, event, mutex, snapshot
using UniqueHKey = UniqueAny<HandleTraits<HKEY, handle_detail::CloseKey>>;
using UniqueHModule = UniqueAny<HandleTraits<HMODULE, handle_detail::UnloadModule>>;
using UniqueHLocal = UniqueAny<HandleTraits<HLOCAL, handle_detail::FreeLocal>>;
using UniqueHeapPtr = UniqueAny<HandleTraits<void*, handle_detail::FreeProcessHeap>>;
using UniqueBcryptAlg = UniqueAny<HandleTraits<BCRYPT_ALG_HANDLE, handle_detail::CloseAlgorithm>>;
using UniqueBcryptKey = UniqueAny<HandleTraits<BCRYPT_KEY_HANDLE, handle_detail::DestroyKey>>;
using UniqueHInternet = UniqueAny<HandleTraits<HINTERNET, handle_detail::CloseInternet>>;
using UniqueRpcBinding = UniqueAny<HandleTraits<RPC_BINDING_HANDLE, handle_detail::FreeBinding>>;
using UniqueRpcString = UniqueAny<HandleTraits<RPC_CSTR, handle_detail::FreeRpcString>>;
using UniqueBstr = UniqueAny<HandleTraits<BSTR, handle_detail::FreeBstr>>;
using UniqueSecurityDescriptor = UniqueAny<HandleTraits<PSECURITY_DESCRIPTOR, handle_detail::FreeDescriptor>>;
using UniqueHWnd = UniqueAny<HandleTraits<HWND, handle_detail::DestroyWin>>;

}  // namespace morvi
