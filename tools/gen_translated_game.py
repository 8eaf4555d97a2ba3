#!/usr/bin/env python3
"""Writes a generated folder of a translated game's shape, for KIVO_GENERATED_DIR.

The folder holds unity translation units of hand-free generated functions in the translator's form
(loads 18 %, stores 12 %, branches 10 %, calls 6 % of the instructions, the rest register operations),
the main table's entries, overlays with their descriptors, and an ELF whose entry point runs the
game's frame: a call tree from root functions, calls into every overlay, and a count of frames after
which the program ends itself through exit. `--form` chooses how memory accesses are written: `call` (one
out-of-line helper per access width, the default) or `inline` (the special-address test and the fast
helpers in the unit). `--scale 1` is the game's size: 9,054 main functions, 20 overlays, 111,534 functions.

  gen_translated_game.py OUT [--scale S] [--form inline|call] [--units N] [--frames N] ...
"""
import argparse
import os
import random
import re
import struct

TABLE_BASE = 0x100008
TABLE_END = 0x1813BC
DATA_BASE = 0x00800000      # s0: loads and stores land in plain main memory
FRAMES_WORD = 0x007FF000    # frames done
LIMIT_WORD = 0x007FF004     # frames to run (a memory patch may change it)
DEPTH_WORD = 0x007FF008     # depth of the recursion step (a memory patch may raise it)
SIGNATURE_AREA = 0x007FE000  # the overlay signatures the frame's start copies into place
# Overlays lie above the data the frame works on and below the guest stacks at the top of memory.
OVERLAY_BASE = 0x00810000
OVERLAY_LIMIT = 0x01F00000

# The game's 20 overlays in entries; scaled with everything else.
OVERLAY_ENTRIES = [338, 874, 3615, 1333, 77, 1393, 12273, 6825, 1877, 676, 2174, 12992, 3468, 3542,
                   1967, 2190, 1078, 1966, 140511, 30071]
OVERLAY_FUNCTIONS_TOTAL = 111534 - 9054

# t9 (25) is the loop counter of leaf functions' loops, s0 (16) the data base: neither is a temporary.
TEMPS = [2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24]


class Function:
    def __init__(self, name, address, length, overlay):
        self.name = name
        self.address = address
        self.length = length  # instructions
        self.overlay = overlay  # index or None
        self.callees = []
        self.resume = []  # resume addresses

    @property
    def symbol(self):
        return f"{self.name}_0x{self.address:x}"


def reg(n):
    return f"ctx->gpr[{n}]"


class Emitter:
    def __init__(self, form, rng):
        self.form = form
        self.rng = rng

    def load(self, pc, target, base=16, off=None):
        off = self.rng.randrange(0, 0x4000, 4) if off is None else off
        addr = f"{reg(base)}.u32[0] + {off}u"
        if self.form == "call":
            return [f"{reg(target)}.s64[0] = static_cast<int32_t>(ps2GuestLoad32(rdram, ctx, runtime, 0x{pc:X}u, {addr}));"]
        return [
            "{",
            f"    const uint32_t a = {addr};",
            "    uint32_t v;",
            f"    if (Ps2IsSpecialAddress(a)) {{ ctx->pc = 0x{pc:X}u; v = ps2RuntimeLoad32(rdram, ctx, runtime, a); }}",
            "    else v = Ps2FastRead32(rdram, a);",
            f"    {reg(target)}.s64[0] = static_cast<int32_t>(v);",
            "}",
        ]

    def store(self, pc, source, base=16, off=None):
        off = self.rng.randrange(0, 0x4000, 4) if off is None else off
        addr = f"{reg(base)}.u32[0] + {off}u"
        if self.form == "call":
            return [f"ps2GuestStore32(rdram, ctx, runtime, 0x{pc:X}u, {addr}, {reg(source)}.u32[0]);"]
        return [
            "{",
            f"    const uint32_t a = {addr};",
            f"    if (Ps2IsSpecialAddress(a)) {{ ctx->pc = 0x{pc:X}u; ps2RuntimeStore32(rdram, ctx, runtime, a, {reg(source)}.u32[0]); }}",
            f"    else Ps2FastWrite32(rdram, a, {reg(source)}.u32[0]);",
            "}",
        ]

    def alu(self):
        d, a, b = self.rng.choice(TEMPS), self.rng.choice(TEMPS), self.rng.choice(TEMPS)
        kind = self.rng.randrange(5)
        if kind == 0:
            return [f"{reg(d)}.s64[0] = static_cast<int32_t>({reg(a)}.u32[0] + {reg(b)}.u32[0]);"]
        if kind == 1:
            return [f"{reg(d)}.u64[0] = {reg(a)}.u64[0] ^ {reg(b)}.u64[0];"]
        if kind == 2:
            return [f"{reg(d)}.s64[0] = static_cast<int32_t>({reg(a)}.u32[0] << {self.rng.randrange(1, 31)});"]
        if kind == 3:
            return [f"{reg(d)}.u64[0] = {reg(a)}.s64[0] < {reg(b)}.s64[0] ? 1 : 0;"]
        return [f"{reg(d)}.s64[0] = static_cast<int32_t>({reg(a)}.u32[0] + {self.rng.randrange(-0x8000, 0x8000)}u);"]


def plan(args, rng):
    scale = args.scale
    main_count = max(4, args.main_functions or int(round(9054 * scale)))
    overlay_count = args.overlays if args.overlays is not None else 20
    if args.overlay_functions is not None:
        overlay_sizes = [args.overlay_functions] * overlay_count
    else:
        # The counts are the overlays' entries (functions and their resume points); the game's functions
        # are fewer, shared out in the same proportions.
        per_entry = OVERLAY_FUNCTIONS_TOTAL / sum(OVERLAY_ENTRIES)
        overlay_sizes = [max(2, int(round(n * per_entry * scale))) for n in OVERLAY_ENTRIES[:overlay_count]]

    functions = []
    # Main functions fill the table's range; the first is the entry, the second the exit forwarder,
    # the third the recursion step.
    span = (TABLE_END - TABLE_BASE) // 4
    mean = max(6, min(60, span // main_count))
    address = TABLE_BASE
    for k in range(main_count):
        length = max(4, int(rng.gauss(mean, mean / 3)))
        if k == 0:
            length = 24 + 2 * (args.roots + overlay_count)
        elif k in (1, 2):
            length = 8
        remaining = (TABLE_END - address) // 4 - (main_count - k - 1) * 4
        length = max(4, min(length, remaining))
        name = {0: "entry", 1: "exit", 2: "recurse"}.get(k, f"FUN_{address:08x}")
        functions.append(Function(name, address, length, None))
        address += length * 4
    overlays = []
    load = OVERLAY_BASE
    for i, size in enumerate(overlay_sizes):
        name = f"ovl_gen{i}"
        entries = []
        address = load + 0x40
        for k in range(size):
            length = max(6, int(rng.gauss(40, 12)))
            f = Function(f"{name}__FUN_{address:08x}", address, length, i)
            entries.append(f)
            functions.append(f)
            address += length * 4
        signature = b"MWo3" + struct.pack("<III", i, load, size)
        overlays.append({"name": name, "load": load, "functions": entries, "signature": signature})
        load = (address + 0x10000) & ~0xFFFF
    if overlays and load > OVERLAY_LIMIT:
        raise SystemExit(f"the overlays end at 0x{load:X}, past 0x{OVERLAY_LIMIT:X}: use a smaller --scale "
                         "or fewer --overlay-functions")

    # A layered call graph: a function calls only into the next layer, so a frame's tree is bounded.
    layers = 4
    ordinary = [f for f in functions if f.name not in ("entry", "exit", "recurse")]
    rng.shuffle(ordinary)
    by_layer = [ordinary[k::layers] for k in range(layers)]
    for depth, layer in enumerate(by_layer):
        for f in layer:
            calls = max(0, int(round(f.length * 0.06)))
            if depth + 1 < layers and by_layer[depth + 1]:
                f.callees = [rng.choice(by_layer[depth + 1]) for _ in range(calls)]
    roots = by_layer[0][: max(1, args.roots)]
    return functions, overlays, roots


def emit_function(f, em, rng):
    """The translated body of one function; fills f.resume."""
    lines = []
    body = []
    pc = f.address
    calls = list(f.callees)
    # Spread the calls among the instructions; the rest follows the mix.
    slots = f.length - 2
    # A call takes two slots (the JAL and its delay slot), so none starts in the last one: its return
    # address would be the next function's first instruction, and the table would send that address here.
    call_slots = max(0, slots - 1)
    call_at = set(rng.sample(range(call_slots), min(len(calls), call_slots)))
    has_loop = not calls and rng.random() < 0.5 and slots > 12
    loop_head = pc + 4 if has_loop else None
    label = 0
    pending_branch = []  # (instructions left, label name)
    index = 0
    while index < slots:
        here = pc + 4 * (index + 1)
        for item in [p for p in pending_branch if p[0] == index]:
            body.append(f"{item[1]}:")
            pending_branch.remove(item)
        if has_loop and here == loop_head:
            body.append("loop_head:")
        if index in call_at:
            callee = calls.pop()
            ret = here + 8
            f.resume.append(ret)
            from_overlay = "true" if f.overlay is not None else "false"
            body += [
                f"{reg(31)}.s64[0] = static_cast<int32_t>(0x{ret:X}u);",
                f"ctx->branchPc = 0x{here:X}u; ctx->inDelaySlot = 1; ctx->pc = 0x{here + 4:X}u;",
                *em.alu(),
                "ctx->inDelaySlot = 0;",
                f"ctx->pc = 0x{callee.address:X}u;",
                f"if (!ps2DispatchDirectCall(rdram, ctx, runtime, &{callee.symbol}, 0x{callee.address:X}u, 0x{here:X}u, 0x{ret:X}u, {from_overlay})) return;",
                f"ctx->pc = 0x{ret:X}u;",
                f"r_{ret:x}:",
            ]
            index += 2
            continue
        roll = rng.random()
        if roll < 0.18:
            body += em.load(here, rng.choice(TEMPS))
        elif roll < 0.30:
            body += em.store(here, rng.choice(TEMPS))
        elif roll < 0.40 and index + 4 < slots:
            label += 1
            name = f"b{label}"
            a, b = rng.choice(TEMPS), rng.choice(TEMPS)
            body += [
                "{",
                f"    const bool taken = {reg(a)}.s64[0] < {reg(b)}.s64[0];",
                f"    ctx->branchPc = 0x{here:X}u; ctx->inDelaySlot = 1; ctx->pc = 0x{here + 4:X}u;",
                *("    " + x for x in em.alu()),
                "    ctx->inDelaySlot = 0;",
                f"    if (taken) goto {name};",
                "}",
            ]
            pending_branch.append((min(slots, index + 2 + rng.randrange(1, 4)), name))
            index += 2
            continue
        else:
            body += em.alu()
        index += 1
    for item in pending_branch:
        body.append(f"{item[1]}:")
    body.append(";")
    if has_loop:
        f.resume.append(loop_head)
        body = [f"{reg(25)}.u64[0] = 3;"] + body[:0] + body
        body += [
            f"{reg(25)}.u64[0] -= 1;",
            f"if ({reg(25)}.u64[0] != 0) {{",
            f"    ctx->pc = 0x{loop_head:X}u;",
            "    if (ps2EeCheckpointDue(runtime, 32)) return;",
            "    goto loop_head;",
            "}",
        ]
    if f.callees:
        # A function that calls keeps its return address on the guest stack, as compiled code does.
        body = [f"{reg(29)}.s64[0] = static_cast<int32_t>({reg(29)}.u32[0] - 16u);"] + em.store(f.address, 31, 29, 0) + body
        body += em.load(f.address + 4 * (f.length - 2), 31, 29, 0)
        body.append(f"{reg(29)}.s64[0] = static_cast<int32_t>({reg(29)}.u32[0] + 16u);")
    lines.append(f"void {f.symbol}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {{")
    if f.resume:
        lines.append("    switch (ctx->pc) {")
        for r in f.resume:
            target = "loop_head" if r == loop_head else f"r_{r:x}"
            lines.append(f"        case 0x{r:X}u: goto {target};")
        lines.append("        default: break;")
        lines.append("    }")
    lines += ["    " + x for x in body]
    lines.append(f"    ctx->pc = {reg(31)}.u32[0];")
    lines.append("}")
    return lines


def emit_entry(f, roots, overlays, args):
    """The program's frame loop: copy the overlay signatures into place once, then every frame call
    the roots and one function of every overlay, count the frame and end after the limit."""
    lines = [f"void {f.symbol}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {{"]
    calls = [(r.address, r.symbol) for r in roots] + [(o["functions"][0].address, o["functions"][0].symbol) for o in overlays]
    resume = []
    pc = f.address + 0x40
    body = []
    for k, (target, symbol) in enumerate(calls):
        ret = pc + 8
        resume.append((ret, f"c{k}"))
        body += [
            f"{reg(31)}.s64[0] = static_cast<int32_t>(0x{ret:X}u);",
            f"ctx->pc = 0x{target:X}u;",
            f"if (!ps2DispatchDirectCall(rdram, ctx, runtime, &{symbol}, 0x{target:X}u, 0x{pc:X}u, 0x{ret:X}u, false)) return;",
            f"c{k}:",
        ]
        pc += 8
    # The recursion step, as deep as the depth word says.
    ret = pc + 8
    resume.append((ret, "rdone"))
    lines.append("    switch (ctx->pc) {")
    lines.append("        case 0x100020u: goto frame;")
    for r, name in resume:
        lines.append(f"        case 0x{r:X}u: goto {name};")
    lines.append("        case 0x100018u: goto stopped;")
    lines.append("        default: break;")
    lines.append("    }")
    lines += [
        f"    {reg(16)}.s64[0] = 0x{DATA_BASE:X};",
        "    {",
        "        // The overlays' images arrive: their signatures go where the loader would put them.",
    ]
    for o in overlays:
        lines.append(f"        std::memcpy(rdram + 0x{o['load']:X}u, kSignature{o['name']}, 16);")
    lines += [
        "    }",
        "frame:",
        *("    " + x for x in body),
        f"    {reg(4)}.s64[0] = static_cast<int32_t>(Ps2FastRead32(rdram, 0x{DEPTH_WORD:X}u));",
        f"    {reg(31)}.s64[0] = static_cast<int32_t>(0x{ret:X}u);",
        f"    ctx->pc = RECURSE_ADDRESS;",
        f"    if (!ps2DispatchDirectCall(rdram, ctx, runtime, &RECURSE_SYMBOL, RECURSE_ADDRESS, 0x{pc:X}u, 0x{ret:X}u, false)) return;",
        "rdone:",
        "    {",
        f"        const uint32_t done = Ps2FastRead32(rdram, 0x{FRAMES_WORD:X}u) + 1;",
        f"        Ps2FastWrite32(rdram, 0x{FRAMES_WORD:X}u, done);",
        f"        if (done != Ps2FastRead32(rdram, 0x{LIMIT_WORD:X}u)) {{",
        "            ctx->pc = 0x100020u;",
        "            if (ps2EeCheckpointDue(runtime, 32)) return;",
        "            goto frame;",
        "        }",
        "    }",
        f"    {reg(4)}.s64[0] = 0;",
        f"    {reg(31)}.s64[0] = static_cast<int32_t>(0x100018u);",
        "    ctx->pc = EXIT_ADDRESS;",
        "    if (!ps2DispatchDirectCall(rdram, ctx, runtime, &EXIT_SYMBOL, EXIT_ADDRESS, 0x100010u, 0x100018u, false)) return;",
        "stopped:",
        "    // exit only asks for the stop: the scheduler acts on it here.",
        "    ctx->pc = 0x100018u;",
        "    if (ps2EeCheckpointDue(runtime, 32)) return;",
        "    do { ctx->pc = 0x100018u; } while (!ps2EeWaitLoopCheckpoint(runtime));",
        "}",
    ]
    entry_points = [f.address, 0x100018, 0x100020] + [r for r, _ in resume]
    return lines, entry_points


def write_elf(path, overlays, frames, depth):
    """A MIPS ELF: the main range and each overlay's range as zero-filled loadable segments, and the
    frame limit and recursion depth in their words."""
    segments = [(0x100000, bytearray(TABLE_END - 0x100000), 5)]
    data = bytearray(0x2000)
    struct.pack_into("<III", data, FRAMES_WORD - 0x7FE000, 0, frames, depth)
    segments.append((0x7FE000, data, 6))
    header_size, ph_size = 52, 32
    offset = (header_size + ph_size * len(segments) + 0xFFF) & ~0xFFF
    phdrs = b""
    blobs = b""
    for vaddr, blob, flags in segments:
        phdrs += struct.pack("<IIIIIIII", 1, offset + len(blobs), vaddr, vaddr, len(blob), len(blob), flags, 0x1000)
        blobs += bytes(blob)
        blobs += bytes((-len(blobs)) % 0x1000)
    ident = b"\x7fELF" + bytes([1, 1, 1, 0]) + bytes(8)
    header = ident + struct.pack("<HHIIIIIHHHHHH", 2, 8, 1, TABLE_BASE, header_size, 0, 0x20924001, header_size,
                                 ph_size, len(segments), 40, 0, 0)
    image = header + phdrs
    image += bytes(offset - len(image))
    with open(path, "wb") as out:
        out.write(image + blobs)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--form", choices=["inline", "call"], default="call")
    parser.add_argument("--units", type=int, default=0, help="number of translation units (default: 256 functions each)")
    parser.add_argument("--main-functions", type=int, default=0)
    parser.add_argument("--overlays", type=int)
    parser.add_argument("--overlay-functions", type=int)
    parser.add_argument("--roots", type=int, default=8)
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--depth", type=int, default=64, help="depth of the frame's recursion step")
    parser.add_argument("--stray-entries", type=int, default=0, help="table entries past the table's range")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    functions, overlays, roots = plan(args, rng)
    entry, exit_fn, recurse = functions[0], functions[1], functions[2]
    em = Emitter(args.form, rng)
    os.makedirs(args.out, exist_ok=True)
    for name in os.listdir(args.out):
        if name.startswith("gen_") and name.endswith(".cpp"):
            os.remove(os.path.join(args.out, name))

    others = [f for f in functions if f not in (entry, exit_fn, recurse)]
    units = args.units or max(1, (len(others) + 255) // 256)
    per_unit = (len(others) + units - 1) // units
    # A unit sees the translated-code contract and the native replacements, and declares only the
    # functions it names: one header of every function's declaration would be parsed by every unit
    # (at the game's size it costs more than the unit's own code).
    prologue = [
        "// Generated by tools/gen_translated_game.py: a translated game's shape, not its code.",
        "#include <cstring>",
        "",
        '#include "runtime/ps2_translated.h"',
        '#include "stubs/ps2_stubs.h"',
        "",
    ]
    stale = os.path.join(args.out, "gen_declarations.h")
    if os.path.exists(stale):
        os.remove(stale)

    def write_unit(name, body):
        named = sorted(set(re.findall(r"&(\w+_0x[0-9a-f]+)\b", "\n".join(body))))
        declarations = [f"void {n}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);" for n in named]
        with open(os.path.join(args.out, name), "w") as out:
            out.write("\n".join(prologue + declarations + [""] + body) + "\n")

    for u in range(units):
        chunk = others[u * per_unit:(u + 1) * per_unit]
        lines = []
        for f in chunk:
            lines += emit_function(f, em, rng)
            lines.append("")
        write_unit(f"gen_unit_{u:04d}.cpp", lines)

    # The unit with the entry, the forwarder, the recursion step, the table and the overlays.
    lines = []
    for o in overlays:
        lines.append(f"static const uint8_t kSignature{o['name']}[16] = {{{', '.join(str(b) for b in o['signature'])}}};")
    entry_lines, entry_points = emit_entry(entry, roots, overlays, args)
    text = "\n".join(entry_lines)
    text = text.replace("RECURSE_ADDRESS", f"0x{recurse.address:X}u").replace("RECURSE_SYMBOL", recurse.symbol)
    text = text.replace("EXIT_ADDRESS", f"0x{exit_fn.address:X}u").replace("EXIT_SYMBOL", exit_fn.symbol)
    lines.append(text)
    lines += [
        "",
        "// A forwarder to a native replacement.",
        f"void {exit_fn.symbol}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {{",
        f"    ctx->pc = {reg(31)}.u32[0];",
        "    ps2_stubs::exit(rdram, ctx, runtime);",
        "}",
        "",
        "// a0 levels of guest calls, one host frame each.",
        f"void {recurse.symbol}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {{",
        f"    if (ctx->pc == 0x{recurse.address + 16:X}u) goto back;",
        f"    if ({reg(4)}.u32[0] == 0) {{ ctx->pc = {reg(31)}.u32[0]; return; }}",
        f"    {reg(29)}.s64[0] = static_cast<int32_t>({reg(29)}.u32[0] - 16u);",
        f"    Ps2FastWrite32(rdram, {reg(29)}.u32[0], {reg(31)}.u32[0]);",
        f"    {reg(4)}.s64[0] = static_cast<int32_t>({reg(4)}.u32[0] - 1u);",
        f"    {reg(31)}.s64[0] = static_cast<int32_t>(0x{recurse.address + 16:X}u);",
        f"    ctx->pc = 0x{recurse.address:X}u;",
        f"    if (!ps2DispatchDirectCall(rdram, ctx, runtime, &{recurse.symbol}, 0x{recurse.address:X}u, 0x{recurse.address + 8:X}u, 0x{recurse.address + 16:X}u, false)) return;",
        "back:",
        f"    {reg(31)}.s64[0] = static_cast<int32_t>(Ps2FastRead32(rdram, {reg(29)}.u32[0]));",
        f"    {reg(29)}.s64[0] = static_cast<int32_t>({reg(29)}.u32[0] + 16u);",
        f"    ctx->pc = {reg(31)}.u32[0];",
        "}",
        "",
        "namespace {",
        "",
        "constexpr uint32_t slotOf(uint32_t address) { return (address - g_rekiltiledFunctionTableBase) / 4u; }",
        "",
        "const PS2FunctionTableEntry kGeneratedFunctionTableEntries[] = {",
    ]
    main_entries = []
    for a in entry_points:
        main_entries.append((a, entry.symbol))
    main_entries.append((exit_fn.address, exit_fn.symbol))
    main_entries.append((recurse.address, recurse.symbol))
    main_entries.append((recurse.address + 16, recurse.symbol))
    for f in others:
        if f.overlay is None:
            main_entries.append((f.address, f.symbol))
            for r in f.resume:
                main_entries.append((r, f.symbol))
    main_entries.sort()
    for a, symbol in main_entries:
        lines.append(f"    {{slotOf(0x{a:X}u), &{symbol}}},")
    for k in range(args.stray_entries):
        lines.append(f"    {{slotOf(0x{TABLE_END + 4 * k:X}u), &{exit_fn.symbol}}},  // past the table")
    lines.append("};")
    lines.append("")
    for o in overlays:
        entries = []
        for f in o["functions"]:
            entries.append((f.address, f.symbol))
            entries += [(r, f.symbol) for r in f.resume]
        entries.sort()
        lines.append(f"const PS2OverlayFunction kFunctions{o['name']}[] = {{")
        lines += [f"    {{0x{a:X}u, &{s}}}," for a, s in entries]
        lines.append("};")
    lines += [
        "",
        "const bool kRegistered = [] {",
    ]
    for o in overlays:
        n = o["name"]
        lines.append(f'    ps2RegisterOverlay({{"{n}", 0x{o["load"]:X}u, kSignature{n}, 16, kFunctions{n}, '
                     f"static_cast<uint32_t>(sizeof(kFunctions{n}) / sizeof(kFunctions{n}[0]))}});")
    lines += [
        "    ps2FillFunctionTable(kGeneratedFunctionTableEntries,",
        "                         sizeof(kGeneratedFunctionTableEntries) / sizeof(kGeneratedFunctionTableEntries[0]));",
        "    return true;",
        "}();",
        "",
        "}  // namespace",
    ]
    write_unit("gen_main.cpp", "\n".join(lines).split("\n"))
    write_elf(os.path.join(args.out, "GAME.ELF"), overlays, args.frames, args.depth)
    total = len(functions)
    print(f"{args.out}: {units + 1} units, {total} functions ({len(functions) - sum(len(o['functions']) for o in overlays)} main, "
          f"{len(overlays)} overlays), {len(main_entries)} table entries, form {args.form}")


if __name__ == "__main__":
    main()
