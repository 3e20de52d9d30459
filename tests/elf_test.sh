#!/usr/bin/env bash
# envlist's ELF file as the Linux build links it: statically and position-independent (a
# static-pie executable, loaded at an address of its own each run), with no text relocations,
# its relocations done at start-up and then made read-only (RELRO, BIND_NOW), a stack that is not
# executable, and no program interpreter (no dynamic loader); and without the C++ runtime's
# exception machinery (its personality routine, unwinder, terminate handler and demangler, whose
# pointers would each be relocated at every start): by its symbols where the file has them, and
# by the terminate handler's message, which stripping leaves.
#   elf_test.sh READELF ENVLIST
set -euo pipefail
readelf=$1 elf=$2
failed=0
fail() { echo "elf_test: $elf: $*" >&2; failed=1; }

header=$("$readelf" -hW "$elf")
segments=$("$readelf" -lW "$elf")
dynamic=$("$readelf" -dW "$elf")
grep -qE '^ *Type: +DYN ' <<<"$header" || fail "not position-independent (ET_DYN): $(grep -E '^ *Type:' <<<"$header")"
grep -qE '^ *INTERP ' <<<"$segments" && fail "has a program interpreter: not static"
grep -qE '^ *GNU_RELRO ' <<<"$segments" || fail "no RELRO segment"
stack=$(grep -E '^ *GNU_STACK ' <<<"$segments" || true)
[ -n "$stack" ] || fail "no GNU_STACK segment: the stack would be executable"
grep -qE '^ *GNU_STACK .* RWE ' <<<"$stack" && fail "executable stack: $stack"
grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "relocations not bound at start-up (no BIND_NOW)"
grep -qE '\(TEXTREL\)|\(FLAGS\).*TEXTREL' <<<"$dynamic" && fail "text relocations"
grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic" || fail "not flagged PIE"
grep -qE '\(NEEDED\)' <<<"$dynamic" && fail "needs shared libraries: $(grep -E '\(NEEDED\)' <<<"$dynamic" | tr -s ' ')"
runtime=$("$readelf" -sW "$elf" | grep -oE ' (__gxx_personality_v0|__cxa_(throw|begin_catch|guard_acquire|demangle)|_ZSt9terminatev)$' | sort -u | tr -d ' ' | tr '\n' ' ' || true)
[ -z "$runtime" ] || fail "links the C++ runtime's exception machinery: $runtime"
grep -qa 'terminate called after throwing' "$elf" && fail "holds the C++ runtime's terminate handler"
[ "$failed" -eq 0 ] && echo "elf_test: $elf: static-pie, RELRO, BIND_NOW, no TEXTREL, stack not executable, no C++ exception machinery"
exit "$failed"
