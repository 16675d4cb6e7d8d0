#include "render/clientapprenderer.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render_test_support.h"
#include "testing/cef_testing.h"

namespace {

using ProbeApp = render_test::DestructionProbe<ClientAppRenderer>;
using render_test::Entered;

struct Switch {
    const char* name;
    bool has_value;
    const char* value;
};

// Byte for byte as the browser process has always received them, the doubled flash switch included.
const Switch kSwitches[] = {
    {"--disable-web-security", false, ""}, {"--enable-system-flash", false, ""},
    {"--disable-gpu", false, ""},          {"--renderer-process-limit", true, "1"},
    {"enable-media-stream", true, "1"},    {"enable-system-flash", true, "1"},
    {"enable-speech-input", true, "1"},    {"--force-device-scale-factor", true, "1"},
};

TEST(ClientAppRendererTest, AppendsTheEightSwitchesInOrderForEveryProcessType) {
    CefRefPtr<ClientAppRenderer> app(new ClientAppRenderer());
    for (const char* type : {"renderer", "gpu-process", "utility", "ppapi", ""}) {
        SCOPED_TRACE(type);
        CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
        command_line->InitFromString("QuiloraWebRender.exe --type=" + std::string(type));
        app->OnBeforeCommandLineProcessing(type, command_line);
        const auto entries = cef_testing::AppendedSwitches(command_line);
        ASSERT_EQ(entries.size(), std::size(kSwitches));
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i].name.ToString(), kSwitches[i].name);
            EXPECT_EQ(entries[i].has_value, kSwitches[i].has_value);
            EXPECT_EQ(entries[i].value.ToString(), kSwitches[i].value);
        }
        EXPECT_TRUE(command_line->HasSwitch("disable-web-security"));
        EXPECT_EQ(command_line->GetSwitchValue("renderer-process-limit").ToString(), "1");
    }
}

TEST(ClientAppRendererTest, IsItsOwnRenderProcessHandler) {
    CefRefPtr<ClientAppRenderer> app(new ClientAppRenderer());
    EXPECT_TRUE(app->HasOneRef());
    {
        CefRefPtr<CefRenderProcessHandler> handler = app->GetRenderProcessHandler();
        EXPECT_EQ(handler.get(), static_cast<CefRenderProcessHandler*>(app.get()));
        EXPECT_FALSE(app->HasOneRef());  // a new reference for the caller
    }
    EXPECT_TRUE(app->HasOneRef());
    CefRefPtr<CefApp> as_app = app.get();
    EXPECT_FALSE(as_app->GetBrowserProcessHandler());
    EXPECT_FALSE(as_app->GetResourceBundleHandler());
}

TEST(ClientAppRendererTest, CountsReferencesAndGoesWithTheLast) {
    bool destroyed = false;
    render_test::ExpectCountsReferencesAndGoesWithTheLast(new ProbeApp(&destroyed), destroyed);
}

TEST(ClientAppRendererTest, ReferencesFromManyThreadsAddUp) {
    bool destroyed = false;
    ClientAppRenderer* app = new ProbeApp(&destroyed);
    app->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([app] {
            for (int i = 0; i < 200000; ++i) {
                app->AddRef();
                app->AddRef();
                app->Release();
                app->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(app->HasOneRef());
    EXPECT_TRUE(app->Release());
    EXPECT_TRUE(destroyed);
}

class ClientAppRendererContextTest : public ::testing::Test {
protected:
    ClientAppRendererContextTest()
        : app_(new ClientAppRenderer()),
          browser_(cef_testing::CreateBrowser(3)),
          frame_(cef_testing::CreateFrame(browser_)),
          context_(cef_testing::CreateContext(browser_, frame_)) {
        app_->OnWebKitInitialized();
    }

    void Created(CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
        Entered entered(context);
        app_->OnContextCreated(browser_, frame, context);
    }

    CefRefPtr<ClientAppRenderer> app_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    CefRefPtr<CefV8Context> context_;
};

TEST_F(ClientAppRendererContextTest, PutsTheBridgeAndTheRouterFunctionsOnTheGlobalObject) {
    Created(frame_, context_);
    CefRefPtr<CefV8Value> global = context_->GetGlobal();
    for (const char* name : {"mbQuery", "cefQuery", "cefQueryCancel"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(global->HasValue(name));
        EXPECT_TRUE(global->GetValue(name)->IsFunction());
    }
    EXPECT_EQ(global->GetValue("mbQuery")->GetFunctionName().ToString(), "mbQuery");

    // A page call: one message, undefined as the result, nothing thrown.
    const cef_testing::CallResult call = cef_testing::CallFunction(
        context_, "mbQuery", {CefV8Value::CreateString("a"), CefV8Value::CreateInt(1)});
    EXPECT_TRUE(call.found);
    EXPECT_FALSE(call.retval);
    EXPECT_TRUE(call.exception.empty());
    const auto sent = cef_testing::SentMessages(browser_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message->GetName().ToString(), "CefMessage");
    EXPECT_EQ(sent[0].message->GetArgumentList()->GetString(1).ToString(), "1");
}

TEST_F(ClientAppRendererContextTest, ThePagesOwnBridgeMayBeReplacedOrDeleted) {
    CefRefPtr<CefFrame> frame2 = cef_testing::CreateFrame(browser_, 2, "about:blank", false);
    CefRefPtr<CefV8Context> context2 = cef_testing::CreateContext(browser_, frame2);
    CefRefPtr<CefFrame> frame3 = cef_testing::CreateFrame(browser_, 3, "about:blank", false);
    CefRefPtr<CefV8Context> context3 = cef_testing::CreateContext(browser_, frame3);
    Created(frame_, context_);
    Created(frame2, context2);
    Created(frame3, context3);

    // No attributes: enumerable, writable, deletable.
    std::vector<CefString> keys;
    ASSERT_TRUE(context_->GetGlobal()->GetKeys(keys));
    EXPECT_NE(std::find(keys.begin(), keys.end(), CefString("mbQuery")), keys.end());
    EXPECT_TRUE(
        context_->GetGlobal()->SetValue("mbQuery", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(context2->GetGlobal()->DeleteValue("mbQuery"));

    EXPECT_FALSE(cef_testing::CallFunction(context_, "mbQuery",
                                           {CefV8Value::CreateString("a"), CefV8Value::CreateString("b")})
                     .found);
    EXPECT_FALSE(cef_testing::CallFunction(context2, "mbQuery",
                                           {CefV8Value::CreateString("a"), CefV8Value::CreateString("b")})
                     .found);
    EXPECT_TRUE(cef_testing::CallFunction(context3, "mbQuery",
                                          {CefV8Value::CreateString("c"), CefV8Value::CreateString("d")})
                    .found);
    const auto sent = cef_testing::SentMessages(browser_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message->GetArgumentList()->GetString(0).ToString(), "c");
}

TEST_F(ClientAppRendererContextTest, EveryContextGetsItsOwnHandler) {
    CefRefPtr<CefFrame> frame2 = cef_testing::CreateFrame(browser_, 2, "about:blank", false);
    CefRefPtr<CefV8Context> context2 = cef_testing::CreateContext(browser_, frame2);
    Created(frame_, context_);
    Created(frame2, context2);
    CefRefPtr<CefV8Handler> first = context_->GetGlobal()->GetValue("mbQuery")->GetFunctionHandler();
    CefRefPtr<CefV8Handler> second = context2->GetGlobal()->GetValue("mbQuery")->GetFunctionHandler();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
}

TEST_F(ClientAppRendererContextTest, MessagesFromTheBrowserAreHandledAndNeverReachTheRouter) {
    Created(frame_, context_);
    // A page query goes out through the router...
    CefRefPtr<CefV8Value> request = CefV8Value::CreateObject();
    request->SetValue("request", CefV8Value::CreateString("ping"), V8_PROPERTY_ATTRIBUTE_NONE);
    const cef_testing::CallResult query = cef_testing::CallFunction(context_, "cefQuery", {request});
    ASSERT_TRUE(query.found);
    auto sent = cef_testing::SentMessages(browser_);
    ASSERT_EQ(sent.size(), 1u);
    CefRefPtr<CefListValue> out = sent[0].message->GetArgumentList();
    EXPECT_EQ(sent[0].message->GetName().ToString(), "cefQueryMsg");

    // ...and its answer is taken as handled but stays with the application object.
    CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("cefQueryMsg");
    CefRefPtr<CefListValue> args = answer->GetArgumentList();
    args->SetInt(0, out->GetInt(0));
    args->SetInt(1, out->GetInt(1));
    args->SetBool(2, true);
    args->SetString(3, "pong");
    CefRefPtr<CefRenderProcessHandler> handler = app_->GetRenderProcessHandler();
    EXPECT_TRUE(handler->OnProcessMessageReceived(browser_, PID_BROWSER, answer));
    EXPECT_TRUE(handler->OnProcessMessageReceived(browser_, PID_BROWSER, CefProcessMessage::Create("Other")));
    EXPECT_EQ(cef_testing::SentMessages(browser_).size(), 1u);  // nothing sent in reply
}

}  // namespace
