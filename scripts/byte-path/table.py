#!/usr/bin/env python3
# Turns what scripts/byte-path/linux_trace.py or scripts/byte-path/tracer.cpp saw in a run into a
# Markdown table of the byte's path, with its counts (scripts/byte-path.sh).
#   table.py TITLE RESULT.json SOURCE_DIR HEADER...
# HEADER...: envlist's headers that the program's sources include (from the build's dependencies),
# where the functions on the path are looked for among declarations.
import json
import os
import re
import sys

title, result_file, source = sys.argv[1], sys.argv[2], sys.argv[3]
headers = sorted(set(sys.argv[4:]))
result = json.load(open(result_file))

library = [(r"^__memmove_|^__memcpy_|^memcpy$", "memcpy"), (r"^__strlen_|^strlen$", "strlen"),
           (r"^(__libc_)?write$", "write")]


def short(name):
    """A function's name as a reader looks it up: no parameters, no anonymous namespace."""
    name = name.replace("(anonymous namespace)::", "")
    name = re.sub(r"^(unsigned int|unsigned long|int|char\*|std::size_t) ", "", name)  # a return type
    name = name.replace("text::Form{true}", "linux_form").replace("text::Form{false, true}", "windows_form")
    name = name.replace("text::Utf8Output<", "Utf8Output<").replace("> >", ">>")
    depth = 0
    for i, c in enumerate(name):  # cut the parameter list: the first '(' outside template brackets
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and not name[:i].endswith("operator"):
            return name[:i]
    return name


def unqualified(name):
    name = re.sub(r"<.*>", "", short(name))
    return name.split("::")[-1]


rows = []          # {hop, depth, name, where, inline, own}
seen = {}
filtered_touches = {"before main": 0, "over-read": 0}
for touch in result["touches"]:
    chain = touch["chain"]
    if chain[0]["name"] not in ("main", "wmain") and not chain[0].get("system"):
        filtered_touches["before main"] += 1
        continue
    if touch.get("over_read"):
        filtered_touches["over-read"] += 1
        continue
    depth = 0
    for frame in chain:
        if frame["inline"] and not frame["own"]:
            continue  # the compiler's intrinsics (emmintrin.h): one instruction each
        if frame["id"] not in seen:
            name = frame["name"]
            for pattern, plain in library:
                if re.search(pattern, name):
                    name = plain
            seen[frame["id"]] = True
            rows.append({"depth": depth, "name": name, "own": frame["own"], "inline": frame["inline"],
                         "file": frame["file"], "line": frame["line"], "system": frame.get("system")})
        depth += 1

code_files = sorted({r["file"] for r in rows if r["own"] and r["file"] and not os.path.isabs(r["file"])})
declared = {}
for row in rows:
    if not row["own"]:
        continue
    name = unqualified(row["name"])
    for header in headers:
        for number, line in enumerate(open(os.path.join(source, header), encoding="utf-8"), 1):
            stripped = line.strip()
            if stripped.startswith("//") or not stripped.endswith(";"):
                continue
            if re.search(r"(^|[^\w:.>])" + re.escape(name) + r"\s*\(", stripped):
                declared.setdefault(header, set()).add(name)
bound = result.get("bound", [])  # headers that bind a name on the path to a function (bind_wprintf.h)
open_files = sorted(set(code_files) | set(declared) | set(bound))

out = []
out.append("### " + title + "\n")
out.append("| hop | function | file:line |")
out.append("|---|---|---|")
hop = 0
for row in rows:
    name = "`" + short(row["name"]) + "`"
    if row["inline"]:
        name += " (always_inline: no call)"
    else:
        hop += 1
    if row["own"]:
        where = "`%s:%s`" % (row["file"], row["line"])
    elif row.get("system"):
        where = row["system"]
    else:
        where = "C library"
    out.append("| %s | %s%s | %s |" % ("" if row["inline"] else hop, "· " * row["depth"], name, where))
inline_rows = sum(1 for r in rows if r["inline"])
foreign = sum(1 for r in rows if not r["own"])
out.append("")
out.append("**%d hops** (calls: %d into envlist's functions, %d outside envlist's code%s); "
           "**%d files** hold code the byte runs through: %s; **%d files** to open with the headers "
           "that declare those functions%s: %s." % (
               len(rows) - inline_rows, len(rows) - foreign - inline_rows, foreign,
               ("; and %d steps of always_inline functions inside them, which are no calls" % inline_rows) if inline_rows else "", len(code_files), ", ".join("`%s`" % f for f in code_files), len(open_files),
               " and bind them" if bound else "",
               ", ".join("`%s`" % f for f in open_files)))
entered = sorted({short(e["name"]) for e in result.get("entered", [])
                  if not short(e["name"]).startswith(("std::", "__", "_GLOBAL", "operator", "0x"))}
                 - {short(r["name"]) for r in rows})
if entered:
    out.append("")
    out.append("Entered in the run, never with the byte: " + ", ".join("`%s`" % e for e in entered) + ".")
notes = result.get("notes", [])
if filtered_touches["before main"]:
    notes.append("%d read(s) of the byte before `main`, by the C library's own start-up (its vector "
                 "`strrchr` over `argv[0]` reads on past that string's end) are left out"
                 % filtered_touches["before main"])
if filtered_touches["over-read"]:
    notes.append("%d read(s) by `strlen` of another string (`argv[0]`, for the wide command line), "
                 "whose whole-vector reads pass over the byte after that string's end, are left out"
                 % filtered_touches["over-read"])
if notes:
    out.append("")
    out.append("Left out: " + "; ".join(notes) + ".")
print("\n".join(out) + "\n")
