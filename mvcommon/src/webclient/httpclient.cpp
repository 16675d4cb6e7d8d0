#include "webclient/httpclient.h"

#include "webclient/httpexchange.h"

struct WHttpClient::impl {
    // Nothing sets these: requests go without a User-Agent and without credentials.
    std::wstring m_agent;
    std::wstring m_user;
    std::wstring m_password;
};

HttpRequest::HttpRequest(const std::string& url, const std::string& body, std::int32_t method)
    : m_url(url), m_body(body), m_method(method) {
    if (m_method == -1) m_method = m_body.empty() ? HTTP_METHOD_GET : HTTP_METHOD_POST;
}

WHttpClient::WHttpClient() : m_impl(std::make_shared<impl>()) {}

WHttpClient& WHttpClient::Instance() {
    static WHttpClient client;
    return client;
}

void WHttpClient::Shutdown() { HttpExchange::Shutdown(); }

bool WHttpClient::Execute(HttpRequest& request) {
    if (HttpExchange::ShuttingDown()) {
        request.m_last_error = ERROR_WINHTTP_OPERATION_CANCELLED;
        return false;
    }
    HttpExchange exchange;
    bool ok = exchange.Open(request, m_impl->m_agent) &&
              exchange.Send(request, m_impl->m_user, m_impl->m_password) && exchange.Receive(request) &&
              exchange.ReadBody(request);
    exchange.Close();
    return ok;
}
