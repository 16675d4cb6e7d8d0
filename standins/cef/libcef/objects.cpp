#include "libcef/objects.h"

#include <shellapi.h>

#include <cmath>
#include <cstdint>

namespace cefrt {

namespace {
std::atomic<long> g_live{0};

bool IsInt32(double d) {
    return std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
           !(d == 0 && std::signbit(d));
}
bool IsUInt32(double d) {
    return std::isfinite(d) && d == std::trunc(d) && d >= 0 && d <= 4294967295.0 &&
           !(d == 0 && std::signbit(d));
}
// The number's value modulo 2^32, as the script engine's ToUint32.
uint32_t Modulo32(double d) {
    if (!std::isfinite(d)) return 0;
    double t = std::fmod(std::trunc(d), 4294967296.0);
    if (t < 0) t += 4294967296.0;
    return static_cast<uint32_t>(t);
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return s;
}
size_t PrefixLength(const std::wstring& s) {
    if (s.compare(0, 2, L"--") == 0) return 2;
    if (s.compare(0, 1, L"-") == 0 && s.size() > 1) return 1;
    return 0;
}
std::wstring SwitchKey(const std::wstring& name) { return Lower(name.substr(PrefixLength(name))); }

// One argument in the form CommandLineToArgvW reads back.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

thread_local V8ContextImpl* t_entered[64];
thread_local int t_depth = 0;

CefRefPtr<CommandLineImpl>& GlobalSlot() {
    static CefRefPtr<CommandLineImpl> slot;
    return slot;
}
}  // namespace

Tracked::Tracked() { g_live.fetch_add(1); }
Tracked::~Tracked() { g_live.fetch_sub(1); }
long Tracked::Live() { return g_live.load(); }

// ---- list values
ListValueImpl::Entry& ListValueImpl::At(size_t index) {
    if (index >= entries_.size()) entries_.resize(index + 1);
    return entries_[index];
}
CefRefPtr<CefListValue> ListValueImpl::Copy() {
    CefRefPtr<ListValueImpl> copy = new ListValueImpl();
    copy->entries_ = entries_;
    return copy;
}
bool ListValueImpl::SetSize(size_t size) {
    entries_.resize(size);
    return true;
}
bool ListValueImpl::Clear() {
    entries_.clear();
    return true;
}
bool ListValueImpl::Remove(size_t index) {
    if (index >= entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}
CefValueType ListValueImpl::GetType(size_t index) {
    return index < entries_.size() ? entries_[index].type : VTYPE_INVALID;
}
bool ListValueImpl::GetBool(size_t index) {
    return index < entries_.size() && entries_[index].type == VTYPE_BOOL && entries_[index].b;
}
int ListValueImpl::GetInt(size_t index) {
    return index < entries_.size() && entries_[index].type == VTYPE_INT ? entries_[index].i : 0;
}
double ListValueImpl::GetDouble(size_t index) {
    if (index >= entries_.size()) return 0;
    const Entry& e = entries_[index];
    return e.type == VTYPE_DOUBLE ? e.d : e.type == VTYPE_INT ? e.i : 0;
}
CefString ListValueImpl::GetString(size_t index) {
    return index < entries_.size() && entries_[index].type == VTYPE_STRING ? CefString(entries_[index].s)
                                                                           : CefString();
}
bool ListValueImpl::SetNull(size_t index) {
    At(index) = Entry();
    return true;
}
bool ListValueImpl::SetBool(size_t index, bool value) {
    Entry& e = At(index) = Entry();
    e.type = VTYPE_BOOL;
    e.b = value;
    return true;
}
bool ListValueImpl::SetInt(size_t index, int value) {
    Entry& e = At(index) = Entry();
    e.type = VTYPE_INT;
    e.i = value;
    return true;
}
bool ListValueImpl::SetDouble(size_t index, double value) {
    Entry& e = At(index) = Entry();
    e.type = VTYPE_DOUBLE;
    e.d = value;
    return true;
}
bool ListValueImpl::SetString(size_t index, const CefString& value) {
    Entry& e = At(index) = Entry();
    e.type = VTYPE_STRING;
    e.s = value.ToWString();
    return true;
}

// ---- process messages
ProcessMessageImpl::ProcessMessageImpl(const CefString& name) : name_(name), args_(new ListValueImpl()) {}
CefRefPtr<CefProcessMessage> ProcessMessageImpl::Copy() {
    CefRefPtr<ProcessMessageImpl> copy = new ProcessMessageImpl(name_);
    copy->args_ = args_->Copy();
    return copy;
}

// ---- command lines
CefRefPtr<CefCommandLine> CommandLineImpl::Copy() {
    CefRefPtr<CommandLineImpl> copy = new CommandLineImpl();
    copy->program_ = program_;
    copy->switch_texts_ = switch_texts_;
    copy->switches_ = switches_;
    copy->arguments_ = arguments_;
    copy->appended_ = appended_;
    return copy;
}
void CommandLineImpl::Reset() {
    program_.clear();
    switch_texts_.clear();
    switches_.clear();
    arguments_.clear();
    appended_.clear();
}
void CommandLineImpl::InitFromString(const CefString& command_line) {
    Reset();
    // CommandLineToArgvW reads an empty text as this program's path.
    if (command_line.empty()) return;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &argc);
    if (!argv) return;
    bool only_arguments = false;
    for (int i = 0; i < argc; ++i) {
        std::wstring a = argv[i];
        if (i == 0) {
            program_ = a;
        } else if (only_arguments) {
            arguments_.push_back(a);
        } else if (a == L"--") {
            only_arguments = true;
        } else if (PrefixLength(a) > 0) {
            size_t eq = a.find(L'=');
            if (eq == std::wstring::npos)
                AddSwitch(a, L"");
            else
                AddSwitch(a.substr(0, eq), a.substr(eq + 1));
        } else {
            arguments_.push_back(a);
        }
    }
    LocalFree(argv);
}
void CommandLineImpl::AddSwitch(const std::wstring& text, const std::wstring& value) {
    std::wstring key = SwitchKey(text);
    bool found = false;
    for (auto& s : switches_)
        if (s.first == key) s.second = value, found = true;
    if (!found) switches_.emplace_back(key, value);
    std::wstring shown = PrefixLength(text) ? text : L"--" + text;
    if (!value.empty()) shown += L"=" + value;
    switch_texts_.push_back(shown);
}
void CommandLineImpl::GetArgv(std::vector<CefString>& argv) {
    argv.clear();
    argv.push_back(program_);
    for (auto& s : switch_texts_) argv.push_back(s);
    for (auto& a : arguments_) argv.push_back(a);
}
CefString CommandLineImpl::GetCommandLineString() {
    std::wstring out = Quote(program_);
    for (auto& s : switch_texts_) out += L" " + Quote(s);
    if (!arguments_.empty()) out += L" --";
    for (auto& a : arguments_) out += L" " + Quote(a);
    return out;
}
bool CommandLineImpl::HasSwitch(const CefString& name) {
    std::wstring key = SwitchKey(name.ToWString());
    for (auto& s : switches_)
        if (s.first == key) return true;
    return false;
}
CefString CommandLineImpl::GetSwitchValue(const CefString& name) {
    std::wstring key = SwitchKey(name.ToWString());
    for (auto& s : switches_)
        if (s.first == key) return s.second;
    return CefString();
}
void CommandLineImpl::GetSwitches(SwitchMap& switches) {
    switches.clear();
    for (auto& s : switches_) switches[s.first] = s.second;
}
void CommandLineImpl::AppendSwitch(const CefString& name) {
    appended_.push_back({name.ToWString(), false, L""});
    AddSwitch(name.ToWString(), L"");
}
void CommandLineImpl::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    appended_.push_back({name.ToWString(), true, value.ToWString()});
    AddSwitch(name.ToWString(), value.ToWString());
}
void CommandLineImpl::GetArguments(ArgumentList& arguments) {
    arguments.assign(arguments_.begin(), arguments_.end());
}

CefRefPtr<CommandLineImpl> GlobalCommandLine() {
    CefRefPtr<CommandLineImpl>& slot = GlobalSlot();
    if (!slot) {
        slot = new CommandLineImpl();
        slot->InitFromString(GetCommandLineW());
    }
    return slot;
}
void DropGlobalCommandLine() { GlobalSlot() = nullptr; }

// ---- frames and browsers
FrameImpl::FrameImpl(CefRefPtr<CefBrowser> browser, int64 id, const CefString& url, bool is_main)
    : browser_(browser), id_(id), url_(url), is_main_(is_main) {
    auto* b = static_cast<BrowserImpl*>(browser_.get());
    if (b && is_main_) b->SetMainFrame(this);
}
FrameImpl::~FrameImpl() {
    auto* b = static_cast<BrowserImpl*>(browser_.get());
    if (b && b->MainFrame() == this) b->SetMainFrame(nullptr);
}

bool BrowserImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
    if (!message) return false;
    // A copy: what the sender does with its message afterwards does not change what was sent.
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    sent_.push_back({target_process, copy});
    if (sink_) sink_(target_process, copy);
    return send_result_;
}

// ---- V8 values
CefRefPtr<V8ValueImpl> V8ValueImpl::Number(Kind kind, double value) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(kind);
    v->number_ = value;
    return v;
}
CefRefPtr<V8ValueImpl> V8ValueImpl::Bool(bool value) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(Kind::Bool);
    v->bool_ = value;
    return v;
}
CefRefPtr<V8ValueImpl> V8ValueImpl::String(const CefString& value) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(Kind::String);
    v->string_ = value;
    return v;
}
CefRefPtr<V8ValueImpl> V8ValueImpl::Function(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(Kind::Function);
    v->string_ = name;
    v->handler_ = handler;
    return v;
}
bool V8ValueImpl::IsInt() { return IsNumber() && IsInt32(number_); }
bool V8ValueImpl::IsUInt() { return IsNumber() && IsUInt32(number_); }
int32 V8ValueImpl::GetIntValue() {
    if (kind_ == Kind::Bool) return bool_ ? 1 : 0;
    return IsNumber() ? static_cast<int32>(Modulo32(number_)) : 0;
}
uint32 V8ValueImpl::GetUIntValue() {
    if (kind_ == Kind::Bool) return bool_ ? 1 : 0;
    return IsNumber() ? Modulo32(number_) : 0;
}
V8ValueImpl::Property* V8ValueImpl::Find(const std::wstring& key) {
    for (auto& p : properties_)
        if (p.key == key) return &p;
    return nullptr;
}
bool V8ValueImpl::HasValue(const CefString& key) { return IsObject() && Find(key.ToWString()); }
CefRefPtr<CefV8Value> V8ValueImpl::GetValue(const CefString& key) {
    if (!IsObject()) return nullptr;
    Property* p = Find(key.ToWString());
    if (p) return p->value;
    return new V8ValueImpl(Kind::Undefined);
}
bool V8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                           cef_v8_propertyattribute_t attribute) {
    if (!IsObject() || !value) return false;
    Property* p = Find(key.ToWString());
    if (p) {
        if (p->attribute & V8_PROPERTY_ATTRIBUTE_READONLY) return false;
        p->value = value;
        p->attribute = attribute;
        return true;
    }
    properties_.push_back({key.ToWString(), value, attribute});
    return true;
}
bool V8ValueImpl::Assign(const CefString& key, CefRefPtr<CefV8Value> value) {
    if (!IsObject() || !value) return false;
    Property* p = Find(key.ToWString());
    if (!p) {
        properties_.push_back({key.ToWString(), value, V8_PROPERTY_ATTRIBUTE_NONE});
        return true;
    }
    if (p->attribute & V8_PROPERTY_ATTRIBUTE_READONLY) return false;
    p->value = value;
    return true;
}
bool V8ValueImpl::DeleteValue(const CefString& key) {
    if (!IsObject()) return false;
    std::wstring k = key.ToWString();
    for (auto it = properties_.begin(); it != properties_.end(); ++it) {
        if (it->key != k) continue;
        if (it->attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE) return false;
        properties_.erase(it);
        return true;
    }
    return true;  // as in a page: deleting a missing property succeeds
}
bool V8ValueImpl::GetKeys(std::vector<CefString>& keys) {
    keys.clear();
    if (!IsObject()) return false;
    for (auto& p : properties_)
        if (!(p.attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) keys.push_back(p.key);
    return true;
}
bool V8ValueImpl::Call(CefRefPtr<CefV8Value> receiver, const CefV8ValueList& arguments, bool* handled,
                       CefRefPtr<CefV8Value>* retval, CefString* exception) {
    *handled = false;
    *retval = nullptr;
    exception->clear();
    if (kind_ != Kind::Function || !handler_) return false;
    if (!receiver) {
        CefRefPtr<CefV8Context> current = V8ContextImpl::Current();
        receiver = current ? current->GetGlobal() : CefRefPtr<CefV8Value>(new V8ValueImpl(Kind::Undefined));
    }
    // The handler may drop the last page reference to this function: keep it alive for the call.
    CefRefPtr<CefV8Handler> handler = handler_;
    CefRefPtr<CefV8Value> self(this);
    *handled = handler->Execute(string_, receiver, arguments, *retval, *exception);
    return true;
}
CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) {
    bool handled = false;
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    if (!Call(object, arguments, &handled, &retval, &exception)) return nullptr;
    // An unhandled call evaluates to undefined whatever the handler left in its outputs.
    if (handled && !exception.empty()) return nullptr;
    if (handled && retval) return retval;
    return new V8ValueImpl(Kind::Undefined);
}

// ---- contexts
V8ContextImpl::V8ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : browser_(browser), frame_(frame), global_(new V8ValueImpl(V8ValueImpl::Kind::Object)) {}
void V8ContextImpl::Invalidate() {
    valid_ = false;
    global_->ClearProperties();
}
bool V8ContextImpl::Enter() {
    if (t_depth >= static_cast<int>(sizeof t_entered / sizeof t_entered[0])) return false;
    AddRef();
    t_entered[t_depth++] = this;
    return true;
}
bool V8ContextImpl::Exit() {
    if (t_depth == 0 || t_entered[t_depth - 1] != this) return false;
    t_entered[--t_depth] = nullptr;
    Release();
    return true;
}
CefRefPtr<CefV8Context> V8ContextImpl::Current() { return t_depth ? t_entered[t_depth - 1] : nullptr; }
CefRefPtr<CefV8Context> V8ContextImpl::Entered() { return t_depth ? t_entered[0] : nullptr; }
bool V8ContextImpl::InContext() { return t_depth > 0; }

}  // namespace cefrt
