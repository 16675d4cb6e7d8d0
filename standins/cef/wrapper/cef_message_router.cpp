// Renderer side of the message router.
#include "include/wrapper/cef_message_router.h"

#include <memory>
#include <vector>

#include "common/refcounting.h"

namespace {

struct Pending {
    int browser_id;
    int context_id;
    int request_id;
    bool persistent;
    CefRefPtr<CefV8Value> on_success;
    CefRefPtr<CefV8Value> on_failure;
};

struct Context {
    int id;
    int browser_id;
    CefRefPtr<CefV8Context> context;
};

// What the router and its page functions share. The router empties it when it goes, so the page
// functions (held by the contexts the state holds) never keep a cycle alive.
struct State {
    CefMessageRouterConfig config;
    CefString query_message;
    CefString cancel_message;
    bool alive = true;
    int next_context_id = 1;
    int next_request_id = 1;
    std::vector<Context> contexts;
    std::vector<Pending> pending;

    Context* Find(CefRefPtr<CefV8Context> context) {
        for (auto& c : contexts)
            if (c.context->IsSame(context)) return &c;
        return nullptr;
    }
    Context* FindId(int id) {
        for (auto& c : contexts)
            if (c.id == id) return &c;
        return nullptr;
    }
    Context* Register(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) {
        if (Context* c = Find(context)) return c;
        // A context the page has left can get no answers.
        for (size_t i = contexts.size(); i-- > 0;)
            if (!contexts[i].context->IsValid()) Forget(contexts[i].id);
        contexts.push_back({next_context_id++, browser->GetIdentifier(), context});
        return &contexts.back();
    }
    void Forget(int context_id) {
        for (size_t i = pending.size(); i-- > 0;)
            if (pending[i].context_id == context_id)
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t i = contexts.size(); i-- > 0;)
            if (contexts[i].id == context_id)
                contexts.erase(contexts.begin() + static_cast<std::ptrdiff_t>(i));
    }
};

class PageFunctions : public CefV8Handler {
public:
    explicit PageFunctions(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        if (!state_->alive) {
            exception = "The message router is gone";
            return true;
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
        if (!browser) {
            exception = "No browser for this context";
            return true;
        }
        if (name == state_->config.js_query_function)
            return Query(browser, context, arguments, retval, exception);
        if (name == state_->config.js_cancel_function)
            return Cancel(browser, context, arguments, retval, exception);
        return false;
    }

private:
    bool Query(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception) {
        if (arguments.size() != 1 || !arguments[0]->IsObject()) {
            exception = "Invalid arguments; expecting a single object";
            return true;
        }
        CefRefPtr<CefV8Value> arg = arguments[0];
        CefRefPtr<CefV8Value> request = arg->GetValue("request");
        if (!request || !request->IsString()) {
            exception = "Invalid arguments; object member 'request' is required and must have type string";
            return true;
        }
        CefRefPtr<CefV8Value> on_success, on_failure;
        if (arg->HasValue("onSuccess")) {
            on_success = arg->GetValue("onSuccess");
            if (!on_success->IsFunction()) {
                exception = "Invalid arguments; object member 'onSuccess' must have type function";
                return true;
            }
        }
        if (arg->HasValue("onFailure")) {
            on_failure = arg->GetValue("onFailure");
            if (!on_failure->IsFunction()) {
                exception = "Invalid arguments; object member 'onFailure' must have type function";
                return true;
            }
        }
        bool persistent = false;
        if (arg->HasValue("persistent")) {
            CefRefPtr<CefV8Value> p = arg->GetValue("persistent");
            if (!p->IsBool()) {
                exception = "Invalid arguments; object member 'persistent' must have type boolean";
                return true;
            }
            persistent = p->GetBoolValue();
        }
        Context* c = state_->Register(browser, context);
        int request_id = state_->next_request_id++;
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(state_->query_message);
        CefRefPtr<CefListValue> list = message->GetArgumentList();
        list->SetInt(0, c->id);
        list->SetInt(1, request_id);
        list->SetString(2, request->GetStringValue());
        list->SetBool(3, persistent);
        browser->SendProcessMessage(PID_BROWSER, message);
        state_->pending.push_back({c->browser_id, c->id, request_id, persistent, on_success, on_failure});
        retval = CefV8Value::CreateInt(request_id);
        return true;
    }

    bool Cancel(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context,
                const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception) {
        if (arguments.size() != 1 || !arguments[0]->IsInt()) {
            exception = "Invalid arguments; expecting a single integer";
            return true;
        }
        int request_id = arguments[0]->GetIntValue();
        bool found = false;
        if (Context* c = state_->Find(context)) {
            auto& pending = state_->pending;
            for (size_t i = 0; i < pending.size(); ++i) {
                if (pending[i].context_id != c->id || pending[i].request_id != request_id) continue;
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                found = true;
                CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(state_->cancel_message);
                message->GetArgumentList()->SetInt(0, c->id);
                message->GetArgumentList()->SetInt(1, request_id);
                browser->SendProcessMessage(PID_BROWSER, message);
                break;
            }
        }
        retval = CefV8Value::CreateBool(found);
        return true;
    }

    std::shared_ptr<State> state_;
    QS_CEF_REFCOUNTING(PageFunctions);
};

class RendererSide : public CefMessageRouterRendererSide {
public:
    explicit RendererSide(const CefMessageRouterConfig& config) : state_(std::make_shared<State>()) {
        state_->config = config;
        state_->query_message = config.js_query_function.ToWString() + L"Msg";
        state_->cancel_message = config.js_cancel_function.ToWString() + L"Msg";
    }
    ~RendererSide() {
        // Contexts and callbacks held here may hold the page functions, which hold the state.
        state_->alive = false;
        std::vector<Pending> pending;
        std::vector<Context> contexts;
        pending.swap(state_->pending);
        contexts.swap(state_->contexts);
    }

    int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override {
        if (!browser) return 0;
        Context* c = context ? state_->Find(context) : nullptr;
        if (context && !c) return 0;
        int n = 0;
        for (auto& p : state_->pending)
            if (p.browser_id == browser->GetIdentifier() && (!c || p.context_id == c->id)) ++n;
        return n;
    }

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                          CefRefPtr<CefV8Context> context) override {
        if (!context) return;
        CefRefPtr<CefV8Value> global = context->GetGlobal();
        if (!global) return;
        CefRefPtr<CefV8Handler> handler = new PageFunctions(state_);
        const cef_v8_propertyattribute_t fixed = static_cast<cef_v8_propertyattribute_t>(
            V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
            V8_PROPERTY_ATTRIBUTE_DONTDELETE);
        global->SetValue(state_->config.js_query_function,
                         CefV8Value::CreateFunction(state_->config.js_query_function, handler), fixed);
        global->SetValue(state_->config.js_cancel_function,
                         CefV8Value::CreateFunction(state_->config.js_cancel_function, handler), fixed);
        (void)browser;
    }

    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                           CefRefPtr<CefV8Context> context) override {
        if (Context* c = context ? state_->Find(context) : nullptr) state_->Forget(c->id);
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (!browser || !message || source_process != PID_BROWSER ||
            message->GetName() != state_->query_message)
            return false;
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (args->GetSize() < 4) return true;
        int context_id = args->GetInt(0), request_id = args->GetInt(1);
        bool success = args->GetBool(2);
        auto& pending = state_->pending;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending p = pending[i];
            if (p.browser_id != browser->GetIdentifier() || p.context_id != context_id ||
                p.request_id != request_id)
                continue;
            if (!success || !p.persistent) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            Context* c = state_->FindId(context_id);
            if (!c || !c->context->IsValid()) break;
            CefRefPtr<CefV8Context> context = c->context;
            CefV8ValueList call_args;
            CefRefPtr<CefV8Value> callback = success ? p.on_success : p.on_failure;
            if (success) {
                call_args.push_back(CefV8Value::CreateString(args->GetString(3)));
            } else {
                call_args.push_back(CefV8Value::CreateInt(args->GetInt(3)));
                call_args.push_back(CefV8Value::CreateString(args->GetString(4)));
            }
            if (callback && context->Enter()) {
                callback->ExecuteFunction(nullptr, call_args);
                context->Exit();
            }
            break;
        }
        return true;
    }

private:
    std::shared_ptr<State> state_;
    QS_CEF_REFCOUNTING(RendererSide);
};

}  // namespace

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
    if (config.js_query_function.empty() || config.js_cancel_function.empty() ||
        config.js_query_function == config.js_cancel_function)
        return nullptr;
    return new RendererSide(config);
}
