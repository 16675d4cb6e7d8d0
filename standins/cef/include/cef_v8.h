// Script values, handlers of native functions and script contexts.
//
// Numbers follow V8: a number reports IsInt when its value is a 32-bit signed integer (an int, a
// uint up to INT32_MAX, a double with an integral value in that range; -0 is not), IsUInt when it
// is a 32-bit unsigned integer, and IsDouble whatever its value. GetStringValue is empty for
// anything but a string.
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"

class CefV8Value;
class CefV8Context;

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

class CefV8Exception : public virtual CefBaseRefCounted {};
class CefV8StackTrace : public virtual CefBaseRefCounted {};

// Native code behind a script function.
class CefV8Handler : public virtual CefBaseRefCounted {
public:
    // Called when the function is called. |object| is the receiver. Returns true when the call was
    // handled; |retval| then becomes its result and a non-empty |exception| is thrown in the page.
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

class CefV8Context : public virtual CefBaseRefCounted {
public:
    // The context whose script is running (the one entered last on this thread); null outside any.
    static CefRefPtr<CefV8Context> GetCurrentContext();
    // The context entered first of those still entered on this thread.
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    virtual bool IsValid() = 0;
    // Null for a context that belongs to no browser (a worker).
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
    // Enter and Exit come in pairs on one thread.
    virtual bool Enter() = 0;
    virtual bool Exit() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};

class CefV8Value : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32 value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32 value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    static CefRefPtr<CefV8Value> CreateObject();
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    virtual bool IsInt() = 0;
    virtual bool IsUInt() = 0;
    virtual bool IsDouble() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsFunction() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

    virtual bool GetBoolValue() = 0;
    virtual int32 GetIntValue() = 0;
    virtual uint32 GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual CefString GetStringValue() = 0;

    // Object properties (false / null on anything but an object or function).
    virtual bool HasValue(const CefString& key) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
    virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                          cef_v8_propertyattribute_t attribute) = 0;
    virtual bool DeleteValue(const CefString& key) = 0;
    virtual bool GetKeys(std::vector<CefString>& keys) = 0;

    // Functions.
    virtual CefString GetFunctionName() = 0;
    virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
    // Calls the function with |object| as receiver (null: the current context's global object).
    // Returns the result (undefined when the handler gave none), or null when the call threw or
    // this is not a function.
    virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) = 0;
};
