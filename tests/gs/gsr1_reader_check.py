#!/usr/bin/python3
"""Checks tools/gsr1 against the documented record layouts.

The file comes from GsRecord.PythonReaderSeesEveryFieldAtItsOffset, which sets every field to 1 plus
its offset inside its innermost record. The offsets below are the documented ones, kept apart from the
reader's own layout tables on purpose.
"""
import importlib.machinery
import importlib.util
import sys

FRAME = {"FBP": 0, "FBW": 4, "PSM": 8, "FBMSK": 12}
TEX0 = {"TBP0": 0, "TBW": 4, "PSM": 5, "TW": 6, "TH": 7, "TCC": 8, "TFX": 9, "CBP": 12, "CPSM": 16, "CSM": 17,
        "CSA": 18, "CLD": 19}
CONTEXT = {"SCAX0": 16, "SCAX1": 18, "SCAY0": 20, "SCAY1": 22, "OFX": 44, "OFY": 46, "ZBP": 48, "ZPSM": 52,
           "ZMSK": 53, "TEX1": 56, "MIPTBP1": 64, "MIPTBP2": 72, "CLAMP": 80, "ALPHA": 88, "TEST": 96, "FBA": 104}
VERTEX = {"x": 0, "y": 4, "z": 8, "r": 16, "g": 17, "b": 18, "a": 19, "q": 20, "s": 24, "t": 28, "u": 32, "v": 34,
          "fog": 36, "nativeIndex": 37, "nativeTag": 40, "exactX": 44, "exactY": 48, "exactZ": 52}
DRAWSTATE = {"TA0": 121, "AEM": 122, "TA1": 123, "PABE": 128, "SCANMSK": 136, "DIMX": 144, "DTHE": 152,
             "COLCLAMP": 160, "FCR": 168, "FCG": 169, "FCB": 170, "textureWidth": 172, "textureHeight": 174,
             "linearFilter": 176}
PRIM = ["PRIM", "IIP", "TME", "FGE", "ABE", "AA1", "FST", "CTXT", "FIX"]  # bytes 112..120 of the draw state
TRANSFER = {"SBP": 0, "SBW": 4, "SPSM": 5, "DBP": 8, "DBW": 12, "DPSM": 13, "SSAX": 16, "SSAY": 18, "DSAX": 20,
            "DSAY": 22, "DIR": 24, "RRW": 26, "RRH": 28, "XDIR": 32}
REQUEST = {"PMODE": 0, "SMODE2": 8, "DISPFB1": 16, "DISPLAY1": 24, "DISPFB2": 32, "DISPLAY2": 40, "BGCOLOR": 48,
           "vsyncCount": 56, "FIELD": 64, "preferredDisplayFbp": 116, "preferredValid": 120}
FRAMES_IN_REQUEST = ["frame1", "frame2", "preferredSource"]  # at 68, 84, 100


def expect(record, table, where):
    for name, offset in table.items():
        got = record[name]
        if got != offset + 1:
            raise AssertionError("%s.%s = %r, expected %d" % (where, name, got, offset + 1))


def check_context(ctx, where):
    expect(ctx, CONTEXT, where)
    expect(ctx["FRAME"], FRAME, where + ".FRAME")
    expect(ctx["TEX0"], TEX0, where + ".TEX0")


def main(tool, path):
    loader = importlib.machinery.SourceFileLoader("gsr1", tool)
    spec = importlib.util.spec_from_loader("gsr1", loader)
    gsr1 = importlib.util.module_from_spec(spec)
    loader.exec_module(gsr1)
    with open(path, "rb") as f:
        data = f.read()
    records = gsr1.parse(data)
    header = next(records)
    assert header["sizes"] == {"batch": 360, "tex0": 20, "texclut": 4, "transfer": 36, "request": 128,
                               "context": 112}, header
    assert header["localMemoryBytes"] == 64 and data[header["localMemoryOffset"]] == 0x3C
    calls = []
    for _, _, name, p in records:
        calls.append(name)
        if name == "Submit":
            for v in ("v0", "v1", "v2"):
                expect(p[v], VERTEX, v)
            assert p["vertexCount"] == 169, p["vertexCount"]
            state = p["state"]
            expect(state, DRAWSTATE, "state")
            check_context(state["ctx"], "state.ctx")
            for i, name_ in enumerate(PRIM):
                assert state["prim"][name_] == 113 + i, (name_, state["prim"][name_])
            assert state["TEXCLUT"] == {"CBW": 1, "COU": 2, "COV": 3}, state["TEXCLUT"]
        elif name == "LoadClut":
            expect(p["tex0"], TEX0, "tex0")
            assert p["texclut"] == {"CBW": 1, "COU": 2, "COV": 3}
        elif name == "BeginTransfer":
            expect(p, TRANSFER, "transfer")
        elif name == "UploadImage":
            assert p["bytes"] == 5 and data[p["dataOffset"]:p["dataOffset"] + 5] == bytes([9, 8, 7, 6, 5])
        elif name == "Sync":
            assert p["reason"] == 2
        elif name == "Present":
            expect(p["request"], REQUEST, "request")
            for frame in FRAMES_IN_REQUEST:
                expect(p["request"][frame], FRAME, "request." + frame)
            assert (p["width"], p["height"], p["pixelBytes"]) == (2, 1, 8)
            assert data[p["pixelOffset"]:p["pixelOffset"] + 8] == bytes(range(1, 9))
        elif name == "ClearFramebuffer":
            check_context(p["context"], "context")
            assert p["colour"] == 0xAABBCCDD
        elif name == "ConsumeLocalToHostBytes":
            assert (p["requested"], p["delivered"]) == (8, 0), p
        elif name == "WriteVram":
            assert [p[k] for k in ("psm", "basePointer", "bufferWidth", "x", "y", "value")] == [1, 2, 3, 4, 5, 6]
    assert calls == ["Submit", "LoadClut", "BeginTransfer", "UploadImage", "Flush", "TextureFlush", "Sync",
                     "Present", "ClearFramebuffer", "ConsumeLocalToHostBytes", "WriteVram", "Reset", "End"], calls
    print("ok")


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except (AssertionError, KeyError) as e:
        print("FAIL: %r" % e)
        sys.exit(1)
