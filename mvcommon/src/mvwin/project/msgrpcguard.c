/* The structured-exception guard of the MsgRpc client calls (see msgrpcstub.h). */
#include "mvwin/project/msgrpcstub.h"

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

/* i386 exceptions walk the chain of registration records at fs:[0]. The whole guard is written in
 * assembly: RtlUnwind may come back with ebx, esi, edi and ebp changed, so nothing may rest on the
 * compiler keeping them. The guard's frame, below its ebp:
 *   -4 ebx, -8 esi, -12 edi   the caller's, restored on both ways out
 *   -16 exception code        0 until the handler takes one
 *   -20 handler, -24 next     the registration record, linked at fs:[0] around the call
 * The handler finds everything from the record's address alone: it stores the code, unwinds the
 * records above its own (their handlers see the unwind), takes the record's address back from its
 * own stack (the one register RtlUnwind returns as it was is esp), rebuilds the guard's ebp and esp
 * from it and resumes in the guard, which unlinks the record and restores the caller's registers. */
__asm__(
    "    .text\n"
    "    .p2align 4\n"
    "    .globl _MsgRpcGuardedCall\n"
    "    .def _MsgRpcGuardedCall; .scl 2; .type 32; .endef\n"
    "_MsgRpcGuardedCall:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl $0\n"
    "    pushl $_msgrpc_guard_handler\n"
    "    pushl %fs:0\n"
    "    movl %esp, %fs:0\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    addl $4, %esp\n"
    "_msgrpc_guard_done:\n"
    "    movl -24(%ebp), %eax\n"
    "    movl %eax, %fs:0\n"
    "    movl -16(%ebp), %eax\n"
    "    movl -12(%ebp), %edi\n"
    "    movl -8(%ebp), %esi\n"
    "    movl -4(%ebp), %ebx\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n"
    /* EXCEPTION_DISPOSITION __cdecl (EXCEPTION_RECORD *, void *frame, CONTEXT *, void *) */
    "    .p2align 4\n"
    "    .def _msgrpc_guard_handler; .scl 3; .type 32; .endef\n"
    "_msgrpc_guard_handler:\n"
    "    movl 4(%esp), %eax\n"
    "    testl $6, 4(%eax)\n" /* ExceptionFlags: EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND */
    "    jnz _msgrpc_guard_search\n"
    "    movl 8(%esp), %edx\n"
    "    movl (%eax), %ecx\n"
    "    movl %ecx, 8(%edx)\n" /* the code slot: record + 8 */
    "    pushl %edx\n"         /* the record, kept on the stack across the unwind */
    "    pushl $0\n"           /* ReturnValue */
    "    pushl %eax\n"         /* ExceptionRecord */
    "    pushl $_msgrpc_guard_unwound\n"
    "    pushl %edx\n"         /* TargetFrame */
    "    call _RtlUnwind@16\n"
    "_msgrpc_guard_unwound:\n"
    "    popl %edx\n"
    "    leal 24(%edx), %ebp\n"
    "    movl %edx, %esp\n"
    "    cld\n"
    "    jmp _msgrpc_guard_done\n"
    "_msgrpc_guard_search:\n"
    "    movl $1, %eax\n" /* ExceptionContinueSearch */
    "    ret\n");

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
