#!/usr/bin/env python3
"""Writes the R3000A differential cases: random MIPS I sequences (ALU, shifts, MULT/DIV by non-zero,
aligned loads and stores, LWL/LWR/SWL/SWR, forward branches with filled delay slots) as an assembly
file, and the C harness that runs each case under qemu-mipsel and prints its registers, HI/LO and data
area. The IOP test runs the same bytes in the interpreter and compares.

Usage: iop_diff_cases.py OUT_DIR [CASES] [SEED]"""
import os
import random
import sys

# Registers the generated code may read and write: everything but zero, at (the assembler's), s7 (the
# data area), k0/k1, gp, sp, fp and ra.
POOL = [r for r in range(2, 26) if r != 23]
DATA_WORDS = 64  # the data area the loads and stores reach: 256 bytes from s7
BODY = 40

ALU3 = ["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "sllv", "srlv", "srav"]
ALUI = ["addiu", "slti", "sltiu", "andi", "ori", "xori"]
SHIFT = ["sll", "srl", "sra"]
LOADS = ["lw", "lh", "lhu", "lb", "lbu"]
STORES = ["sw", "sh", "sb"]
BRANCH2 = ["beq", "bne"]
BRANCH1 = ["blez", "bgtz", "bltz", "bgez"]


def reg(r):
    return f"${r}"


def simple(rng):
    """One instruction that neither loads nor branches."""
    kind = rng.random()
    d, s, t = rng.choice(POOL), rng.choice(POOL), rng.choice(POOL)
    if kind < 0.35:
        op = rng.choice(ALU3)
        # The variable shifts take the shifted register first and the amount second.
        return [f"{op} {reg(d)}, {reg(t)}, {reg(s)}" if op.endswith("v") else f"{op} {reg(d)}, {reg(s)}, {reg(t)}"]
    if kind < 0.6:
        op = rng.choice(ALUI)
        imm = rng.randint(-32768, 32767) if op in ("addiu", "slti", "sltiu") else rng.randint(0, 65535)
        return [f"{op} {reg(d)}, {reg(s)}, {imm}"]
    if kind < 0.72:
        return [f"{rng.choice(SHIFT)} {reg(d)}, {reg(t)}, {rng.randint(0, 31)}"]
    if kind < 0.78:
        return [f"lui {reg(d)}, {rng.randint(0, 65535)}"]
    if kind < 0.84:
        op = rng.choice(["mult", "multu"])
        return [f"{op} {reg(s)}, {reg(t)}", f"mfhi {reg(d)}", f"mflo {reg(rng.choice(POOL))}"]
    if kind < 0.9:
        # A divisor forced to |d| >= 3: never zero, never -1 (those two are the interpreter's own table).
        op = rng.choice(["div", "divu"])
        lines = [f"srl {reg(t)}, {reg(t)}, 1", f"ori {reg(t)}, {reg(t)}, 3"]
        if op == "div" and rng.random() < 0.5:
            lines.append(f"subu {reg(t)}, $0, {reg(t)}")
        if s == t:
            s = rng.choice([r for r in POOL if r != t])
        lines += [f"{op} $0, {reg(s)}, {reg(t)}", f"mflo {reg(d)}", f"mfhi {reg(rng.choice(POOL))}"]
        return lines
    if kind < 0.95:
        op = rng.choice(STORES)
        size = {"sw": 4, "sh": 2, "sb": 1}[op]
        off = rng.randrange(0, DATA_WORDS * 4, size)
        return [f"{op} {reg(t)}, {off}($23)"]
    op = rng.choice(["swl", "swr"])
    return [f"{op} {reg(t)}, {rng.randrange(0, DATA_WORDS * 4)}($23)"]


def load(rng):
    t = rng.choice(POOL)
    if rng.random() < 0.3:
        off = rng.randrange(0, DATA_WORDS * 4 - 4)
        # An LWL/LWR pair merging into one register: the second merges into the pending value.
        return [f"lwl {reg(t)}, {off + 3}($23)", f"lwr {reg(t)}, {off}($23)", "nop"]
    op = rng.choice(LOADS)
    size = {"lw": 4, "lh": 2, "lhu": 2, "lb": 1, "lbu": 1}[op]
    # The load delay slot is the interpreter's own table: here the next instruction never reads it.
    return [f"{op} {reg(t)}, {rng.randrange(0, DATA_WORDS * 4, size)}($23)", "nop"]


def body(rng, case):
    lines = []
    label = 0
    while len(lines) < BODY:
        roll = rng.random()
        if roll < 0.15:
            lines += load(rng)
        elif roll < 0.25:
            skip = [simple(rng) for _ in range(rng.randint(1, 3))]
            op = rng.choice(BRANCH2 + BRANCH1)
            target = f"c{case}_l{label}"
            label += 1
            s, t = rng.choice(POOL), rng.choice(POOL)
            head = f"{op} {reg(s)}, {reg(t)}, {target}" if op in BRANCH2 else f"{op} {reg(s)}, {target}"
            slot = simple(rng)
            # Only a single-instruction filler fits a delay slot.
            slot = slot if len(slot) == 1 else ["addiu $2, $2, 1"]
            lines += [head] + slot + [x for piece in skip for x in piece] + [f"{target}:"]
        else:
            lines += simple(rng)
    return lines


def main():
    out = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 14
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    asm = [".set noreorder", ".set noat", ".section .iopcases,\"ax\",@progbits", ".align 2"]
    for c in range(cases):
        asm += [f".globl case_{c}", f"case_{c}:",
                "addiu $sp, $sp, -48"]
        asm += [f"sw ${r}, {4 * i}($sp)" for i, r in enumerate([16, 17, 18, 19, 20, 21, 22, 23, 31])]
        asm += ["sw $5, 36($sp)", "move $23, $4"]
        for r in POOL:
            asm.append(f"li ${r}, {rng.getrandbits(32)}")
        asm += [f"li $2, {rng.getrandbits(32)}", "mthi $2", f"li $2, {rng.getrandbits(32)}", "mtlo $2"]
        asm += body(rng, c)
        asm += ["nop", "lw $23, 36($sp)", "nop"]
        asm += [f"sw ${r}, {4 * i}($23)" for i, r in enumerate(POOL)]
        asm += ["mfhi $2", "sw $2, 96($23)", "mflo $2", "sw $2, 100($23)"]
        asm += [f"lw ${r}, {4 * i}($sp)" for i, r in enumerate([16, 17, 18, 19, 20, 21, 22, 23, 31])]
        asm += ["nop", "jr $31", "addiu $sp, $sp, 48"]
    asm += [".section .iopdata,\"aw\",@progbits", ".align 4", ".globl iop_data", "iop_data:", f".space {DATA_WORDS * 4}"]
    with open(os.path.join(out, "iop_diff_cases.S"), "w") as f:
        f.write("\n".join(asm) + "\n")

    harness = ["#include <stdio.h>", "#include <stdint.h>", "#include <string.h>",
               "extern uint8_t iop_data[];"]
    harness += [f"extern void case_{c}(void*, void*);" for c in range(cases)]
    harness += ["typedef void (*case_fn)(void*, void*);",
                "static case_fn cases[] = {" + ", ".join(f"case_{c}" for c in range(cases)) + "};",
                "int main(void) {",
                "  static uint32_t out[26];",
                f"  for (unsigned c = 0; c < {cases}; ++c) {{",
                f"    for (unsigned i = 0; i < {DATA_WORDS * 4}; ++i) iop_data[i] = (uint8_t)(i * 37u + 11u);",
                "    memset(out, 0, sizeof out);",
                "    cases[c](iop_data, out);",
                "    printf(\"case %u entry=%08x data=%08x out\", c, (unsigned)(uintptr_t)cases[c], (unsigned)(uintptr_t)iop_data);",
                "    for (unsigned i = 0; i < 26; ++i) printf(\" %08x\", out[i]);",
                "    printf(\" mem\");",
                f"    for (unsigned i = 0; i < {DATA_WORDS * 4}; ++i) printf(\"%02x\", iop_data[i]);",
                "    printf(\"\\n\");",
                "  }",
                "  return 0;",
                "}"]
    with open(os.path.join(out, "iop_diff_harness.c"), "w") as f:
        f.write("\n".join(harness) + "\n")


if __name__ == "__main__":
    main()
