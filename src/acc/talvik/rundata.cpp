#include "acc/talvik/rundata.h"

#include <iterator>
#include <new>

#include "acc/talvik/acclog.h"
#include "acc/talvik/startparam.h"
#include "build_settings.h"
#include "mvwin/project/fileutil.h"
#include "mvwin/project/pathutil.h"

namespace morvi {
namespace {

// One-way request that carries a notification to the client's server.
constexpr int kPushMsgRequest = 1015;

std::string DefaultWebApiAddress() {
    return std::string(settings::kDefaultWebApiBase) + "/api/web/index.php";
}

}  // namespace

bool IsAccStateChangeAllowed(std::int32_t from, std::int32_t to) {
    switch (from) {
    case kAccStateStopped:
        return to == kAccStateStarting;
    case kAccStateStarting:
        return to == kAccStateRunning || to == kAccStateStopping || to == kAccStateUnnamed;
    case kAccStateRunning:
        return to == kAccStateStopping || to == kAccStateUnnamed;
    case kAccStateStopping:
        return to == kAccStateStopped;
    default:
        return false;
    }
}

int MsgQueue::PushTail(std::unique_ptr<std::string> text) {
    if (!text) {
        return -1;
    }
    ScopedLock hold(m_lock);
    const std::uint64_t seq = m_entries.empty() ? 0 : m_entries.back().seq;
    try {
        m_entries.push_back(Entry{seq, std::move(text)});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<int>(m_entries.size());
}

int MsgQueue::PushInOrder(std::uint64_t seq, std::unique_ptr<std::string> text) {
    if (!text) {
        return -1;
    }
    ScopedLock hold(m_lock);
    auto at = m_entries.end();
    while (at != m_entries.begin() && std::prev(at)->seq > seq) {
        --at;
    }
    try {
        m_entries.insert(at, Entry{seq, std::move(text)});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<int>(m_entries.size());
}

const std::string* MsgQueue::Front() const {
    ScopedLock hold(m_lock);
    return m_entries.empty() ? nullptr : m_entries.front().text.get();
}

std::unique_ptr<std::string> MsgQueue::PopFront() {
    ScopedLock hold(m_lock);
    if (m_entries.empty()) {
        return nullptr;
    }
    std::unique_ptr<std::string> text = std::move(m_entries.front().text);
    m_entries.pop_front();
    return text;
}

void MsgQueue::Clear() {
    std::deque<Entry> gone;
    ScopedLock hold(m_lock);
    gone.swap(m_entries);
}

int MsgQueue::Count() const {
    ScopedLock hold(m_lock);
    return static_cast<int>(m_entries.size());
}

void SpeedLogList::Append(std::string text) {
    ScopedLock hold(m_lock);
    m_texts.push_back(std::move(text));
}

void SpeedLogList::AppendAll(std::vector<std::string> texts) {
    ScopedLock hold(m_lock);
    for (auto& text : texts) {
        m_texts.push_back(std::move(text));
    }
}

std::vector<std::string> SpeedLogList::TakeAll() {
    std::vector<std::string> taken;
    ScopedLock hold(m_lock);
    taken.swap(m_texts);
    return taken;
}

std::size_t SpeedLogList::Size() const {
    ScopedLock hold(m_lock);
    return m_texts.size();
}

RunData::RunData()
    : m_module_path(m_text_lock),
      m_core_ver(m_text_lock),
      m_product_id(m_text_lock, "yvd_speed"),
      m_acc_domain(m_text_lock, DefaultWebApiAddress()),
      m_proc_idx(m_text_lock),
      m_game_name(m_text_lock),
      m_login_token(m_text_lock),
      m_node_svr(m_text_lock),
      m_node_area(m_text_lock),
      m_node_id(m_text_lock),
      m_virtual_ip(m_text_lock),
      m_shunt_svr(m_text_lock),
      m_process_list(m_text_lock),
      m_lsp_ver(m_text_lock),
      m_state_box(std::make_unique<AccStateBox>(m_text_lock)) {}

RunData::~RunData() = default;

void RunData::InitPaths() {
    const std::string path = CombinePath(GetModuleFilePath());
    m_module_path = path;
    m_core_ver = GetFileVersionString(path);
    m_lsp_ver = GetFileVersionString(GetDirOfPath(path) + "\\Talvik_lsp.dll");
}

bool RunData::InitAccInfo(const char* data, std::uint32_t len) {
    std::string received = data != nullptr ? std::string(data, len) : std::string();
    m_state_box->input_param = received;

    StartParam param;
    if (!ParseStartParam(received, param)) {
        ACC_LOGF_ERROR("InitAccInfo Parse failed input_param[%s]", MaskStartParam(received).c_str());
        return false;
    }
    // Every field of one parameter changes in one step, so a reader never sees half of two.
    {
        ScopedLock hold(m_text_lock);
        m_login_token = param.login_token;
        m_proc_idx = param.proc_idx;
        m_node_svr = param.node_svr;
        m_node_area = param.node_area;
        m_node_id = param.node_id;
        m_shunt_svr = param.shunt_svr;
        if (param.has_acc_domain) {
            m_acc_domain = param.acc_domain;
        }
        if (param.has_product_id) {
            m_product_id = param.product_id;
        }
        m_user_id = param.user_id;
        m_is_flow = param.is_flow;
        m_is_push = param.is_push;
        if (param.has_acc_mode) {
            m_state_box->acc_mode = param.acc_mode;
        }
    }
    if (param.has_acc_mode) {
        ACC_LOGF_INFO("InitAccInfo acc_mode:%d", static_cast<int>(param.acc_mode));
    }
    if (param.has_acc_domain) {
        ACC_LOGF_INFO("InitAccInfo acc_domain:%s", param.acc_domain.c_str());
    }
    ACC_LOGF_INFO("InitAccInfo product_id:%s", m_product_id.Get().c_str());

    if (IsStartParamComplete(param)) {
        ACC_LOGF_INFO("InitAccInfo input_param[%s]", MaskStartParam(received).c_str());
        return true;
    }
    ACC_LOGF_ERROR("InitAccInfo bad param input_param[%s]", MaskStartParam(received).c_str());
    return false;
}

std::int32_t RunData::GetState() {
    ScopedLock hold(m_state_box->state_lock);
    return m_state_box->acc_state;
}

bool RunData::ChangeState(std::int32_t state) {
    ScopedLock hold(m_state_box->state_lock);
    const std::int32_t current = m_state_box->acc_state;
    const bool allowed = IsAccStateChangeAllowed(current, state);
    ACC_LOGF_INFO("acc state change from [%d] to [%d] result[%d]", current, state, allowed ? 1 : 0);
    if (allowed) {
        m_state_box->acc_state = state;
    }
    return allowed;
}

std::uint32_t RunData::GetAccMode() const { return m_state_box->acc_mode; }

void RunData::SetAccModeZero() { m_state_box->acc_mode = 0; }

void RunData::SetMsgPoster(MsgPoster poster) {
    std::shared_ptr<const MsgPoster> next;
    if (poster) {
        next = std::make_shared<const MsgPoster>(std::move(poster));
    }
    ScopedLock hold(m_poster_lock);
    m_poster.swap(next);
}

void RunData::QueueMsg(std::uint64_t seq, const char* data, std::uint32_t len) {
    std::unique_ptr<std::string> text;
    try {
        text = std::make_unique<std::string>(data, len);
    } catch (const std::bad_alloc&) {
        return;
    }
    m_msg_queue.PushInOrder(seq, std::move(text));
}

void RunData::PushMsg(const char* data, std::uint32_t len) {
    if (data == nullptr) {
        return;
    }
    const std::uint64_t seq = m_msg_seq.fetch_add(1);
    if (m_is_push) {
        std::shared_ptr<const MsgPoster> poster;
        {
            ScopedLock hold(m_poster_lock);
            poster = m_poster;
        }
        if (poster) {
            // The caller's copy of the bytes is gone once this returns; a late failure queues its own.
            std::shared_ptr<const std::string> copy;
            try {
                copy = std::make_shared<const std::string>(data, len);
            } catch (const std::bad_alloc&) {
                return;
            }
            // Bounded by the RPC client: a client that hangs in its routine costs this thread at
            // most that bound.
            const bool posted = (*poster)(kPushMsgRequest, data, len, [this, seq, copy] {
                QueueMsg(seq, copy->data(), static_cast<std::uint32_t>(copy->size()));
            });
            if (posted) {
                ACC_LOGF_TRACE("push_tail msg [%s]", copy->c_str());
            }
            return;
        }
    }
    QueueMsg(seq, data, len);
}

RunData& GetRunData() {
    static RunData* const instance = new RunData();
    return *instance;
}

}  // namespace morvi
