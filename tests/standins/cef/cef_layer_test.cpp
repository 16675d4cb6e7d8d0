#include "testing/cef_testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/refcounting.h"
#include "include/cef_app.h"
#include "include/wrapper/cef_message_router.h"

namespace {

// Every test must leave no runtime object behind.
class CefLayer : public ::testing::Test {
protected:
    void SetUp() override { live_ = cef_testing::LiveObjects(); }
    void TearDown() override { EXPECT_EQ(live_, cef_testing::LiveObjects()); }
    long live_ = 0;
};

struct Recorded {
    int calls = 0;
    CefString name;
    CefRefPtr<CefV8Value> receiver;
    size_t argc = 0;
    CefRefPtr<CefV8Context> current;
};

class RecordingHandler : public CefV8Handler {
public:
    RecordingHandler(Recorded* r, bool handled, CefString exception = CefString())
        : r_(r), handled_(handled), exception_(exception) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        ++r_->calls;
        r_->name = name;
        r_->receiver = object;
        r_->argc = arguments.size();
        r_->current = CefV8Context::GetCurrentContext();
        retval = CefV8Value::CreateString("result");
        exception = exception_;
        return handled_;
    }

private:
    Recorded* r_;
    bool handled_;
    CefString exception_;
    QS_CEF_REFCOUNTING(RecordingHandler);
};

TEST(CefString, Utf8AndWideAgree) {
    CefString a("ab\xE4\xB8\xAD\xF0\x9F\x98\x80");  // ab, U+4E2D, U+1F600
    EXPECT_EQ(a.length(), 5u);
    EXPECT_EQ(a.ToWString(), std::wstring(L"ab\x4E2D\xD83D\xDE00"));
    EXPECT_EQ(a.ToString(), "ab\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(CefString(std::wstring(L"x")), CefString("x"));
    EXPECT_TRUE(CefString("") == CefString());
    EXPECT_TRUE(CefString(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(CefString("a") < CefString("b"));
    // A stray continuation byte and a cut sequence become replacement characters.
    EXPECT_EQ(CefString("a\x80"
                        "b\xE4\xB8")
                  .ToWString(),
              std::wstring(L"a\xFFFD"
                           L"b\xFFFD"));
}

TEST_F(CefLayer, V8NumbersFollowTheEngine) {
    struct Case {
        const char* what;
        CefRefPtr<CefV8Value> v;
        bool is_int, is_uint, is_double;
        int32 int_value;
        const char* string_value;
    };
    const Case cases[] = {
        {"int 5", CefV8Value::CreateInt(5), true, true, true, 5, ""},
        {"int -7", CefV8Value::CreateInt(-7), true, false, true, -7, ""},
        {"int max", CefV8Value::CreateInt(INT_MAX), true, true, true, INT_MAX, ""},
        {"int min", CefV8Value::CreateInt(INT_MIN), true, false, true, INT_MIN, ""},
        {"uint max int", CefV8Value::CreateUInt(2147483647u), true, true, true, INT_MAX, ""},
        {"uint 2147483648", CefV8Value::CreateUInt(2147483648u), false, true, true, INT_MIN, ""},
        {"double 5.0", CefV8Value::CreateDouble(5.0), true, true, true, 5, ""},
        {"double 1.5", CefV8Value::CreateDouble(1.5), false, false, true, 1, ""},
        {"double 2147483648", CefV8Value::CreateDouble(2147483648.0), false, true, true, INT_MIN, ""},
        {"double -0", CefV8Value::CreateDouble(-0.0), false, false, true, 0, ""},
        {"bool", CefV8Value::CreateBool(true), false, false, false, 1, ""},
        {"null", CefV8Value::CreateNull(), false, false, false, 0, ""},
        {"undefined", CefV8Value::CreateUndefined(), false, false, false, 0, ""},
        {"empty string", CefV8Value::CreateString(""), false, false, false, 0, ""},
        {"string", CefV8Value::CreateString("abc"), false, false, false, 0, "abc"},
        {"digits string", CefV8Value::CreateString("5"), false, false, false, 0, "5"},
        {"object", CefV8Value::CreateObject(), false, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.v);
        EXPECT_EQ(c.v->IsInt(), c.is_int);
        EXPECT_EQ(c.v->IsUInt(), c.is_uint);
        EXPECT_EQ(c.v->IsDouble(), c.is_double);
        EXPECT_EQ(c.v->GetIntValue(), c.int_value);
        EXPECT_EQ(c.v->GetStringValue().ToString(), c.string_value);
    }
    EXPECT_TRUE(CefV8Value::CreateBool(true)->GetBoolValue());
    EXPECT_TRUE(CefV8Value::CreateNull()->IsNull());
    EXPECT_TRUE(CefV8Value::CreateUndefined()->IsUndefined());
    EXPECT_EQ(CefV8Value::CreateDouble(1.5)->GetDoubleValue(), 1.5);
    EXPECT_EQ(CefV8Value::CreateUInt(4294967295u)->GetUIntValue(), 4294967295u);
}

TEST_F(CefLayer, ReferencesCountAndObjectsGoWithTheLast) {
    long before = cef_testing::LiveObjects();
    CefRefPtr<CefV8Value> a = CefV8Value::CreateObject();
    EXPECT_TRUE(a->HasOneRef());
    EXPECT_TRUE(a->HasAtLeastOneRef());
    {
        CefRefPtr<CefV8Value> b = a;
        EXPECT_FALSE(a->HasOneRef());
        CefRefPtr<CefV8Value> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_FALSE(a->HasOneRef());
    }
    EXPECT_TRUE(a->HasOneRef());
    a = a.get();  // self-assignment keeps the object
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->IsObject());
    EXPECT_EQ(cef_testing::LiveObjects(), before + 1);
    a->AddRef();
    EXPECT_FALSE(a->Release());
    a = nullptr;
    EXPECT_EQ(cef_testing::LiveObjects(), before);

    // Pointers of a derived kind convert, by copy and by move, keeping one count.
    Recorded rec;
    CefRefPtr<RecordingHandler> derived = new RecordingHandler(&rec, true);
    CefRefPtr<CefV8Handler> base = derived;
    EXPECT_FALSE(derived->HasOneRef());
    base = nullptr;
    CefRefPtr<CefBaseRefCounted> moved = std::move(derived);
    EXPECT_FALSE(derived);
    EXPECT_TRUE(moved->HasOneRef());
    CefRefPtr<CefBaseRefCounted> assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned->HasOneRef());
    EXPECT_TRUE(assigned->HasAtLeastOneRef());
}

TEST_F(CefLayer, ObjectPropertiesKeepTheirAttributes) {
    CefRefPtr<CefV8Value> o = CefV8Value::CreateObject();
    EXPECT_FALSE(o->HasValue("x"));
    EXPECT_TRUE(o->GetValue("x")->IsUndefined());
    EXPECT_TRUE(o->SetValue("x", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(o->SetValue("x", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ(o->GetValue("x")->GetIntValue(), 2);
    EXPECT_TRUE(o->SetValue("r", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_READONLY));
    EXPECT_FALSE(o->SetValue("r", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ(o->GetValue("r")->GetIntValue(), 1);
    EXPECT_TRUE(o->SetValue("d", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    EXPECT_FALSE(o->DeleteValue("d"));
    EXPECT_TRUE(o->DeleteValue("x"));
    EXPECT_FALSE(o->HasValue("x"));
    EXPECT_TRUE(o->SetValue("hidden", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_DONTENUM));
    std::vector<CefString> keys;
    ASSERT_TRUE(o->GetKeys(keys));
    EXPECT_EQ(keys, (std::vector<CefString>{"r", "d"}));
    // Only objects have properties.
    CefRefPtr<CefV8Value> n = CefV8Value::CreateInt(1);
    EXPECT_FALSE(n->SetValue("x", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(n->GetValue("x"));
}

TEST_F(CefLayer, ContextsNestOnTheThread) {
    CefRefPtr<CefBrowser> browser = cef_testing::CreateBrowser(7);
    CefRefPtr<CefFrame> frame = cef_testing::CreateFrame(browser, 3, "https://x/", true);
    CefRefPtr<CefV8Context> page = cef_testing::CreateContext(browser, frame);
    CefRefPtr<CefV8Context> worker = cef_testing::CreateWorkerContext();
    EXPECT_EQ(browser->GetMainFrame().get(), frame.get());
    EXPECT_EQ(frame->GetBrowser().get(), browser.get());
    EXPECT_EQ(frame->GetIdentifier(), 3);
    EXPECT_EQ(frame->GetURL(), CefString("https://x/"));
    EXPECT_TRUE(page->GetGlobal()->IsObject());
    EXPECT_FALSE(worker->GetBrowser());
    EXPECT_FALSE(worker->GetFrame());

    EXPECT_FALSE(CefV8Context::InContext());
    EXPECT_FALSE(CefV8Context::GetCurrentContext());
    ASSERT_TRUE(page->Enter());
    ASSERT_TRUE(worker->Enter());
    EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(worker));
    EXPECT_TRUE(CefV8Context::GetEnteredContext()->IsSame(page));
    EXPECT_FALSE(page->Exit());  // not the innermost
    EXPECT_TRUE(worker->Exit());
    EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(page));
    EXPECT_EQ(CefV8Context::GetCurrentContext()->GetBrowser()->GetIdentifier(), 7);
    EXPECT_TRUE(page->Exit());
    EXPECT_FALSE(CefV8Context::InContext());
}

TEST_F(CefLayer, FunctionsCallTheirHandler) {
    CefRefPtr<CefBrowser> browser = cef_testing::CreateBrowser();
    CefRefPtr<CefV8Context> context = cef_testing::CreateContext(browser, cef_testing::CreateFrame(browser));
    Recorded handled_rec, unhandled_rec, throwing_rec;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    global->SetValue("f", CefV8Value::CreateFunction("named", new RecordingHandler(&handled_rec, true)),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("g", CefV8Value::CreateFunction("g", new RecordingHandler(&unhandled_rec, false)),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("t", CefV8Value::CreateFunction("t", new RecordingHandler(&throwing_rec, true, "boom")),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_FALSE(CefV8Value::CreateFunction("x", nullptr));

    CefV8ValueList args{CefV8Value::CreateInt(1), CefV8Value::CreateString("a")};
    cef_testing::CallResult r = cef_testing::CallFunction(context, "f", args);
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.handled);
    ASSERT_TRUE(r.retval);
    EXPECT_EQ(r.retval->GetStringValue(), CefString("result"));
    EXPECT_EQ(handled_rec.name, CefString("named"));  // the function's own name, not the property's
    EXPECT_EQ(handled_rec.argc, 2u);
    EXPECT_TRUE(handled_rec.receiver->IsSame(global));
    ASSERT_TRUE(handled_rec.current);
    EXPECT_TRUE(handled_rec.current->IsSame(context));
    EXPECT_FALSE(CefV8Context::InContext());
    EXPECT_FALSE(cef_testing::CallFunction(context, "missing", args).found);

    // ExecuteFunction: result, undefined for an unhandled call, null for a thrown exception.
    ASSERT_TRUE(context->Enter());
    CefRefPtr<CefV8Value> f = global->GetValue("f");
    EXPECT_TRUE(f->IsFunction() && f->IsObject());
    EXPECT_EQ(f->GetFunctionName(), CefString("named"));
    EXPECT_EQ(f->ExecuteFunction(nullptr, args)->GetStringValue(), CefString("result"));
    EXPECT_TRUE(global->GetValue("g")->ExecuteFunction(nullptr, args)->IsUndefined());
    EXPECT_EQ(unhandled_rec.calls, 1);
    EXPECT_FALSE(global->GetValue("t")->ExecuteFunction(nullptr, args));
    EXPECT_FALSE(CefV8Value::CreateInt(1)->ExecuteFunction(nullptr, args));
    EXPECT_TRUE(context->Exit());
    // A page deleting the property lets the function and its handler go.
    EXPECT_TRUE(global->DeleteValue("f"));
    EXPECT_FALSE(cef_testing::CallFunction(context, "f", args).found);
}

TEST_F(CefLayer, BrowsersKeepWhatWasSent) {
    CefRefPtr<CefBrowser> browser = cef_testing::CreateBrowser();
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("CefMessage");
    m->GetArgumentList()->SetSize(2);
    m->GetArgumentList()->SetString(0, "a");
    m->GetArgumentList()->SetString(1, "");
    EXPECT_TRUE(browser->SendProcessMessage(PID_BROWSER, m));
    m->GetArgumentList()->SetString(0, "changed afterwards");
    cef_testing::SetSendResult(browser, false);
    EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("second")));
    EXPECT_FALSE(browser->SendProcessMessage(PID_BROWSER, nullptr));

    std::vector<cef_testing::SentMessage> sent = cef_testing::SentMessages(browser);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    EXPECT_EQ(sent[0].message->GetName(), CefString("CefMessage"));
    CefRefPtr<CefListValue> list = sent[0].message->GetArgumentList();
    ASSERT_EQ(list->GetSize(), 2u);
    EXPECT_EQ(list->GetType(0), VTYPE_STRING);
    EXPECT_EQ(list->GetString(0), CefString("a"));
    EXPECT_EQ(list->GetType(1), VTYPE_STRING);
    EXPECT_EQ(sent[1].target, PID_RENDERER);
    cef_testing::ClearSentMessages(browser);
    EXPECT_TRUE(cef_testing::SentMessages(browser).empty());
}

TEST_F(CefLayer, ListValuesGrowAndKeepTypes) {
    CefRefPtr<CefListValue> l = CefListValue::Create();
    EXPECT_EQ(l->GetSize(), 0u);
    EXPECT_EQ(l->GetType(0), VTYPE_INVALID);
    l->SetSize(2);
    EXPECT_EQ(l->GetType(1), VTYPE_NULL);
    l->SetInt(0, -5);
    l->SetString(3, "x");  // past the end: grows
    ASSERT_EQ(l->GetSize(), 4u);
    EXPECT_EQ(l->GetType(2), VTYPE_NULL);
    EXPECT_EQ(l->GetInt(0), -5);
    EXPECT_EQ(l->GetString(0), CefString());  // not a string
    EXPECT_EQ(l->GetString(3), CefString("x"));
    CefRefPtr<CefListValue> copy = l->Copy();
    l->SetBool(3, true);
    EXPECT_EQ(copy->GetType(3), VTYPE_STRING);
    EXPECT_TRUE(l->GetBool(3));
    EXPECT_TRUE(l->Remove(0));
    EXPECT_EQ(l->GetSize(), 3u);
    l->Clear();
    EXPECT_EQ(l->GetSize(), 0u);
}

TEST_F(CefLayer, CommandLineKeepsEveryAppendedEntry) {
    CefRefPtr<CefCommandLine> c = CefCommandLine::CreateCommandLine();
    c->InitFromString("\"C:\\Program Files\\x.exe\" --type=renderer --Lang=zh-CN file.html");
    EXPECT_EQ(c->GetProgram(), CefString("C:\\Program Files\\x.exe"));
    EXPECT_EQ(c->GetSwitchValue("type"), CefString("renderer"));
    EXPECT_TRUE(c->HasSwitch("lang"));
    EXPECT_TRUE(c->HasArguments());

    c->AppendSwitch("--enable-system-flash");
    c->AppendSwitchWithValue("enable-system-flash", "1");
    c->AppendSwitchWithValue("--renderer-process-limit", "1");
    std::vector<cef_testing::SwitchEntry> e = cef_testing::AppendedSwitches(c);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, CefString("--enable-system-flash"));
    EXPECT_FALSE(e[0].has_value);
    EXPECT_EQ(e[1].name, CefString("enable-system-flash"));
    EXPECT_TRUE(e[1].has_value);
    EXPECT_EQ(e[1].value, CefString("1"));
    // Both spellings name one switch; the later value wins.
    EXPECT_EQ(c->GetSwitchValue("enable-system-flash"), CefString("1"));
    EXPECT_EQ(c->GetSwitchValue("--renderer-process-limit"), CefString("1"));
    EXPECT_EQ(c->GetCommandLineString(),
              CefString("\"C:\\Program Files\\x.exe\" --type=renderer --Lang=zh-CN --enable-system-flash "
                        "--enable-system-flash=1 --renderer-process-limit=1 -- file.html"));
    EXPECT_TRUE(cef_testing::AppendedSwitches(c->Copy()).size() == 3u);
}

TEST_F(CefLayer, RouterPutsItsFunctionsAndSendsQueries) {
    CefRefPtr<CefBrowser> browser = cef_testing::CreateBrowser(2);
    CefRefPtr<CefFrame> frame = cef_testing::CreateFrame(browser);
    CefRefPtr<CefV8Context> context = cef_testing::CreateContext(browser, frame);
    CefMessageRouterConfig config;
    EXPECT_EQ(config.js_query_function, CefString("cefQuery"));
    EXPECT_EQ(config.js_cancel_function, CefString("cefQueryCancel"));
    CefRefPtr<CefMessageRouterRendererSide> router = CefMessageRouterRendererSide::Create(config);
    ASSERT_TRUE(router);
    router->OnContextCreated(browser, frame, context);
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    EXPECT_TRUE(global->GetValue("cefQuery")->IsFunction());
    EXPECT_TRUE(global->GetValue("cefQueryCancel")->IsFunction());

    Recorded success;
    CefRefPtr<CefV8Value> query = CefV8Value::CreateObject();
    query->SetValue("request", CefV8Value::CreateString("hello"), V8_PROPERTY_ATTRIBUTE_NONE);
    query->SetValue("onSuccess", CefV8Value::CreateFunction("ok", new RecordingHandler(&success, true)),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    cef_testing::CallResult r = cef_testing::CallFunction(context, "cefQuery", {query});
    ASSERT_TRUE(r.handled);
    ASSERT_TRUE(r.retval && r.retval->IsInt());
    EXPECT_TRUE(r.exception.empty());
    EXPECT_EQ(router->GetPendingCount(browser, nullptr), 1);
    EXPECT_EQ(router->GetPendingCount(browser, context), 1);

    std::vector<cef_testing::SentMessage> sent = cef_testing::SentMessages(browser);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    EXPECT_EQ(sent[0].message->GetName(), CefString("cefQueryMsg"));
    CefRefPtr<CefListValue> args = sent[0].message->GetArgumentList();
    EXPECT_EQ(args->GetInt(1), r.retval->GetIntValue());
    EXPECT_EQ(args->GetString(2), CefString("hello"));
    EXPECT_FALSE(args->GetBool(3));

    // The answer reaches onSuccess inside the context and ends the query.
    CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("cefQueryMsg");
    answer->GetArgumentList()->SetInt(0, args->GetInt(0));
    answer->GetArgumentList()->SetInt(1, args->GetInt(1));
    answer->GetArgumentList()->SetBool(2, true);
    answer->GetArgumentList()->SetString(3, "world");
    EXPECT_TRUE(router->OnProcessMessageReceived(browser, PID_BROWSER, answer));
    EXPECT_EQ(success.calls, 1);
    EXPECT_EQ(success.argc, 1u);
    EXPECT_EQ(router->GetPendingCount(browser, nullptr), 0);
    EXPECT_FALSE(router->OnProcessMessageReceived(browser, PID_BROWSER, CefProcessMessage::Create("other")));

    // Bad arguments throw in the page; a worker's context has no browser to send to.
    EXPECT_FALSE(cef_testing::CallFunction(context, "cefQuery", {}).exception.empty());
    CefRefPtr<CefV8Context> worker = cef_testing::CreateWorkerContext();
    worker->GetGlobal()->SetValue("q", global->GetValue("cefQuery"), V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_FALSE(cef_testing::CallFunction(worker, "q", {query}).exception.empty());

    // Cancel: true for a pending query, one cancel message, no pending query left.
    r = cef_testing::CallFunction(context, "cefQuery", {query});
    cef_testing::ClearSentMessages(browser);
    cef_testing::CallResult c = cef_testing::CallFunction(context, "cefQueryCancel", {r.retval});
    ASSERT_TRUE(c.retval);
    EXPECT_TRUE(c.retval->GetBoolValue());
    ASSERT_EQ(cef_testing::SentMessages(browser).size(), 1u);
    EXPECT_EQ(cef_testing::SentMessages(browser)[0].message->GetName(), CefString("cefQueryCancelMsg"));
    EXPECT_EQ(router->GetPendingCount(browser, nullptr), 0);

    cef_testing::CallFunction(context, "cefQuery", {query});
    router->OnContextReleased(browser, frame, context);
    EXPECT_EQ(router->GetPendingCount(browser, nullptr), 0);
    EXPECT_FALSE(CefMessageRouterRendererSide::Create(CefMessageRouterConfig{}) == nullptr);
    CefMessageRouterConfig same;
    same.js_cancel_function = same.js_query_function;
    EXPECT_FALSE(CefMessageRouterRendererSide::Create(same));
}

}  // namespace
