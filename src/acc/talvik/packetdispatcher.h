// Routes every packet the node link delivers: session events (ids 1 to 5, also when a node
// message carries such an id) to the event handlers, other messages to the handler registered for
// their id, and the rest to OnError with result 5001.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "mvnet/netlayer/basepacket.h"

class BaseParser;

using PacketHandler = std::function<void(std::shared_ptr<BasePacket>)>;

// Packets with these ids are session events, not messages.
enum class SessionEvent : std::uint16_t {
    Connected = 1,
    Closed = 2,
    OutTime = 3,
    Error = 4,
    HeartBeat = 5,
};

// Result of a packet that no handler takes.
constexpr std::int32_t kNoHandlerResult = 5001;

// Must be owned by a shared pointer. Dispatch runs on one thread only; the handler map is filled
// before the first packet and only read afterwards.
class BaseDispatcher : public std::enable_shared_from_this<BaseDispatcher> {
public:
    // A null parser gives the dispatcher a frame parser of its own without transforms.
    explicit BaseDispatcher(std::shared_ptr<BaseParser> parser);
    // Virtual: the node client derives from it and sessions hold it through this base.
    virtual ~BaseDispatcher();
    BaseDispatcher(const BaseDispatcher&) = delete;
    BaseDispatcher& operator=(const BaseDispatcher&) = delete;

    virtual void OnInit() {}
    virtual void Dispatch(std::shared_ptr<BasePacket> packet);
    virtual bool OnCheck(int) { return true; }
    virtual void OnConnect(std::shared_ptr<BasePacket>) {}
    virtual void OnClose(std::shared_ptr<BasePacket>) {}
    virtual void OnError(std::shared_ptr<BasePacket>) {}
    virtual void OnHeartBeat(std::shared_ptr<BasePacket>) {}
    virtual void OnOutTime(std::shared_ptr<BasePacket>) {}
    // True drops the packet, events included.
    virtual bool PreFilter(std::shared_ptr<BasePacket>) { return false; }

    // The first handler registered for an id stays; later ones are discarded.
    void RegisterHandler(std::uint16_t msg_id, PacketHandler handler);

    const std::shared_ptr<BaseParser>& GetParser() const { return m_parser; }

private:
    std::map<std::uint16_t, PacketHandler> m_handlers;
    std::shared_ptr<BaseParser> m_parser;
};
