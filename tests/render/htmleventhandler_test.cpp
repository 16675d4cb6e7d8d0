#include "render/htmleventhandler.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_test_support.h"
#include "testing/cef_testing.h"

namespace {

using ProbeHandler = render_test::DestructionProbe<HtmlEventHandler>;
using render_test::Entered;

class HtmlEventHandlerTest : public ::testing::Test {
protected:
    HtmlEventHandlerTest()
        : browser_(cef_testing::CreateBrowser(7)),
          frame_(cef_testing::CreateFrame(browser_)),
          context_(cef_testing::CreateContext(browser_, frame_)),
          handler_(new HtmlEventHandler()),
          sentinel_(CefV8Value::CreateString("untouched")) {}

    // Runs the handler as the runtime does for a page call in context_, and checks that neither
    // output was touched.
    bool Execute(const CefString& name, const CefV8ValueList& arguments) {
        Entered entered(context_);
        return ExecuteHere(name, arguments);
    }
    // The same, in whatever context is current.
    bool ExecuteHere(const CefString& name, const CefV8ValueList& arguments) {
        CefRefPtr<CefV8Value> retval = sentinel_;
        CefString exception = "untouched";
        const bool result = handler_->Execute(name, nullptr, arguments, retval, exception);
        EXPECT_EQ(retval.get(), sentinel_.get());
        EXPECT_EQ(exception.ToString(), "untouched");
        return result;
    }

    std::vector<cef_testing::SentMessage> Sent() { return cef_testing::SentMessages(browser_); }

    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    CefRefPtr<CefV8Context> context_;
    CefRefPtr<CefV8Handler> handler_;
    CefRefPtr<CefV8Value> sentinel_;
};

CefV8ValueList Strings(std::initializer_list<const char*> texts) {
    CefV8ValueList list;
    for (const char* t : texts) list.push_back(CefV8Value::CreateString(t));
    return list;
}

TEST_F(HtmlEventHandlerTest, ArgumentsBecomeStringsOfOneMessageToTheBrowserProcess) {
    struct Case {
        CefRefPtr<CefV8Value> value;
        const char* text;
    };
    const Case cases[] = {
        {CefV8Value::CreateInt(5), "5"},
        {CefV8Value::CreateInt(-7), "-7"},
        {CefV8Value::CreateBool(true), ""},
        {CefV8Value::CreateDouble(1.5), ""},
        {CefV8Value::CreateNull(), ""},
        {CefV8Value::CreateString(""), ""},
        {CefV8Value::CreateString("abc"), "abc"},
        {CefV8Value::CreateInt(INT32_MAX), "2147483647"},
        {CefV8Value::CreateInt(INT32_MIN), "-2147483648"},
        {CefV8Value::CreateDouble(2147483648.0), ""},  // past int32: a plain number
        {CefV8Value::CreateDouble(5.0), "5"},          // integral numbers are integers to V8
        {CefV8Value::CreateDouble(-0.0), ""},
        {CefV8Value::CreateUInt(0), "0"},
        {CefV8Value::CreateUInt(4294967295u), ""},
        {CefV8Value::CreateBool(false), ""},
        {CefV8Value::CreateUndefined(), ""},
        {CefV8Value::CreateObject(), ""},
        {CefV8Value::CreateString("007"), "007"},  // strings go unchanged, never as numbers
        {CefV8Value::CreateString("\xE4\xB8\xAD\xE6\x96\x87"), "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    CefV8ValueList arguments;
    for (const Case& c : cases) arguments.push_back(c.value);

    EXPECT_FALSE(Execute("mbQuery", arguments));

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    EXPECT_EQ(sent[0].message->GetName().ToString(), "CefMessage");
    CefRefPtr<CefListValue> list = sent[0].message->GetArgumentList();
    ASSERT_EQ(list->GetSize(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->GetType(i), VTYPE_STRING);
        EXPECT_EQ(list->GetString(i).ToString(), cases[i].text);
    }
}

TEST_F(HtmlEventHandlerTest, TwoStringsAreSentAsThey) {
    EXPECT_FALSE(Execute("mbQuery", Strings({"login", "{\"a\":1}"})));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    CefRefPtr<CefListValue> list = sent[0].message->GetArgumentList();
    ASSERT_EQ(list->GetSize(), 2u);
    EXPECT_EQ(list->GetString(0).ToString(), "login");
    EXPECT_EQ(list->GetString(1).ToString(), "{\"a\":1}");
}

TEST_F(HtmlEventHandlerTest, ShortCallsAndOtherNamesSendNothing) {
    struct Case {
        const char* name;
        CefV8ValueList arguments;
    };
    const Case cases[] = {
        {"mbQuery", {}},
        {"mbQuery", Strings({"only"})},
        {"MbQuery", Strings({"a", "b"})},
        {"mbquery", Strings({"a", "b"})},
        {"cefQuery", Strings({"a", "b"})},
        {"", Strings({"a", "b"})},
        {"mbQuery ", Strings({"a", "b"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.name + "' with " + std::to_string(c.arguments.size()));
        EXPECT_TRUE(Execute(c.name, c.arguments));
        EXPECT_TRUE(Sent().empty());
    }
}

TEST_F(HtmlEventHandlerTest, EachCallSendsItsOwnMessage) {
    EXPECT_FALSE(Execute("mbQuery", Strings({"a", "b"})));
    EXPECT_TRUE(Execute("mbQuery", Strings({"x"})));
    EXPECT_FALSE(Execute("mbQuery", Strings({"c", "d", "e"})));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].message.get(), sent[1].message.get());
    EXPECT_EQ(sent[0].message->GetArgumentList()->GetSize(), 2u);
    EXPECT_EQ(sent[1].message->GetArgumentList()->GetSize(), 3u);
    EXPECT_EQ(sent[1].message->GetArgumentList()->GetString(2).ToString(), "e");
}

TEST_F(HtmlEventHandlerTest, AFailedSendStillCountsAsSent) {
    cef_testing::SetSendResult(browser_, false);
    EXPECT_FALSE(Execute("mbQuery", Strings({"a", "b"})));
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(HtmlEventHandlerTest, NoContextOrNoBrowserSendsNothing) {
    // Outside any script context.
    ASSERT_FALSE(CefV8Context::GetCurrentContext());
    EXPECT_TRUE(ExecuteHere("mbQuery", Strings({"a", "b"})));

    // A worker's context belongs to no browser.
    CefRefPtr<CefV8Context> worker = cef_testing::CreateWorkerContext();
    {
        Entered entered(worker);
        ASSERT_FALSE(CefV8Context::GetCurrentContext()->GetBrowser());
        EXPECT_TRUE(ExecuteHere("mbQuery", Strings({"a", "b"})));
        EXPECT_TRUE(ExecuteHere("mbQuery", {}));
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(HtmlEventHandlerTest, TheBrowserOfTheCurrentContextGetsTheMessage) {
    CefRefPtr<CefBrowser> other = cef_testing::CreateBrowser(8);
    CefRefPtr<CefV8Context> other_context =
        cef_testing::CreateContext(other, cef_testing::CreateFrame(other, 2));
    {
        Entered entered(other_context);
        EXPECT_FALSE(ExecuteHere("mbQuery", Strings({"a", "b"})));
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(cef_testing::SentMessages(other).size(), 1u);
}

TEST(HtmlEventHandlerRefCountTest, CountsReferencesAndGoesWithTheLast) {
    bool destroyed = false;
    render_test::ExpectCountsReferencesAndGoesWithTheLast(new ProbeHandler(&destroyed), destroyed);
}

TEST(HtmlEventHandlerRefCountTest, TheFunctionHoldsTheHandler) {
    bool destroyed = false;
    {
        CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("mbQuery", new ProbeHandler(&destroyed));
        EXPECT_FALSE(destroyed);
        EXPECT_TRUE(function->GetFunctionHandler()->HasAtLeastOneRef());
    }
    EXPECT_TRUE(destroyed);
}

}  // namespace
