#include "acc/talvik/packetdispatcher.h"

#include <utility>

#include "mvnet/netlayer/packetparser.h"

BaseDispatcher::BaseDispatcher(std::shared_ptr<BaseParser> parser) : m_parser(std::move(parser)) {
    if (!m_parser) {
        m_parser = std::make_shared<BasePacketParser<BaseHeader>>();
    }
}

BaseDispatcher::~BaseDispatcher() = default;

void BaseDispatcher::Dispatch(std::shared_ptr<BasePacket> packet) {
    if (!packet || PreFilter(packet)) {
        return;
    }
    switch (static_cast<SessionEvent>(packet->msg_id)) {
    case SessionEvent::Connected:
        OnConnect(std::move(packet));
        return;
    case SessionEvent::Closed:
        OnClose(std::move(packet));
        return;
    case SessionEvent::OutTime:
        OnOutTime(std::move(packet));
        return;
    case SessionEvent::Error:
        OnError(std::move(packet));
        return;
    case SessionEvent::HeartBeat:
        OnHeartBeat(std::move(packet));
        return;
    default:
        break;
    }
    auto it = m_handlers.find(packet->msg_id);
    if (it != m_handlers.end() && it->second) {
        it->second(std::move(packet));
        return;
    }
    packet->SetResult(kNoHandlerResult);
    OnError(std::move(packet));
}

void BaseDispatcher::RegisterHandler(std::uint16_t msg_id, PacketHandler handler) {
    m_handlers.emplace(msg_id, std::move(handler));
}
