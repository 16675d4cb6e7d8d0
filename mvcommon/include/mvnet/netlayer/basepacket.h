// One node message, outgoing or received, or one session event of the node link. Always made
// with make_shared and passed on as a shared pointer; never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BasePacket final {
public:
    explicit BasePacket(std::uint16_t msg_id);
    BasePacket(std::uint16_t msg_id, const std::string& remote_addr);
    BasePacket(const BasePacket&) = delete;
    BasePacket& operator=(const BasePacket&) = delete;

    // Sets ext_len to n when n is not 0 and grows the buffer with zero bytes to ext_len.
    virtual std::uint8_t* ReserveExt(std::uint16_t n);

    void SetExt(const std::uint8_t* data, std::uint32_t n);
    // The body goes at offset ext_len of the buffer.
    void SetBody(const std::uint8_t* data, std::size_t n);
    void SetBody(const std::string& text);
    const std::uint8_t* BodyData() const;
    std::uint32_t BodyLength() const { return body_len; }
    // Once packed, the body inside the frame (enciphered when the parser has an encoder).
    std::string GetBody() const;
    std::int32_t GetResult() const { return result; }
    void SetResult(std::int32_t value) { result = value; }
    void SetAddr(const std::string& local, const std::string& remote);

    bool answer_flag = false;
    std::uint16_t msg_id = 0;
    std::uint16_t serial = 0;
    std::uint32_t user_id = 0;
    std::uint32_t ext_len = 0;
    std::uint32_t body_len = 0;
    // Ext part then body; after packing the whole frame.
    std::vector<std::uint8_t> buffer;
    // 0 for a message; the error value or result code of a session event; 5000/5001 when a
    // received message finds no taker.
    std::int32_t result = 0;
    std::string local_addr;
    std::string remote_addr;
    // 18 once packed: ext part and body then start after the header.
    std::uint32_t head_offset = 0;
};
