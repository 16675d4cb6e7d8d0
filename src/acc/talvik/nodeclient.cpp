#include "acc/talvik/nodeclient.h"

class NodeClient::impl {
public:
    NodeTimings timings;
};

NodeClient::NodeClient() : m_impl(std::make_shared<impl>()) {}
NodeClient::~NodeClient() = default;

void NodeClient::Start() {}
void NodeClient::Stop() {}
int NodeClient::LoginTo() { return 32; }
int NodeClient::Logout() { return 0; }
void NodeClient::Close() {}
int NodeClient::AddSpeedTime(int) { return 1; }
std::string NodeClient::DomainResolve(const std::string&) { return std::string(); }
std::string NodeClient::GetNodeAddr() { return std::string(); }
void NodeClient::Reconnect(int32_t) {}
void NodeClient::SetTimings(const NodeTimings& timings) { m_impl->timings = timings; }
