// The sub-process runner. Like the real runtime it reads the process's own command line: without a
// process type it is the browser process and returns -1 at once; otherwise the application sees
// the command line first, and a renderer then runs the pages of a script on its renderer thread.
//
// The script and the record are the stand-in's own business, named by environment variables that
// only this library reads (QS_CEF_SCRIPT, QS_CEF_RECORD); standins/cef/README.md gives both
// formats.
#include "libcef/runner.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libcef/objects.h"

namespace cefrt {

const char kApiHash[] = "qs-cef-layer:89b811362d1e7c4c7f63080451f8d2a29f3f123f";

namespace {

using Kind = V8ValueImpl::Kind;

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, sizeof buffer / sizeof buffer[0]);
    if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return std::wstring();
    return std::wstring(buffer, n);
}

class FileHandle {
public:
    explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (valid()) CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Lines go straight to the file, one write each, so a crash loses none of the earlier ones.
class Record {
public:
    explicit Record(const std::wstring& path) {
        if (!path.empty())
            file_ = std::make_unique<FileHandle>(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    void Line(const std::string& text) {
        if (!file_ || !file_->valid()) return;
        std::string line = text + "\n";
        DWORD written = 0;
        WriteFile(file_->get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

private:
    std::unique_ptr<FileHandle> file_;
};

std::string Quoted(const CefString& text) {
    std::string s = text.ToString(), out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out.push_back(char(c));
        }
    }
    return out + "\"";
}

std::string Number(double d) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", d);
    // The shortest text that reads back as the same number.
    for (int p = 1; p <= 17; ++p) {
        char t[40];
        std::snprintf(t, sizeof t, "%.*g", p, d);
        if (std::strtod(t, nullptr) == d) return t;
    }
    return b;
}

std::string ValueText(CefRefPtr<CefV8Value> v) {
    if (!v) return "none";
    auto* impl = dynamic_cast<V8ValueImpl*>(v.get());
    if (!impl) return "foreign";
    switch (impl->kind()) {
        case Kind::Undefined:
            return "undefined";
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return v->GetBoolValue() ? "bool:true" : "bool:false";
        case Kind::Int:
            return "int:" + std::to_string(v->GetIntValue());
        case Kind::UInt:
            return "uint:" + std::to_string(v->GetUIntValue());
        case Kind::Double:
            return "double:" + Number(v->GetDoubleValue());
        case Kind::String:
            return Quoted(v->GetStringValue());
        case Kind::Object:
            return "object";
        case Kind::Function:
            return "function:" + Quoted(v->GetFunctionName());
    }
    return "?";
}

std::string ListText(CefRefPtr<CefListValue> list) {
    std::string out;
    size_t n = list ? list->GetSize() : 0;
    for (size_t i = 0; i < n; ++i) {
        out += " ";
        switch (list->GetType(i)) {
            case VTYPE_NULL:
                out += "null";
                break;
            case VTYPE_BOOL:
                out += list->GetBool(i) ? "bool:true" : "bool:false";
                break;
            case VTYPE_INT:
                out += "int:" + std::to_string(list->GetInt(i));
                break;
            case VTYPE_DOUBLE:
                out += "double:" + Number(list->GetDouble(i));
                break;
            case VTYPE_STRING:
                out += Quoted(list->GetString(i));
                break;
            default:
                out += "other";
                break;
        }
    }
    return out;
}

// ---- script text
struct ParseError {
    std::string what;
};

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}
    void SkipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    bool AtEnd() {
        SkipSpace();
        return i_ >= s_.size();
    }
    std::string Word() {
        SkipSpace();
        size_t b = i_;
        while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '\t' && s_[i_] != '\r' && s_[i_] != '{' &&
               s_[i_] != '}' && s_[i_] != ',' && s_[i_] != ':' && s_[i_] != '"')
            ++i_;
        if (b == i_) throw ParseError{"a word expected"};
        return s_.substr(b, i_ - b);
    }
    // A name: a word or a quoted string.
    CefString Name() {
        SkipSpace();
        if (i_ < s_.size() && s_[i_] == '"') return String();
        return Word();
    }
    long long Integer() {
        std::string w = Word();
        char* end = nullptr;
        long long v = std::strtoll(w.c_str(), &end, 10);
        if (!end || *end) throw ParseError{"an integer expected: " + w};
        return v;
    }
    CefRefPtr<CefV8Value> Value() {
        SkipSpace();
        if (i_ >= s_.size()) throw ParseError{"a value expected"};
        if (s_[i_] == '"') return V8ValueImpl::String(String());
        if (s_[i_] == '{') return Object();
        std::string w = Word();
        if ((w == "int" || w == "uint" || w == "double") && i_ < s_.size() && s_[i_] == ':') {
            ++i_;
            w += ":" + Word();
        }
        if (w == "true" || w == "false") return V8ValueImpl::Bool(w == "true");
        if (w == "null") return new V8ValueImpl(Kind::Null);
        if (w == "undefined") return new V8ValueImpl(Kind::Undefined);
        if (w.compare(0, 4, "int:") == 0)
            return V8ValueImpl::Number(Kind::Int, Whole(w.substr(4), -2147483648.0, 2147483647.0));
        if (w.compare(0, 5, "uint:") == 0)
            return V8ValueImpl::Number(Kind::UInt, Whole(w.substr(5), 0, 4294967295.0));
        if (w.compare(0, 7, "double:") == 0) return V8ValueImpl::Number(Kind::Double, Num(w.substr(7)));
        // A page's number literal: the engine keeps small integers as ints, the rest as doubles.
        // The range comes first: only a number in range may be cut to an integer.
        double d = Num(w);
        bool integral = d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d) &&
                        w.find_first_of(".eE") == std::string::npos && w != "-0";
        return V8ValueImpl::Number(integral ? Kind::Int : Kind::Double, d);
    }

private:
    double Num(const std::string& w) {
        char* end = nullptr;
        double d = std::strtod(w.c_str(), &end);
        if (w.empty() || !end || *end) throw ParseError{"a value expected: " + w};
        return d;
    }
    // The integral part of a number that must lie in [lo, hi] (an int: or uint: value).
    double Whole(const std::string& w, double lo, double hi) {
        double d = Num(w);
        if (!(d >= lo && d <= hi)) throw ParseError{"a number out of range: " + w};
        const double whole = std::trunc(d);
        return whole == 0 ? 0.0 : whole;  // no negative zero: int:-0 is the int 0
    }
    CefString String() {
        ++i_;  // the opening quote
        std::string out;
        while (true) {
            if (i_ >= s_.size()) throw ParseError{"a string without its closing quote"};
            char c = s_[i_++];
            if (c == '"') break;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) throw ParseError{"a string without its closing quote"};
            char e = s_[i_++];
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    if (i_ + 4 > s_.size()) throw ParseError{"a bad \\u escape"};
                    unsigned cp = static_cast<unsigned>(std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16));
                    i_ += 4;
                    out += CefString(std::wstring(1, wchar_t(cp))).ToString();
                    break;
                }
                default:
                    out.push_back(e);
                    break;
            }
        }
        return out;
    }
    CefRefPtr<CefV8Value> Object() {
        ++i_;  // {
        CefRefPtr<V8ValueImpl> obj = new V8ValueImpl(Kind::Object);
        SkipSpace();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return obj;
        }
        while (true) {
            CefString key = Name();
            SkipSpace();
            if (i_ >= s_.size() || s_[i_] != ':') throw ParseError{"':' expected in an object"};
            ++i_;
            obj->Assign(key, Value());
            SkipSpace();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return obj;
            }
            throw ParseError{"',' or '}' expected in an object"};
        }
    }
    const std::string& s_;
    size_t i_ = 0;
};

// ---- the renderer
class Renderer {
public:
    Renderer(Record& record, CefRefPtr<CefRenderProcessHandler> handler)
        : record_(record), handler_(handler) {}

    // Runs every step; false (with an "error" line) on a step it cannot read.
    bool Run(const std::string& script) {
        size_t pos = 0;
        int line_no = 0;
        while (pos <= script.size()) {
            size_t end = script.find('\n', pos);
            if (end == std::string::npos) end = script.size();
            std::string line = script.substr(pos, end - pos);
            pos = end + 1;
            ++line_no;
            try {
                Step(line);
            } catch (const ParseError& e) {
                record_.Line("error " + std::to_string(line_no) + " " + Quoted(e.what));
                return false;
            }
        }
        return true;
    }

    // Pages and browsers go as at the end of a real renderer.
    void Finish() {
        for (auto& c : contexts_) Release(c.second);
        contexts_.clear();
        worker_ = nullptr;
        current_ = nullptr;
        for (auto& b : browsers_) {
            if (handler_) handler_->OnBrowserDestroyed(b.second);
            b.second->SetSink(nullptr);
        }
        browsers_.clear();
        frames_.clear();
    }

private:
    struct Page {
        CefRefPtr<BrowserImpl> browser;
        CefRefPtr<FrameImpl> frame;
        CefRefPtr<V8ContextImpl> context;
    };

    void Step(const std::string& line) {
        Parser p(line);
        if (p.AtEnd()) return;
        std::string word = p.Word();
        if (word.empty() || word[0] == '#') return;
        if (word == "context") {
            int browser = static_cast<int>(p.Integer());
            int64 frame = p.Integer();
            NewContext(browser, frame);
        } else if (word == "frame") {
            int browser = static_cast<int>(p.Integer());
            int64 frame = p.Integer();
            auto it = contexts_.find({browser, frame});
            if (it == contexts_.end()) throw ParseError{"no context for that frame"};
            current_ = it->second.context;
        } else if (word == "worker") {
            Worker();
        } else if (word == "navigate" || word == "release") {
            Page* page = CurrentPage();
            if (!page) throw ParseError{"no frame context is current"};
            std::pair<int, int64> key{page->browser->GetIdentifier(), page->frame->GetIdentifier()};
            Page old = *page;
            contexts_.erase(key);
            current_ = nullptr;
            Release(old);
            if (word == "navigate") NewContext(key.first, key.second);
        } else if (word == "call") {
            CefString name = p.Name();
            CefV8ValueList args;
            while (!p.AtEnd()) args.push_back(p.Value());
            Call(name, args);
        } else if (word == "set") {
            CefString name = p.Name();
            CefRefPtr<CefV8Value> value = p.Value();
            V8ContextImpl* c = Current();
            bool ok = c->Global()->Assign(name, value);
            record_.Line("set " + Quoted(name) + (ok ? " ok" : " failed"));
        } else if (word == "delete") {
            CefString name = p.Name();
            bool ok = Current()->Global()->DeleteValue(name);
            record_.Line("delete " + Quoted(name) + (ok ? " ok" : " failed"));
        } else if (word == "message") {
            CefString name = p.Name();
            CefRefPtr<CefProcessMessage> msg = new ProcessMessageImpl(name);
            CefRefPtr<CefListValue> list = msg->GetArgumentList();
            size_t i = 0;
            while (!p.AtEnd()) ToList(list, i++, p.Value());
            Page* page = CurrentPage();
            CefRefPtr<CefBrowser> browser = page ? page->browser : Browser(1);
            bool handled = handler_ && handler_->OnProcessMessageReceived(browser, PID_BROWSER, msg);
            record_.Line("message " + Quoted(name) + (handled ? " handled" : " unhandled"));
        } else if (word == "crash") {
            record_.Line("crash");
            Crash();
        } else if (word == "crash-on-send") {
            crash_on_send_ = true;
        } else {
            throw ParseError{"unknown step: " + word};
        }
    }

    V8ContextImpl* Current() {
        if (!current_) throw ParseError{"no context is current"};
        return current_.get();
    }
    Page* CurrentPage() {
        for (auto& c : contexts_)
            if (c.second.context == current_) return &c.second;
        return nullptr;
    }

    CefRefPtr<BrowserImpl> Browser(int id) {
        auto it = browsers_.find(id);
        if (it != browsers_.end()) return it->second;
        CefRefPtr<BrowserImpl> b = new BrowserImpl(id);
        b->SetSink([this, id](CefProcessId target, CefRefPtr<CefProcessMessage> m) {
            record_.Line(std::string("send ") + (target == PID_BROWSER ? "browser" : "renderer") + " " +
                         std::to_string(id) + " " + Quoted(m->GetName()) + ListText(m->GetArgumentList()));
            if (crash_on_send_) {
                record_.Line("crash");
                Crash();  // inside the application's call of SendProcessMessage
            }
        });
        browsers_[id] = b;
        if (handler_) handler_->OnBrowserCreated(b);
        return b;
    }

    void NewContext(int browser_id, int64 frame_id) {
        CefRefPtr<BrowserImpl> browser = Browser(browser_id);
        std::pair<int, int64> key{browser_id, frame_id};
        auto existing = contexts_.find(key);
        if (existing != contexts_.end()) {
            Page old = existing->second;
            contexts_.erase(existing);
            Release(old);
        }
        // A frame keeps its object across navigations; the first frame of a browser is its main frame.
        CefRefPtr<FrameImpl>& frame = frames_[key];
        if (!frame) frame = new FrameImpl(browser, frame_id, "about:blank", browser->MainFrame() == nullptr);
        Page page{browser, frame, new V8ContextImpl(browser, frame)};
        contexts_[key] = page;
        current_ = page.context;
        record_.Line("context " + std::to_string(browser_id) + " " + std::to_string(frame_id));
        if (handler_) {
            page.context->Enter();
            handler_->OnContextCreated(browser, frame, page.context);
            page.context->Exit();
        }
    }

    // A context of no browser that can reach the current page's functions (the page handed them over).
    void Worker() {
        V8ContextImpl* from = Current();
        CefRefPtr<V8ContextImpl> w = new V8ContextImpl(nullptr, nullptr);
        std::vector<CefString> keys;
        from->Global()->GetKeys(keys);
        for (auto& k : keys) w->Global()->Assign(k, from->Global()->GetValue(k));
        if (worker_) worker_->Invalidate();
        worker_ = w;
        current_ = w;
        record_.Line("worker");
    }

    void Release(const Page& page) {
        record_.Line("released " + std::to_string(page.browser->GetIdentifier()) + " " +
                     std::to_string(page.frame->GetIdentifier()));
        if (handler_) {
            page.context->Enter();
            handler_->OnContextReleased(page.browser, page.frame, page.context);
            page.context->Exit();
        }
        page.context->Invalidate();
    }

    void Call(const CefString& name, const CefV8ValueList& args) {
        CefRefPtr<V8ContextImpl> c = Current();
        CefRefPtr<CefV8Value> fn = c->Global()->GetValue(name);
        auto* f = dynamic_cast<V8ValueImpl*>(fn.get());
        if (!f || !f->IsFunction()) {
            record_.Line("call " + Quoted(name) + " missing");
            return;
        }
        bool handled = false;
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        c->Enter();
        f->Call(c->GetGlobal(), args, &handled, &retval, &exception);
        c->Exit();
        record_.Line("call " + Quoted(name) + (handled ? " handled " : " unhandled ") + ValueText(retval) +
                     " " + Quoted(exception));
    }

    static void ToList(CefRefPtr<CefListValue> list, size_t i, CefRefPtr<CefV8Value> v) {
        if (v->IsString())
            list->SetString(i, v->GetStringValue());
        else if (v->IsBool())
            list->SetBool(i, v->GetBoolValue());
        else if (v->IsInt())
            list->SetInt(i, v->GetIntValue());
        else if (v->IsDouble())
            list->SetDouble(i, v->GetDoubleValue());
        else
            list->SetNull(i);
    }

    // A real access violation on the renderer thread, as a fault inside the runtime would raise.
    static void Crash() {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }

    Record& record_;
    CefRefPtr<CefRenderProcessHandler> handler_;
    std::map<int, CefRefPtr<BrowserImpl>> browsers_;
    std::map<std::pair<int, int64>, CefRefPtr<FrameImpl>> frames_;
    std::map<std::pair<int, int64>, Page> contexts_;
    CefRefPtr<V8ContextImpl> worker_;
    CefRefPtr<V8ContextImpl> current_;
    bool crash_on_send_ = false;
};

bool ReadScript(const std::wstring& path, std::string* text) {
    FileHandle f(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f.valid()) return false;
    char buffer[4096];
    DWORD n = 0;
    text->clear();
    while (ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) text->append(buffer, n);
    if (text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
    return true;
}

int RunRenderer(Record& record, CefRefPtr<CefApp> app) {
    CefRefPtr<CefRenderProcessHandler> handler = app ? app->GetRenderProcessHandler() : nullptr;
    if (!handler) record.Line("no-render-process-handler");
    if (handler) {
        CefRefPtr<CefListValue> extra = new ListValueImpl();
        handler->OnRenderThreadCreated(extra);
        handler->OnWebKitInitialized();
        record.Line("webkit-initialized");
    }
    std::wstring script_path = Env(L"QS_CEF_SCRIPT");
    if (script_path.empty()) return 0;
    std::string script;
    if (!ReadScript(script_path, &script)) {
        record.Line("error 0 \"the script cannot be read\"");
        return 99;
    }
    Renderer renderer(record, handler);
    bool ok = renderer.Run(script);
    renderer.Finish();
    return ok ? 0 : 99;
}

}  // namespace

int ExecuteProcess(const CefMainArgs*, CefApp* application, void*) {
    CefRefPtr<CefApp> app(application);
    CefRefPtr<CommandLineImpl> command_line = GlobalCommandLine();
    std::wstring type = command_line->GetSwitchValue("type").ToWString();
    // The browser process: the runner has nothing to do.
    if (type.empty()) return -1;

    Record record(Env(L"QS_CEF_RECORD"));
    record.Line("type " + Quoted(type));
    if (app) app->OnBeforeCommandLineProcessing(type, command_line);
    for (const auto& e : command_line->Appended())
        record.Line("switch " + Quoted(e.name) + (e.has_value ? " " + Quoted(e.value) : std::string()));
    record.Line("commandline " + Quoted(command_line->GetCommandLineString()));

    int result = 0;
    if (type == L"renderer") {
        // The renderer thread runs the pages; the main thread waits for it, as in the real runtime.
        std::thread renderer([&] { result = RunRenderer(record, app); });
        renderer.join();
    }
    command_line = nullptr;
    DropGlobalCommandLine();
    record.Line("live " + std::to_string(Tracked::Live()));
    record.Line("result " + std::to_string(result));
    return result;
}

}  // namespace cefrt
