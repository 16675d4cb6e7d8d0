// The runtime's objects: list values, process messages, command lines, V8 values and contexts,
// browsers and frames. Each lives in this library and is deleted here (see include/cef_base.h).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/refcounting.h"
#include "include/internal/cef_exports.h"

namespace cefrt {

// Every runtime object counts itself, so tests and the runner can see leaks.
class Tracked {
public:
    Tracked();
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked();
    static long Live();
};

class ListValueImpl : public CefListValue, private Tracked {
public:
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return false; }
    CefRefPtr<CefListValue> Copy() override;
    bool SetSize(size_t size) override;
    size_t GetSize() override { return entries_.size(); }
    bool Clear() override;
    bool Remove(size_t index) override;
    CefValueType GetType(size_t index) override;
    bool GetBool(size_t index) override;
    int GetInt(size_t index) override;
    double GetDouble(size_t index) override;
    CefString GetString(size_t index) override;
    bool SetNull(size_t index) override;
    bool SetBool(size_t index, bool value) override;
    bool SetInt(size_t index, int value) override;
    bool SetDouble(size_t index, double value) override;
    bool SetString(size_t index, const CefString& value) override;

private:
    struct Entry {
        CefValueType type = VTYPE_NULL;
        bool b = false;
        int i = 0;
        double d = 0;
        std::wstring s;
    };
    Entry& At(size_t index);
    std::vector<Entry> entries_;
    QS_CEF_REFCOUNTING(ListValueImpl);
};

class ProcessMessageImpl : public CefProcessMessage, private Tracked {
public:
    explicit ProcessMessageImpl(const CefString& name);
    bool IsValid() override { return true; }
    bool IsReadOnly() override { return false; }
    CefRefPtr<CefProcessMessage> Copy() override;
    CefString GetName() override { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() override { return args_; }

private:
    CefString name_;
    CefRefPtr<CefListValue> args_;
    QS_CEF_REFCOUNTING(ProcessMessageImpl);
};

class CommandLineImpl : public CefCommandLine, private Tracked {
public:
    struct Entry {
        std::wstring name;
        bool has_value;
        std::wstring value;
    };

    bool IsValid() override { return true; }
    bool IsReadOnly() override { return false; }
    CefRefPtr<CefCommandLine> Copy() override;
    void InitFromString(const CefString& command_line) override;
    void Reset() override;
    void GetArgv(std::vector<CefString>& argv) override;
    CefString GetCommandLineString() override;
    CefString GetProgram() override { return program_; }
    void SetProgram(const CefString& program) override { program_ = program.ToWString(); }
    bool HasSwitches() override { return !switches_.empty(); }
    bool HasSwitch(const CefString& name) override;
    CefString GetSwitchValue(const CefString& name) override;
    void GetSwitches(SwitchMap& switches) override;
    void AppendSwitch(const CefString& name) override;
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override;
    bool HasArguments() override { return !arguments_.empty(); }
    void GetArguments(ArgumentList& arguments) override;
    void AppendArgument(const CefString& argument) override { arguments_.push_back(argument.ToWString()); }

    // Each AppendSwitch / AppendSwitchWithValue call as made.
    const std::vector<Entry>& Appended() const { return appended_; }

private:
    void AddSwitch(const std::wstring& text, const std::wstring& value);
    std::wstring program_;
    std::vector<std::wstring> switch_texts_;                       // as they appear in argv
    std::vector<std::pair<std::wstring, std::wstring>> switches_;  // key (lower case, no prefix), value
    std::vector<std::wstring> arguments_;
    std::vector<Entry> appended_;
    QS_CEF_REFCOUNTING(CommandLineImpl);
};

class BrowserImpl;

class FrameImpl : public CefFrame, private Tracked {
public:
    FrameImpl(CefRefPtr<CefBrowser> browser, int64 id, const CefString& url, bool is_main);
    ~FrameImpl();
    bool IsValid() override { return true; }
    bool IsMain() override { return is_main_; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return id_; }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }

private:
    CefRefPtr<CefBrowser> browser_;
    int64 id_;
    CefString url_;
    bool is_main_;
    QS_CEF_REFCOUNTING(FrameImpl);
};

class BrowserImpl : public CefBrowser, private Tracked {
public:
    struct Sent {
        CefProcessId target;
        CefRefPtr<CefProcessMessage> message;
    };
    using Sink = std::function<void(CefProcessId, CefRefPtr<CefProcessMessage>)>;

    explicit BrowserImpl(int id) : id_(id) {}
    bool IsValid() override { return true; }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool IsPopup() override { return false; }
    CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_; }
    bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

    // The frame registers itself as main frame and leaves on destruction (no reference: a frame
    // holds its browser).
    void SetMainFrame(FrameImpl* frame) { main_frame_ = frame; }
    FrameImpl* MainFrame() const { return main_frame_; }
    std::vector<Sent>& SentMessages() { return sent_; }
    void SetSendResult(bool result) { send_result_ = result; }
    void SetSink(Sink sink) { sink_ = std::move(sink); }

private:
    int id_;
    FrameImpl* main_frame_ = nullptr;
    bool send_result_ = true;
    std::vector<Sent> sent_;
    Sink sink_;
    QS_CEF_REFCOUNTING(BrowserImpl);
};

class V8ValueImpl : public CefV8Value, private Tracked {
public:
    enum class Kind { Undefined, Null, Bool, Int, UInt, Double, String, Object, Function };

    explicit V8ValueImpl(Kind kind) : kind_(kind) {}
    static CefRefPtr<V8ValueImpl> Number(Kind kind, double value);
    static CefRefPtr<V8ValueImpl> Bool(bool value);
    static CefRefPtr<V8ValueImpl> String(const CefString& value);
    static CefRefPtr<V8ValueImpl> Function(const CefString& name, CefRefPtr<CefV8Handler> handler);

    bool IsValid() override { return true; }
    bool IsUndefined() override { return kind_ == Kind::Undefined; }
    bool IsNull() override { return kind_ == Kind::Null; }
    bool IsBool() override { return kind_ == Kind::Bool; }
    bool IsInt() override;
    bool IsUInt() override;
    bool IsDouble() override { return IsNumber(); }
    bool IsString() override { return kind_ == Kind::String; }
    bool IsObject() override { return kind_ == Kind::Object || kind_ == Kind::Function; }
    bool IsArray() override { return false; }
    bool IsFunction() override { return kind_ == Kind::Function; }
    bool IsSame(CefRefPtr<CefV8Value> that) override { return that.get() == this; }
    bool GetBoolValue() override { return kind_ == Kind::Bool && bool_; }
    int32 GetIntValue() override;
    uint32 GetUIntValue() override;
    double GetDoubleValue() override { return IsNumber() ? number_ : 0.0; }
    CefString GetStringValue() override { return kind_ == Kind::String ? string_ : CefString(); }
    bool HasValue(const CefString& key) override;
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                  cef_v8_propertyattribute_t attribute) override;
    bool DeleteValue(const CefString& key) override;
    bool GetKeys(std::vector<CefString>& keys) override;
    CefString GetFunctionName() override { return kind_ == Kind::Function ? string_ : CefString(); }
    CefRefPtr<CefV8Handler> GetFunctionHandler() override { return handler_; }
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments) override;

    // A page's assignment: a read-only property keeps its value (false), others keep their attributes.
    bool Assign(const CefString& key, CefRefPtr<CefV8Value> value);
    // Runs the handler as a call from a page does; false when this is not a function.
    bool Call(CefRefPtr<CefV8Value> receiver, const CefV8ValueList& arguments, bool* handled,
              CefRefPtr<CefV8Value>* retval, CefString* exception);
    // Drops every property (breaks cycles through the global object when a context goes).
    void ClearProperties() { properties_.clear(); }
    Kind kind() const { return kind_; }

private:
    struct Property {
        std::wstring key;
        CefRefPtr<CefV8Value> value;
        int attribute;
    };
    bool IsNumber() const { return kind_ == Kind::Int || kind_ == Kind::UInt || kind_ == Kind::Double; }
    Property* Find(const std::wstring& key);

    Kind kind_;
    bool bool_ = false;
    double number_ = 0;
    CefString string_;  // the string, or the function's name
    CefRefPtr<CefV8Handler> handler_;
    std::vector<Property> properties_;
    QS_CEF_REFCOUNTING(V8ValueImpl);
};

class V8ContextImpl : public CefV8Context, private Tracked {
public:
    V8ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    bool IsValid() override { return valid_; }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
    CefRefPtr<CefFrame> GetFrame() override { return frame_; }
    CefRefPtr<CefV8Value> GetGlobal() override { return global_; }
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

    V8ValueImpl* Global() const { return global_.get(); }
    // The page is gone: the context turns invalid and lets go of its global object's properties.
    void Invalidate();

    static CefRefPtr<CefV8Context> Current();
    static CefRefPtr<CefV8Context> Entered();
    static bool InContext();

private:
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    CefRefPtr<V8ValueImpl> global_;
    bool valid_ = true;
    QS_CEF_REFCOUNTING(V8ContextImpl);
};

// The global command line of the process (null until the runner or a caller asks for it).
CefRefPtr<CommandLineImpl> GlobalCommandLine();
void DropGlobalCommandLine();

}  // namespace cefrt
