// The native replacements of the console C library, formatted output, TTY, system, debug-link,
// sound-library and font functions. Each carries the name of the guest function it replaces and has the
// translated-function form (stubs/ps2_stub_convention.h says how arguments and results travel).
//
// The lists below are the one table of these names: the declarations, the name-to-handler table and
// the reporting bodies are all made from them.
#pragma once

#include <cstdint>

#include "runtime/ps2_translated.h"
#include "stubs/ps2_stubs_list_pad.h"
#include "stubs/ps2_stubs_list_sif.h"
#include "stubs/ps2_stubs_list_cd.h"
#include "stubs/ps2_stubs_list_mc.h"
#include "stubs/ps2_stubs_list_mpeg.h"
#include "stubs/ps2_stubs_list_ipu.h"

class PS2Runtime;

// The C library's memory and string functions.
#define PS2_STUBS_LIBC_MEMORY(X) \
    X(memcpy) X(memset) X(memclr) X(memmove) \
    X(memcmp) X(memchr) X(strcpy) X(strncpy) \
    X(strlen) X(strcmp) X(strncmp) X(strcat) \
    X(strncat) X(strchr) X(strrchr) X(strstr) \
    X(strcasecmp)

// Streams on host files.
#define PS2_STUBS_LIBC_STDIO(X) \
    X(fopen) X(fclose) X(fread) X(fwrite) \
    X(fseek) X(ftell) X(fflush) X(puts)

// The C library's formatted output.
#define PS2_STUBS_LIBC_FORMAT(X) \
    X(printf) X(sprintf) X(snprintf) X(vsprintf) \
    X(fprintf) X(vfprintf)

// Allocation on the guest heap, math and 64-bit division.
#define PS2_STUBS_LIBC_HEAP_MATH(X) \
    X(malloc) X(memalign) X(calloc) X(realloc) \
    X(free) X(sqrt) X(sin) X(cos) \
    X(tan) X(atan) X(exp) X(log) \
    X(log10) X(atan2) X(pow) X(ceil) \
    X(floor) X(fabs) X(__kernel_sinf) X(__kernel_cosf) \
    X(__ieee754_rem_pio2f) X(abs) X(rand) X(srand) \
    X(__divdi3)

// The reentrant entry points, allocator hooks and the fixed-result handlers.
#define PS2_STUBS_COMPATIBILITY(X) \
    X(malloc_r) X(calloc_r) X(realloc_r) X(memalign_r) \
    X(free_r) X(malloc_trim_r) X(malloc_extend_top) X(__malloc_lock) \
    X(__malloc_unlock) X(mbtowc_r) X(ret0) X(ret1) \
    X(reta0) X(printf_r)

// SDK console output and the TTY functions.
#define PS2_STUBS_TTY(X) \
    X(scePrintf)

// TTY functions that report themselves.
#define PS2_STUBS_TTY_REPORTING(X) \
    X(sceResetttyinit) X(sceTtyHandler) X(sceTtyInit) X(sceTtyRead) X(sceTtyWrite)

// The sound library's remote calls.
#define PS2_STUBS_AUDIO(X) \
    X(sceSdRemoteInit) X(sceSdRemote) X(sceSSyn_SetOutputMode)

// Sound-library and synthesizer functions that report themselves.
#define PS2_STUBS_AUDIO_REPORTING(X) \
    X(sceSdCallBack) X(sceSdTransToIOP) X(sceSSyn_BreakAtick) X(sceSSyn_ClearBreakAtick) \
    X(sceSSyn_SendExcMsg) X(sceSSyn_SendNrpnMsg) X(sceSSyn_SendRpnMsg) X(sceSSyn_SendShortMsg) \
    X(sceSSyn_SetChPriority) X(sceSSyn_SetMasterVolume) X(sceSSyn_SetOutPortVolume) X(sceSSyn_SetOutputAssign) \
    X(sceSSyn_SetPortMaxPoly) X(sceSSyn_SetPortVolume) X(sceSSyn_SetTvaEnvMode) X(sceSynthesizerAmpProcI) \
    X(sceSynthesizerAmpProcNI) X(sceSynthesizerAssignAllNoteOff) X(sceSynthesizerAssignAllSoundOff) X(sceSynthesizerAssignHoldChange) \
    X(sceSynthesizerAssignNoteOff) X(sceSynthesizerAssignNoteOn) X(sceSynthesizerCalcEnv) X(sceSynthesizerCalcPortamentPitch) \
    X(sceSynthesizerCalcTvfCoefAll) X(sceSynthesizerCalcTvfCoefF0) X(sceSynthesizerCent2PhaseInc) X(sceSynthesizerChangeEffectSend) \
    X(sceSynthesizerChangeHsPanpot) X(sceSynthesizerChangeNrpnCutOff) X(sceSynthesizerChangeNrpnLfoDepth) X(sceSynthesizerChangeNrpnLfoRate) \
    X(sceSynthesizerChangeOutAttrib) X(sceSynthesizerChangeOutVol) X(sceSynthesizerChangePanpot) X(sceSynthesizerChangePartBendSens) \
    X(sceSynthesizerChangePartExpression) X(sceSynthesizerChangePartHsExpression) X(sceSynthesizerChangePartHsPitchBend) X(sceSynthesizerChangePartModuration) \
    X(sceSynthesizerChangePartPitchBend) X(sceSynthesizerChangePartVolume) X(sceSynthesizerChangePortamento) X(sceSynthesizerChangePortamentoTime) \
    X(sceSynthesizerClearKeyMap) X(sceSynthesizerClearSpr) X(sceSynthesizerCopyOutput) X(sceSynthesizerDmaFromSPR) \
    X(sceSynthesizerDmaSpr) X(sceSynthesizerDmaToSPR) X(sceSynthesizerGetPartial) X(sceSynthesizerGetPartOutLevel) \
    X(sceSynthesizerGetSampleParam) X(sceSynthesizerHsMessage) X(sceSynthesizerLfoNone) X(sceSynthesizerLfoProc) \
    X(sceSynthesizerLfoSawDown) X(sceSynthesizerLfoSawUp) X(sceSynthesizerLfoSquare) X(sceSynthesizerReadNoise) \
    X(sceSynthesizerReadNoiseAdd) X(sceSynthesizerReadSample16) X(sceSynthesizerReadSample16Add) X(sceSynthesizerReadSample8) \
    X(sceSynthesizerReadSample8Add) X(sceSynthesizerResetPart) X(sceSynthesizerRestorDma) X(sceSynthesizerSelectPatch) \
    X(sceSynthesizerSendShortMessage) X(sceSynthesizerSetMasterVolume) X(sceSynthesizerSetRVoice) X(sceSynthesizerSetupDma) \
    X(sceSynthesizerSetupLfo) X(sceSynthesizerSetupMidiModuration) X(sceSynthesizerSetupMidiPanpot) X(sceSynthesizerSetupNewNoise) \
    X(sceSynthesizerSetupReleaseEnv) X(sceSynthesizerSetuptEnv) X(sceSynthesizerSetupTruncateTvaEnv) X(sceSynthesizerSetupTruncateTvfPitchEnv) \
    X(sceSynthesizerTonegenerator) X(sceSynthesizerTransposeMatrix) X(sceSynthesizerTvfProcI) X(sceSynthesizerTvfProcNI) \
    X(sceSynthesizerWaitDmaFromSPR) X(sceSynthesizerWaitDmaToSPR) X(sceSynthsizerGetDrumPatch) X(sceSynthsizerGetMeloPatch) \
    X(sceSynthsizerLfoNoise) X(sceSynthSizerLfoTriangle)

// System functions.
#define PS2_STUBS_SYSTEM(X) \
    X(sceIDC) X(sceSDC) X(sceDevVif0Reset) X(sceDevVu0Reset) \
    X(getpid) X(exit) X(builtin_set_imask)

// System, debug-link and RPC-packet functions that report themselves.
#define PS2_STUBS_SYSTEM_REPORTING(X) \
    X(sceSetBrokenLink) X(sceSetPtm) X(sceDeci2Open) X(sceDeci2Close) \
    X(sceDeci2ReqSend) X(sceDeci2Poll) X(sceDeci2ExRecv) X(sceDeci2ExSend) \
    X(sceDeci2ExReqSend) X(sceDeci2ExLock) X(sceDeci2ExUnLock) X(sceRpcGetFPacket) \
    X(sceRpcGetFPacket2) X(sceRpcFreePacket)

// The bitmap-font library.
#define PS2_STUBS_FONT(X) \
    X(sceeFontInit) X(sceeFontLoadFont) X(sceeFontClose) X(sceeFontGenerateString) \
    X(sceeFontPrintfAt) X(sceeFontPrintfAt2) X(sceeFontSetColour) X(sceeFontSetMode) \
    X(sceeFontSetFont) X(sceeFontSetScale)

// The C library's and the SDK's file functions, forwarded to the kernel's file calls, the device and
// file-system calls that do (next to) nothing, and the disc-ready query the device control call asks.
#define PS2_STUBS_FILEIO(X) \
    X(open) X(read) X(write) X(close) \
    X(lseek) X(stat) X(fstat) X(sceOpen) \
    X(sceRead) X(sceWrite) X(sceClose) X(sceLseek) \
    X(sceMkdir) X(sceGetstat) X(sceDopen) X(sceDread) \
    X(sceDclose) X(sceIoctl) X(sceIoctl2) X(sceDevctl) \
    X(sceChstat) X(sceRename) X(sceFormat) X(sceSync) \
    X(sceMount) X(sceFsInit) X(sceFsReset) X(cvFsSetDefDev) \
    X(sceCdDiskReady)

// The file-system library's semaphore and check functions, which report themselves.
#define PS2_STUBS_FILEIO_REPORTING(X) \
    X(sceFsDbChk) X(sceFsIntrSigSema) X(sceFsSemExit) X(sceFsSemInit) X(sceFsSigSema)

// The VU0 math library: vectors, conversions and screen clipping.
#define PS2_STUBS_VU0_VECTOR(X) \
    X(sceVpu0Reset) X(sceVu0AddVector) X(sceVu0SubVector) X(sceVu0MulVector) \
    X(sceVu0ScaleVector) X(sceVu0ScaleVectorXYZ) X(sceVu0DivVector) X(sceVu0DivVectorXYZ) \
    X(sceVu0InterVector) X(sceVu0InterVectorXYZ) X(sceVu0InnerProduct) X(sceVu0OuterProduct) \
    X(sceVu0Normalize) X(sceVu0ClampVector) X(sceVu0CopyVector) X(sceVu0CopyVectorXYZ) \
    X(sceVu0FTOI0Vector) X(sceVu0FTOI4Vector) X(sceVu0ITOF0Vector) X(sceVu0ITOF4Vector) \
    X(sceVu0ITOF12Vector) X(sceVu0ecossin) X(sceVu0ClipScreen) X(sceVu0ClipScreen3)

// The VU0 math library: matrices, projection and clipping.
#define PS2_STUBS_VU0_MATRIX(X) \
    X(sceVu0UnitMatrix) X(sceVu0CopyMatrix) X(sceVu0TransposeMatrix) X(sceVu0MulMatrix) \
    X(sceVu0ApplyMatrix) X(sceVu0TransMatrix) X(sceVu0InversMatrix) X(sceVu0RotMatrixX) \
    X(sceVu0RotMatrixY) X(sceVu0RotMatrixZ) X(sceVu0RotMatrix) X(sceVu0CameraMatrix) \
    X(sceVu0ViewScreenMatrix) X(sceVu0NormalLightMatrix) X(sceVu0LightColorMatrix) X(sceVu0DropShadowMatrix) \
    X(sceVu0RotTransPers) X(sceVu0RotTransPersN) X(sceVu0ClipAll)

// The SDK's DMA library, GS library (mode, environments, double buffers, vsync, image transfers) and
// the GIF and VIF1 packet builders.
#define PS2_STUBS_SDK_GS(X) \
    X(DmaAddr) X(sceDmaGetChan) X(sceDmaGetEnv) X(sceDmaPutEnv) \
    X(sceDmaPutStallAddr) X(sceDmaReset) X(sceDmaSend) X(sceDmaSendN) \
    X(sceDmaSendI) X(sceDmaSendM) X(sceDmaSync) X(sceDmaSyncN) \
    X(sceGsResetGraph) X(sceGsGetGParam) X(sceGsResetPath) X(sceGsSetDefClear) \
    X(sceGsSetDefDispEnv) X(sceGsPutDispEnv) X(sceGsSetDefDrawEnv) X(sceGsSetDefDrawEnv2) \
    X(sceGsPutDrawEnv) X(sceGszbufaddr) X(sceGsSetDefDBuff) X(sceGsSetDefDBuffDc) \
    X(sceGsSwapDBuff) X(sceGsSwapDBuffDc) X(Ps2SwapDBuff) X(sceGsSyncV) \
    X(sceGsSyncVCallback) X(sceGsSyncPath) X(sceGsSetDefLoadImage) X(sceGsSetDefStoreImage) \
    X(sceGsExecLoadImage) X(sceGsExecStoreImage) X(sceGifPkInit) X(sceVif1PkInit) \
    X(sceGifPkReset) X(sceVif1PkReset) X(sceGifPkReserve) X(sceVif1PkReserve) \
    X(sceGifPkTerminate) X(sceVif1PkTerminate) X(sceGifPkAddGsAD) X(sceVif1PkAddGsAD) \
    X(sceGifPkAddGsData) X(sceGifPkCnt) X(sceGifPkEnd) X(sceGifPkRef) \
    X(sceVif1PkCnt) X(sceVif1PkEnd) X(sceVif1PkCall) X(sceGifPkOpenGifTag) \
    X(sceVif1PkOpenGifTag) X(sceGifPkCloseGifTag) X(sceVif1PkCloseGifTag) X(sceVif1PkAlign) \
    X(sceVif1PkOpenDirectCode) X(sceVif1PkCloseDirectCode) X(sceGifPkRefLoadImage)

// DMA-library functions that report themselves.
#define PS2_STUBS_SDK_DMA_REPORTING(X) \
    X(sceDmaCallback) X(sceDmaDebug) X(sceDmaLastSyncTime) X(sceDmaPause) \
    X(sceDmaRecv) X(sceDmaRecvI) X(sceDmaRecvN) X(sceDmaRestart) \
    X(sceDmaWatch)

#define PS2_STUBS_ALL(X) \
    PS2_STUBS_LIBC_MEMORY(X) PS2_STUBS_LIBC_STDIO(X) PS2_STUBS_LIBC_FORMAT(X) PS2_STUBS_LIBC_HEAP_MATH(X) \
    PS2_STUBS_COMPATIBILITY(X) PS2_STUBS_TTY(X) PS2_STUBS_TTY_REPORTING(X) PS2_STUBS_AUDIO(X) PS2_STUBS_AUDIO_REPORTING(X) \
    PS2_STUBS_SYSTEM(X) PS2_STUBS_SYSTEM_REPORTING(X) PS2_STUBS_FONT(X) \
    PS2_STUBS_FILEIO(X) PS2_STUBS_FILEIO_REPORTING(X) PS2_STUBS_VU0_VECTOR(X) PS2_STUBS_VU0_MATRIX(X) \
    PS2_STUBS_SDK_GS(X) PS2_STUBS_SDK_DMA_REPORTING(X) PS2_STUBS_SIF(X) PS2_STUBS_SIF_REPORTING(X) \
    PS2_STUBS_CD(X) PS2_STUBS_CD_REPORTING(X) \
    PS2_STUBS_MC(X) PS2_STUBS_MC_SAVE(X) PS2_STUBS_MPEG(X) PS2_STUBS_IPU(X) \
    PS2_STUBS_PAD(X)

namespace ps2_stubs {

#define PS2_DECLARE_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
PS2_STUBS_ALL(PS2_DECLARE_STUB)
#undef PS2_DECLARE_STUB

// The body of every replacement that is not implemented: on each of the first eight calls of a name it
// writes two warning lines to the error stream and throws std::runtime_error ("Unimplemented PS2 stub
// called: " and the name), which ends "GameThread"; from the ninth call on it returns -1 in $v0, with
// one suppression line at the ninth. A null name counts as "unknown".
void TODO_NAMED(const char* name, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TODO(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// A replacement whose whole body is the reporter under its own name.
#define PS2_DEFINE_REPORTING_STUB(name) \
    void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED(#name, rdram, ctx, runtime); }

// Clears the sound-library record; the runtime calls it when a run starts.
void resetAudioStubState();

}  // namespace ps2_stubs
