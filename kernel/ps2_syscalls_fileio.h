// The guest's file calls served on the EE side: open, read, write, seek, close and the directory
// calls through PS2Vfs, status records and directory listings, and loading a further executable into
// guest memory. They run on "GameThread" with the translated-function form; every failure leaves -1.
//
// Guest addresses: every path, buffer and record is resolved as a whole before anything is read or
// written (main memory with its mirrors, or the scratchpad); a range that would run past the end of
// its memory, a string whose terminator lies outside it, or an address that names neither is refused
// like an unmapped address.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/ps2_translated.h"

class PS2Runtime;
struct PS2VfsStat;

namespace ps2_syscalls {

void fioOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioLseek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRmdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRemove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Status records: fioGetstat writes the 40-byte io-manager layout, sceFioGetstat the 64-byte one.
void fioGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFioGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// A listing is taken whole at open (".", "..", then the host entries) and handed out one 324-byte
// entry per read. Handles count from 256 and are never reused.
void sceFioDopen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFioDread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFioDclose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Loading a further executable: $a0 path, $a1 section name (only "all" is served; any other name
// loads the same segments), $a2 the 16-byte exec record (entry, gp, sp, 0).
void SifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// $a0 path, $a1 the exec record.
void sceSifLoadElf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The host path behind a guest path for the executable loader: the roots of the process-wide IoPaths
// (an empty root falls back to the executable's directory) and PS2Vfs's containment rules, so no
// guest path reaches a file outside its device's root. Empty when nothing serves the path.
std::string translatePs2Path(const std::string& guestPath);

// KIVO_TRACE_IO, read once.
bool traceIoEnabled();
// "[io] name \"path\" -> result" on the error stream (path null gives "<null>").
void traceIo(const char* name, const char* path, int64_t result);
// "[io] name fd=fd a b -> result ra=0x…" on the error stream.
void traceFd(const char* name, const R5900Context* ctx, int64_t fd, int64_t a, int64_t b, int64_t result);

namespace fileio_detail {
// A guest path string resolved in place, or null (see above).
const char* guestPath(uint8_t* rdram, uint32_t address);
// PS2Vfs's status of a guest path under the mounts as they are now.
bool statGuestPath(PS2Runtime& runtime, const char* path, PS2VfsStat& out);
}  // namespace fileio_detail

}  // namespace ps2_syscalls
