#include "acc/talvik/packetdispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvnet/netlayer/packetparser.h"

namespace {

// Records which entry each packet reached, with the result it carried there.
class RecordingDispatcher : public BaseDispatcher {
public:
    explicit RecordingDispatcher(bool drop_all = false) : BaseDispatcher(nullptr), m_drop_all(drop_all) {
        RegisterHandler(1006, [this](std::shared_ptr<BasePacket> p) { Note("kick", p); });
        RegisterHandler(1003, [this](std::shared_ptr<BasePacket> p) { Note("logout result", p); });
    }
    void OnConnect(std::shared_ptr<BasePacket> p) override { Note("connect", p); }
    void OnClose(std::shared_ptr<BasePacket> p) override { Note("close", p); }
    void OnError(std::shared_ptr<BasePacket> p) override { Note("error", p); }
    void OnHeartBeat(std::shared_ptr<BasePacket> p) override { Note("heartbeat", p); }
    void OnOutTime(std::shared_ptr<BasePacket> p) override { Note("outtime", p); }
    bool PreFilter(std::shared_ptr<BasePacket>) override { return m_drop_all; }

    std::vector<std::string> seen;

private:
    void Note(const char* what, const std::shared_ptr<BasePacket>& p) {
        seen.push_back(std::string(what) + ":" + std::to_string(p->GetResult()));
    }
    bool m_drop_all;
};

std::shared_ptr<BasePacket> Packet(std::uint16_t id, std::int32_t result) {
    auto p = std::make_shared<BasePacket>(id);
    p->SetResult(result);
    return p;
}

TEST(PacketDispatcher, RoutesByMessageId) {
    struct Case {
        std::uint16_t id;
        std::int32_t result;
        const char* reached;
    };
    const Case cases[] = {
        {1, 0, "connect:0"},
        {2, 10054, "close:10054"},
        {3, 0, "outtime:0"},
        {4, 5003, "error:5003"},
        {5, 0, "heartbeat:0"},
        {1006, 0, "kick:0"},
        {1006, 5000, "kick:5000"},  // a handler sees the result as the session left it
        {1003, 0, "logout result:0"},
        {1000, 5000, "error:5001"},  // no handler: 5001 replaces the session's 5000
        {0, 0, "error:5001"},
        {1005, 0, "error:5001"},
        {65535, 0, "error:5001"},
    };
    for (const Case& c : cases) {
        auto d = std::make_shared<RecordingDispatcher>();
        auto p = Packet(c.id, c.result);
        d->Dispatch(p);
        EXPECT_EQ(d->seen, std::vector<std::string>{c.reached}) << "id " << c.id;
    }
}

TEST(PacketDispatcher, PreFilterDropsEverything) {
    auto d = std::make_shared<RecordingDispatcher>(true);
    for (std::uint16_t id : {1, 2, 3, 4, 5, 1006, 1000}) {
        d->Dispatch(Packet(id, 0));
    }
    EXPECT_TRUE(d->seen.empty());
}

TEST(PacketDispatcher, FirstRegisteredHandlerStays) {
    auto d = std::make_shared<RecordingDispatcher>();
    bool second = false;
    d->RegisterHandler(1006, [&](std::shared_ptr<BasePacket>) { second = true; });
    d->Dispatch(Packet(1006, 0));
    EXPECT_FALSE(second);
    EXPECT_EQ(d->seen, std::vector<std::string>{"kick:0"});
}

TEST(PacketDispatcher, BaseHandlersDoNothingAndAParserIsAlwaysThere) {
    auto base = std::make_shared<BaseDispatcher>(nullptr);
    ASSERT_TRUE(base->GetParser());
    EXPECT_EQ(base->GetParser()->HeadLength(), 18u);
    EXPECT_TRUE(base->OnCheck(0));
    auto p = Packet(1000, 5000);
    base->Dispatch(p);
    EXPECT_EQ(p->GetResult(), 5001);
    base->Dispatch(nullptr);

    auto own = std::make_shared<BasePacketParser<BaseHeader>>();
    auto given = std::make_shared<BaseDispatcher>(own);
    EXPECT_EQ(given->GetParser().get(), own.get());
}

}  // namespace
