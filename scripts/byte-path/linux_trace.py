# Run under gdb by scripts/byte-path.sh: follows one byte of an environment entry through a run of
# the Linux envlist, built with -O0 -fno-inline -g, and writes what it saw as JSON.
#
# Every copy of the byte in memory is a station: the string the kernel hands the process, the unit
# in the start-up's environment block, the unit in the copy that GetEnvironmentStringsW hands out,
# the byte in the output buffer. A station is found by searching the process's writable memory for
# the entry's text up to the byte, in UTF-8 and in 16-bit units, at every entry to one of envlist's
# functions; the run is then made again with a hardware access watchpoint on every station known,
# from the start, until a run finds no new one. A station is live from the first write that leaves
# the byte in it (or from the start, for the kernel's string) until a write changes it (the memory
# freed or used again). Each access to a live station, and each write(2) whose data holds one, is a
# touch: the calls on the stack at a touch, from main inward, are the byte's path.
#
# Environment: BYTE_PATH_ENTRY (the entry, as bytes), BYTE_PATH_INDEX (which byte of it to follow),
# BYTE_PATH_SOURCE (the source tree), BYTE_PATH_STDOUT (the file standard output goes to),
# BYTE_PATH_JSON (where the result goes).
import json
import os
import re
import subprocess

import gdb

entry = os.environb[b"BYTE_PATH_ENTRY"]
index = int(os.environ["BYTE_PATH_INDEX"])
source = os.path.realpath(os.environ["BYTE_PATH_SOURCE"]) + "/"
stdout_file = os.environ["BYTE_PATH_STDOUT"]
result_file = os.environ["BYTE_PATH_JSON"]
program = gdb.current_progspace().filename

text = entry.decode("utf-8", "surrogateescape")
# The character that holds the byte, and how the entry reads up to it in each form.
char_at = len(entry[:index].decode("utf-8", "surrogateescape"))
prefix8 = entry[: index + 1]
units_before = len(text[:char_at].encode("utf-16-le", "surrogatepass")) // 2
unit_bytes = text[char_at].encode("utf-16-le", "surrogatepass")[:2]
prefix16 = text[: char_at + 1].encode("utf-16-le", "surrogatepass")[: 2 * units_before + 2]
byte_value = entry[index : index + 1]

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set startup-with-shell off")
gdb.execute("set print frame-arguments none")
gdb.execute("unset environment")
gdb.execute("set environment " + entry.decode("utf-8", "surrogateescape"))
gdb.execute("set inferior-tty " + stdout_file)


def in_source(filename):
    return filename is not None and os.path.realpath(filename).startswith(source)


# The entry address of every function of envlist's own code that has one (always_inline functions
# have none: they are seen only as inlined frames).
def own_functions():
    symbols = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True)
    addresses = [int(line.split()[0], 16) for line in symbols.stdout.splitlines()
                 if len(line.split()) == 3 and line.split()[1] in "tTwW"]
    lines = subprocess.run(["addr2line", "-e", program] + ["%x" % a for a in addresses],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    return sorted({a for a, where in zip(addresses, lines) if in_source(where.rsplit(":", 1)[0])})


class State:
    def __init__(self, stations):
        self.stations = stations       # [{address, size, value, form}]
        self.live = [s.get("from_start", False) for s in stations]
        self.dead = [False] * len(stations)
        self.entries = {}              # function address -> entries so far
        self.touches = []              # [{chain, kind}]
        self.found = []                # stations found by search in this run
        self.time = 0                  # entries of envlist's functions so far
        self.strlen_arg = None
        self.searching = True
        self.first_search = True


state = None


def read(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def frame_chain(after_access):
    """The frames from main inward, each {name, file, line, id, inline, own, defined}."""
    chain = []
    frame = gdb.newest_frame()
    while frame is not None:
        function = frame.function()
        name = frame.name() or "??"
        pc = frame.pc()
        # A watchpoint stops after the accessing instruction: its line is that of pc - 1. For
        # the frames that called it, gdb gives the line of the call.
        sal = gdb.find_pc_line(pc - 1) if after_access and not chain else frame.find_sal()
        own = function is not None and function.symtab is not None and in_source(function.symtab.fullname())
        inline = frame.type() == gdb.INLINE_FRAME
        if sal.symtab is None or (own and not inline and not in_source(sal.symtab.fullname())):
            sal = frame.find_sal()  # (pc - 1 fell outside the function's own lines)
        filename = sal.symtab.fullname() if sal.symtab else None
        chain.append({
            "name": name,
            "file": os.path.relpath(filename, source) if in_source(filename) else filename,
            "line": sal.line,
            "inline": inline,
            "own": own,
            "start": None if function is None or inline else int(function.value().address),
            "pc": pc,
            "defined": (os.path.relpath(function.symtab.fullname(), source) + ":" + str(function.line)) if own else None,
        })
        if name == "main":
            break
        frame = frame.older()
    chain.reverse()
    # Identities: an own function's frame is its latest entry (envlist has no recursion); an
    # inlined frame is its caller's frame and the line it is inlined at; a frame of the C library's
    # is its caller's frame and the place it was called from.
    parent = ()
    for i, f in enumerate(chain):
        if f["inline"]:
            f["own"] = f["file"] is not None and not os.path.isabs(f["file"])
        if f["start"] is not None and f["own"]:
            ident = ("call", f["start"], state.entries.get(f["start"], 0))
        elif f["inline"]:
            ident = ("inline", parent, f["name"], chain[i - 1]["file"], chain[i - 1]["line"])
        else:
            ident = ("in", parent, f["name"], chain[i - 1]["pc"] if i else 0)
        f["id"] = repr(ident)
        parent = ident
        del f["start"]
    return chain


def search_stations():
    """New copies of the byte: the entry up to it, in UTF-8 and in units, in writable memory."""
    inferior = gdb.selected_inferior()
    known = {s["address"] for s in state.stations + state.found}
    with open("/proc/%d/maps" % inferior.pid) as maps:
        regions = [line.split() for line in maps]
    for region in regions:
        low, high = (int(x, 16) for x in region[0].split("-"))
        if region[1][:2] != "rw":
            continue
        for pattern, offset, size, value, form in ((prefix8, index, 1, byte_value, "utf-8"),
                                                   (prefix16, 2 * units_before, 2, unit_bytes, "units")):
            at = low
            while at < high:
                found = inferior.search_memory(at, high - at, pattern)
                if found is None:
                    break
                address = found + offset
                if address not in known:
                    known.add(address)
                    state.found.append({"address": address, "size": size, "value": value.hex(),
                                        "form": form, "from_start": state.first_search})
                at = found + 1
    state.first_search = False


class Entry(gdb.Breakpoint):
    def stop(self):
        address = int(gdb.selected_frame().pc())
        state.entries[address] = state.entries.get(address, 0) + 1
        state.time += 1
        if state.searching:
            search_stations()
        return False


class Watch(gdb.Breakpoint):
    def __init__(self, number, station):
        kind = "unsigned char" if station["size"] == 1 else "unsigned short"
        super().__init__("*(%s *) 0x%x" % (kind, station["address"]), gdb.BP_WATCHPOINT, gdb.WP_ACCESS,
                         internal=True)
        self.number_ = number
        self.silent = True

    def stop(self):
        n = self.number_
        station = state.stations[n]
        now = read(station["address"], station["size"]).hex()
        if state.dead[n]:
            return False
        if now != station["value"]:
            if state.live[n]:
                state.dead[n] = True  # freed, or used for something else: the byte has left
            return False
        chain = frame_chain(True)
        if any(re.search(r"^(free|malloc|realloc|_int_\w+|tcache_\w+)$", f["name"]) for f in chain):
            if state.live[n]:
                state.dead[n] = True  # the memory is given back: the byte's end there
            return False
        state.live[n] = True
        state.touches.append({"station": n, "time": state.time, "chain": chain,
                              "over_read": over_read(chain, station)})
        return False


class StringStart(gdb.Breakpoint):
    """strlen's argument: a read of the byte by strlen is the byte's only where it lies in that string."""
    def stop(self):
        state.strlen_arg = int(gdb.newest_frame().read_register("rdi"))
        return False


def over_read(chain, station):
    """A C library string scan that reads the byte by whole vectors past the end of another string."""
    if not re.match(r"^(__strlen_\w*|strlen)$", chain[-1]["name"]) or state.strlen_arg is None:
        return False
    start = state.strlen_arg
    length = bytes(gdb.selected_inferior().read_memory(start, station["address"] - start + 1)).find(b"\0") \
        if start <= station["address"] else 0
    return start > station["address"] or length != -1


class Write(gdb.Breakpoint):
    def stop(self):
        frame = gdb.newest_frame()
        data = int(frame.read_register("rsi"))
        size = int(frame.read_register("rdx"))
        for n, station in enumerate(state.stations):
            if state.live[n] and not state.dead[n] and data <= station["address"] < data + size:
                state.touches.append({"station": n, "time": state.time, "chain": frame_chain(False), "write": True})
        return False


functions = own_functions()
main_address = int(subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True,
                                  check=True).stdout.split(" T main\n")[0].rsplit("\n", 1)[-1], 16)


made = []  # the breakpoints of a run (internal ones are not in gdb.breakpoints())


def run(stations, searching):
    global state
    for b in made:
        b.delete()
    made.clear()
    state = State(stations)
    state.searching = searching
    # envlist is position-independent: the functions' addresses are known only once it is loaded,
    # at its first instruction (gdb turns address randomisation off, so each run loads it alike).
    gdb.execute("starti", to_string=True)
    offset = int(gdb.parse_and_eval("(unsigned long) &main")) - main_address
    for address in functions:
        made.append(Entry("*0x%x" % (address + offset), internal=True))
    if not searching:
        made.append(Write("write", internal=True))
        for line in gdb.execute("info functions ^__strlen_", to_string=True).splitlines():
            if line.startswith("0x"):
                made.append(StringStart("*" + line.split()[0], internal=True))
        for n, station in enumerate(stations):
            if station.get("watched"):
                made.append(Watch(n, station))
    gdb.execute("continue", to_string=True)
    return state


def function_name(address):
    block = gdb.block_for_pc(address)
    while block is not None and block.function is None:
        block = block.superblock
    return block.function.print_name if block is not None else "0x%x" % address


# One run finds the stations; then the same run again, watching four at a time (the processor's
# debug registers), as often as there are stations to watch.
stations = run([], True).found
touches = []
entered = None
for first in range(0, len(stations), 4):
    for n, station in enumerate(stations):
        station["watched"] = first <= n < first + 4
    finished = run(stations, False)
    touches += finished.touches
    entered = [{"name": function_name(a), "calls": n} for a, n in sorted(finished.entries.items())]
touches.sort(key=lambda t: t["time"])
for station in stations:
    del station["watched"]

with open(result_file, "w") as out:
    json.dump({"entry": entry.decode("utf-8", "surrogateescape"), "index": index,
               "stations": stations, "touches": touches,
               "entered": entered}, out, indent=1)
