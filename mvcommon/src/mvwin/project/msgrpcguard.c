/* The structured-exception guard of the MsgRpc client calls (see msgrpcstub.h). */
#include "mvwin/project/msgrpcstub.h"

#include <setjmp.h>

#if defined(__x86_64__)

/* x86_64 exceptions are table-based: the guard is a tiny function whose unwind data names
 * __C_specific_handler with one scope around the call. The filter runs before the unwind and
 * leaves the code in the guard's own frame slot (establisher frame + 32, above the callee's
 * shadow space); the handler then resumes at the catch label with the guard's frame. */
__attribute__((used)) LONG msgrpc_guard_filter(EXCEPTION_POINTERS *ep, void *frame);

__attribute__((used)) LONG msgrpc_guard_filter(EXCEPTION_POINTERS *ep, void *frame)
{
    *(volatile DWORD *)((char *)frame + 32) = ep->ExceptionRecord->ExceptionCode;
    return EXCEPTION_EXECUTE_HANDLER;
}

__asm__(
    "    .text\n"
    "    .p2align 4\n"
    "    .globl MsgRpcGuardedCall\n"
    "    .def MsgRpcGuardedCall; .scl 2; .type 32; .endef\n"
    "    .seh_proc MsgRpcGuardedCall\n"
    "MsgRpcGuardedCall:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    movl $0, 32(%rsp)\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    ".Lmsgrpc_guard_begin:\n"
    "    callq *%rax\n"
    "    nop\n"
    ".Lmsgrpc_guard_end:\n"
    "    xorl %eax, %eax\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".Lmsgrpc_guard_catch:\n"
    "    movl 32(%rsp), %eax\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    "    .seh_handler __C_specific_handler, @except\n"
    "    .seh_handlerdata\n"
    "    .long 1\n"
    "    .rva .Lmsgrpc_guard_begin, .Lmsgrpc_guard_end, msgrpc_guard_filter, .Lmsgrpc_guard_catch\n"
    "    .text\n"
    "    .seh_endproc\n");

#elif defined(__i386__)

/* i386 exceptions walk the frame chain at fs:[0]: the guard links a registration record of its
 * own around the call. Its handler takes the exception, unwinds the frames above the record
 * (their handlers see the unwind) and jumps back into the guard, which unlinks the record. */
typedef struct GuardFrame {
    struct GuardFrame *prev; /* EXCEPTION_REGISTRATION_RECORD: next record, handler */
    void *handler;
    void *resume[5];         /* __builtin_setjmp buffer */
    volatile DWORD code;
} GuardFrame;

static EXCEPTION_DISPOSITION __cdecl guard_handler(EXCEPTION_RECORD *rec, void *frame, CONTEXT *ctx, void *dispatch)
{
    GuardFrame *g = (GuardFrame *)frame;
    (void)ctx;
    (void)dispatch;
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        return ExceptionContinueSearch;
    }
    g->code = rec->ExceptionCode;
    RtlUnwind(frame, NULL, rec, NULL);
    __builtin_longjmp(g->resume, 1);
}

unsigned long MsgRpcGuardedCall(void (*call)(void *), void *context)
{
    volatile GuardFrame g;
    g.code = 0;
    g.handler = (void *)guard_handler;
    g.prev = (GuardFrame *)__readfsdword(0);
    if (__builtin_setjmp((void **)g.resume) == 0) {
        __writefsdword(0, (DWORD)(ULONG_PTR)&g);
        call(context);
    }
    __writefsdword(0, (DWORD)(ULONG_PTR)g.prev);
    return g.code;
}

#else
#error "no exception guard for this processor"
#endif

void RpcSendMsgStub(handle_t binding, LONG req_id, BSTR *data, BSTR *session_id, BSTR *reply)
{
    MsgRpcClient_RpcSendMsgHandler(binding, req_id, data, session_id, reply);
}

void RpcPostMsgStub(handle_t binding, LONG req_id, BSTR *data, BSTR *session_id)
{
    MsgRpcClient_RpcPostMsgHandler(binding, req_id, data, session_id);
}

typedef struct CallArgs {
    handle_t binding;
    LONG req_id;
    BSTR *data;
    BSTR *session_id;
    BSTR *reply;
} CallArgs;

static void send_call(void *p)
{
    CallArgs *a = (CallArgs *)p;
    RpcSendMsgStub(a->binding, a->req_id, a->data, a->session_id, a->reply);
}

static void post_call(void *p)
{
    CallArgs *a = (CallArgs *)p;
    RpcPostMsgStub(a->binding, a->req_id, a->data, a->session_id);
}

unsigned long MsgRpcGuardedSend(handle_t binding, LONG req_id, BSTR *data, BSTR *session_id, BSTR *reply)
{
    CallArgs a = {binding, req_id, data, session_id, reply};
    return MsgRpcGuardedCall(send_call, &a);
}

unsigned long MsgRpcGuardedPost(handle_t binding, LONG req_id, BSTR *data, BSTR *session_id)
{
    CallArgs a = {binding, req_id, data, session_id, NULL};
    return MsgRpcGuardedCall(post_call, &a);
}
