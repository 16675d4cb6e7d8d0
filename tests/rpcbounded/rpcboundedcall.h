// MsgRpc client calls with a deadline, for the test tools (the caller stand-in, the RPC tests):
// a call still running timeout_ms after it began is cancelled and fails with
// RPC_S_CALL_CANCELLED (1818); INFINITE sets no deadline. The cancel ends an ncalrpc call under
// Wine only (Windows does not cancel ncalrpc calls), so nothing that ships may rest on it: the
// product's client base bounds its callers' waits instead (mvwin/project/baserpcclt.h).
#pragma once

#include <windows.h>
#include <rpc.h>

#include "mvwin/project/msgrpcstub.h"

extern "C" {

// MsgRpcGuardedCall (msgrpcstub.h) with a deadline.
unsigned long MsgRpcBoundedCall(void (*call)(void*), void* context, unsigned long timeout_ms);

// The stubs of operation 0 and 1 under the guard, with a deadline.
unsigned long MsgRpcBoundedSend(handle_t binding, LONG req_id, BSTR* data, BSTR* session_id, BSTR* reply,
                                unsigned long timeout_ms);
unsigned long MsgRpcBoundedPost(handle_t binding, LONG req_id, BSTR* data, BSTR* session_id,
                                unsigned long timeout_ms);
}
