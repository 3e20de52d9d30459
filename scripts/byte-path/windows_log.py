#!/usr/bin/env python3
# Turns the log that scripts/byte-path/tracer.cpp wrote in a run of envlist.exe into the JSON that
# scripts/byte-path/table.py reads (the same as scripts/byte-path/linux_trace.py writes), naming
# each address with addr2line (scripts/byte-path.sh).
#   windows_log.py LOG PROGRAM.exe SOURCE_DIR OUTPUT.json [BOUND_HEADER...]
import json
import os
import re
import subprocess
import sys

log_file, program, source, result_file = sys.argv[1:5]
bound = sys.argv[5:]
source = os.path.realpath(source) + "/"

lines = open(log_file, encoding="ascii").read().splitlines()
base = next(int(l.split()[1], 16) for l in lines if l.startswith("base "))
headers = subprocess.run(["i686-w64-mingw32-objdump", "-p", program], capture_output=True, text=True,
                         check=True).stdout
image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", headers, re.M).group(1), 16)
bias = base - image_base

addresses = set()
for l in lines:
    for word in l.split()[1:]:
        for part in word.split("/"):
            if re.fullmatch(r"[0-9a-fA-F]{8}", part):
                addresses.add(int(part, 16) - bias)
addresses = sorted(a for a in addresses if a > 0x1000)
named = {}
if addresses:
    # A function's own address names it; a call site's (its return address, less one) gives the
    # line of the call.
    query = []
    for a in addresses:
        query += ["%x" % a, "%x" % (a - 1)]
    out = subprocess.run(["i686-w64-mingw32-addr2line", "-f", "-e", program] + query,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    names = subprocess.run(["c++filt"], input="\n".join(out[0::2]), capture_output=True, text=True,
                           check=True).stdout.splitlines()
    for i, a in enumerate(addresses):
        named[a] = (names[2 * i], out[4 * i + 1])
        named[a - 1] = (names[2 * i + 1], out[4 * i + 3])


# Functions by their symbols (the PE's carry the target's leading underscore), demangled.
symbols = {}
for line in subprocess.run(["i686-w64-mingw32-nm", "--defined-only", program], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tT" and not parts[2].startswith(".text"):
        symbols.setdefault(int(parts[0], 16), parts[2][1:] if parts[2].startswith("_") else parts[2])
plain = dict(zip(symbols, subprocess.run(["c++filt"], input="\n".join(symbols.values()), capture_output=True,
                                         text=True, check=True).stdout.splitlines()))


def function_name(address):
    return plain.get(address) or place(address)[0]


def place(address):
    name, where = named.get(address, ("??", "??:0"))
    path, _, line = where.rpartition(":")
    line = int(line.split()[0]) if line.split() and line.split()[0].isdigit() else 0
    path = os.path.realpath(path) if path and path != "??" else None
    inside = path is not None and path.startswith(source)
    return name, (os.path.relpath(path, source) if inside else path), line, inside


touches = []
entered = {}
for l in lines:
    words = l.split()
    if words[0] == "enter":
        function = int(words[1], 16) - bias
        entered[function] = entered.get(function, 0) + 1
        continue
    if words[0] != "touch":
        continue
    what, site = words[1], int(words[2], 16) - bias
    calls = [tuple(int(x, 16) if i < 2 else int(x) for i, x in enumerate(w.split("/"))) for w in words[3:]]
    chain = []
    for i, (function, _, serial) in enumerate(calls):
        name = function_name(function)
        if i + 1 < len(calls):
            _, path, line, inside = place(calls[i + 1][1] - 1)   # where it called the next one
        elif what != "buffer":
            _, path, line, inside = place(site - 1)              # where it called the system
        else:
            _, path, line, inside = place(function)              # it wrote the byte: its first line
        chain.append({"name": name, "file": path, "line": line, "inline": False, "own": inside,
                      "id": "call %x %d" % (function, serial)})
    if chain and chain[0]["name"] != "wmain":
        # Called after wmain returned, by the runtime's exit, which runs the atexit handlers.
        chain.insert(0, {"name": "exit", "file": None, "line": 0, "inline": False, "own": False,
                         "system": "msvcrt (the runtime's): runs the `atexit` handlers", "id": "exit"})
    if what != "buffer":
        chain.append({"name": what, "file": None, "line": 0, "inline": False, "own": False,
                      "system": "kernel32 (the system's)", "id": "system %s %x %s" % (what, site, chain[-1]["id"])})
    touches.append({"chain": chain})

json.dump({"touches": touches, "bound": bound,
           "entered": [{"name": function_name(f), "calls": n} for f, n in sorted(entered.items()) if place(f)[3]],
           "notes": []}, open(result_file, "w"), indent=1)
