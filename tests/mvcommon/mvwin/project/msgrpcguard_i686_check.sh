#!/bin/sh
# The i686 guard of the MsgRpc client calls cannot run on this machine. Checks, for each build of
# its object given (one per optimisation level), that the guard is the one written in assembly:
# its entry saves ebp, ebx, esi and edi itself, its handler and resume points are there, it calls
# RtlUnwind, the compiler's setjmp is not used, and nothing of the test tools' cancelling form is
# there.
# usage: msgrpcguard_i686_check.sh OBJDUMP OBJECT...
set -u
objdump=$1
shift
status=0
fail() {
  echo "$1: $2"
  status=1
}
for obj in "$@"; do
  syms=$("$objdump" -t "$obj") || { fail "$obj" "not readable"; continue; }
  for want in \
      '\(sec +1\).*\(scl +2\).* _MsgRpcGuardedCall$' \
      '\(sec +1\).*\(scl +3\).* _msgrpc_guard_handler$' \
      '\(sec +1\).* _msgrpc_guard_done$' \
      '\(sec +1\).* _msgrpc_guard_unwound$' \
      '\(sec +0\).* _RtlUnwind@16$' \
      '\(sec +1\).*\(scl +2\).* _MsgRpcGuardedSend$' \
      '\(sec +1\).*\(scl +2\).* _MsgRpcGuardedPost$'; do
    printf '%s\n' "$syms" | grep -Eq "$want" || fail "$obj" "no symbol matching $want"
  done
  if printf '%s\n' "$syms" | grep -Eiq 'setjmp|longjmp'; then
    fail "$obj" "uses setjmp or longjmp"
  fi
  # The cancelling form belongs to the test tools, never to the library.
  if printf '%s\n' "$syms" | grep -Eq 'MsgRpcBounded|RpcCancelThread'; then
    fail "$obj" "holds the cancelling call form"
  fi
  dis=$("$objdump" -d --no-show-raw-insn "$obj")
  entry=$(printf '%s\n' "$dis" | awk '/<_MsgRpcGuardedCall>:/ {on = 1; next} on && NF == 0 {exit} on {print $2, $3}' | head -5 | tr '\n' ';')
  [ "$entry" = "push %ebp;mov %esp,%ebp;push %ebx;push %esi;push %edi;" ] ||
    fail "$obj" "entry does not save the frame and callee-saved registers itself: $entry"
  resume=$(printf '%s\n' "$dis" | awk '/<_msgrpc_guard_unwound>:/ {on = 1; next} on {print $2, $3}' | head -3 | tr '\n' ';')
  [ "$resume" = "pop %edx;lea 0x18(%edx),%ebp;mov %edx,%esp;" ] ||
    fail "$obj" "resume does not rebuild the frame from the record: $resume"
done
exit $status
