// Drives the stand-in acceleration node (standins/node) from a test or benchmark under Wine:
// starts it with /usr/bin/python3, takes its connection back on a loopback control port, and sends
// it one JSON command a line. One node per process, shared by the tests of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/standinserver.h"

struct NodeRecord {
    std::string kind;  // "frame", "bad_frame", "accept", "eof", "closed"
    int index = 0;
    double t = 0;      // seconds, the node's own clock
    int conn = 0;
    int msg_id = -1;
    int answer_flag = 0;
    int encrypted = 0;
    int serial = 0;
    int version = 0;
    int length = 0;
    std::uint32_t user_id = 0;
    int ext_len = 0;
    std::string body;   // as it came
    std::string plain;  // deciphered (or the body when not enciphered)
    bool decrypt_ok = false;
    bool checksum_ok = false;
    std::string reason;  // of a bad frame
};

class NodeStandin {
public:
    // Null when it cannot start; StartError() then says why.
    static NodeStandin* Get();
    static const std::string& StartError();

    ~NodeStandin();
    NodeStandin(const NodeStandin&) = delete;
    NodeStandin& operator=(const NodeStandin&) = delete;

    // The port the node listens on, and the node port a start parameter names for it.
    unsigned short ListenPort() const { return m_node_port; }
    unsigned short NodeSvrPort() const { return static_cast<unsigned short>(m_node_port - 10000); }
    std::string NodeSvr() const { return "127.0.0.1:" + std::to_string(NodeSvrPort()); }

    // One command (a JSON object) and its parsed reply; false when the node did not answer.
    bool Command(const std::string& json, rapidjson::Document& reply, unsigned timeout_ms = 15000);
    // A command whose reply must say "ok": true.
    bool Ok(const std::string& json);

    // Built-in answers, accepting, every connection reset; the index of the next record.
    int Reset();
    // Answers to msg_id: the one-shot actions first (a JSON array text), then default (an object
    // text, or "null" for no answer).
    bool Rule(int msg_id, const std::string& actions, const std::string& default_action = "");
    // The frames (a JSON array of frame specs) in one write to the newest connection.
    bool Push(const std::string& frames, const std::string& extra = "");
    // The newest connection, or the one with that id.
    bool Conn(const std::string& action, int conn = 0);
    bool Listen(const std::string& mode);
    bool OnEof(const std::string& mode);

    // Waits until count records of kind (and msg_id unless -1) exist from index since on; the
    // matching records then (fewer on a time-out).
    std::vector<NodeRecord> Wait(const std::string& kind, int msg_id, int count, int since, unsigned timeout_ms,
                                 int tail = 0, bool brief = false);
    std::vector<NodeRecord> Records(int since);

private:
    NodeStandin() = default;
    bool Start(std::string& error);

    qstest::StandinServer m_server;
    unsigned short m_node_port = 0;
};

// Text as a JSON string literal (quotes included), for building commands.
inline std::string JsonQuote(const std::string& text) { return qstest::JsonQuoteUtf8(text); }
