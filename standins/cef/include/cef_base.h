// Reference counting, main arguments and the basic types of the browser-runtime layer.
//
// The runtime library (libcef.dll) and the programs that use it are built by the same MinGW
// compiler with the same flags, each with its own static libstdc++. Objects cross the module
// boundary only as interfaces with virtual calls, and each object is created and deleted by the
// module that holds its code. CefString and std::vector cross it by reference: their layout is the
// same in both modules, and operator new/delete of both end in the one C runtime DLL's
// malloc/free, so either side may free what the other allocated.
#pragma once

#include <windows.h>

#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // Drops one reference; true when it was the last one and the object is gone.
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() {}
};

class CefMainArgs {
public:
    CefMainArgs() : instance(nullptr) {}
    explicit CefMainArgs(HINSTANCE hInstance) : instance(hInstance) {}
    HINSTANCE instance;
};
