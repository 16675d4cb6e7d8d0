/* BSTR wire routines and the stub allocator of the MsgRpc interface.
 *
 * The wire form is the OLE Automation one (FLAGGED_WORD_BLOB): unit count, byte length
 * (0xFFFFFFFF for a null BSTR), unit count again, then the 16-bit units. The byte length is
 * honoured on the way in, so odd-length byte strings keep their exact size; Wine's oleaut32
 * rebuilds a received BSTR from the unit count alone and would add a NUL. */
#include "mvwin/project/msgrpcstub.h"

#include <stdlib.h>
#include <string.h>

#define MSGRPC_NULL_BSTR 0xFFFFFFFFu
#define MSGRPC_HEADER 12u
/* USER_MARSHAL_CB_SIGNATURE ('USRC') without a multi-character constant. */
#define MSGRPC_CB_SIGNATURE 0x55535243u

void *__RPC_USER MIDL_user_allocate(size_t size)
{
    return malloc(size);
}

void __RPC_USER MIDL_user_free(void *p)
{
    free(p);
}

static unsigned char *align4(unsigned char *p)
{
    return (unsigned char *)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3);
}

static void put32(unsigned char *p, ULONG v)
{
    memcpy(p, &v, 4);
}

static ULONG get32(const unsigned char *p)
{
    ULONG v;
    memcpy(&v, p, 4);
    return v;
}

/* The end of the received buffer when the runtime handed us its marshal record. */
static const unsigned char *buffer_end(ULONG *flags)
{
    const USER_MARSHAL_CB *cb = (const USER_MARSHAL_CB *)flags;
    if (cb->Signature != MSGRPC_CB_SIGNATURE || !cb->pStubMsg) {
        return NULL;
    }
    return cb->pStubMsg->BufferEnd;
}

ULONG __RPC_USER MsgBstr_UserSize(ULONG *flags, ULONG start, MsgBstr *pstr)
{
    ULONG bytes = *pstr ? SysStringByteLen(*pstr) : 0;
    (void)flags;
    start = (start + 3) & ~3u;
    return start + MSGRPC_HEADER + ((bytes + 1) / 2) * 2;
}

unsigned char *__RPC_USER MsgBstr_UserMarshal(ULONG *flags, unsigned char *buffer, MsgBstr *pstr)
{
    unsigned char *p = align4(buffer);
    ULONG bytes = *pstr ? SysStringByteLen(*pstr) : 0;
    ULONG units = (bytes + 1) / 2;
    (void)flags;
    memset(buffer, 0, (size_t)(p - buffer));
    put32(p, units);
    put32(p + 4, *pstr ? bytes : MSGRPC_NULL_BSTR);
    put32(p + 8, units);
    p += MSGRPC_HEADER;
    if (bytes) {
        memcpy(p, *pstr, bytes);
    }
    if (bytes & 1) {
        p[bytes] = 0;
    }
    return p + units * 2;
}

unsigned char *__RPC_USER MsgBstr_UserUnmarshal(ULONG *flags, unsigned char *buffer, MsgBstr *pstr)
{
    const unsigned char *end = buffer_end(flags);
    unsigned char *p = align4(buffer);
    ULONG units, bytes;
    BSTR s = NULL;

    if (end && (p > end || (size_t)(end - p) < MSGRPC_HEADER)) {
        RpcRaiseException(RPC_X_BAD_STUB_DATA);
    }
    units = get32(p);
    bytes = get32(p + 4);
    if (get32(p + 8) != units || units > 0x7FFFFFFFu) {
        RpcRaiseException(RPC_X_BAD_STUB_DATA);
    }
    p += MSGRPC_HEADER;
    if (end && (size_t)(end - p) / 2 < units) {
        RpcRaiseException(RPC_X_BAD_STUB_DATA);
    }
    if (bytes != MSGRPC_NULL_BSTR) {
        if (bytes > units * 2) {
            RpcRaiseException(RPC_X_BAD_STUB_DATA);
        }
        s = SysAllocStringByteLen((const char *)p, bytes);
        if (!s) {
            RpcRaiseException(RPC_S_OUT_OF_MEMORY);
        }
    }
    if (*pstr) {
        SysFreeString(*pstr);
    }
    *pstr = s;
    return p + units * 2;
}

void __RPC_USER MsgBstr_UserFree(ULONG *flags, MsgBstr *pstr)
{
    (void)flags;
    SysFreeString(*pstr);
    *pstr = NULL;
}
