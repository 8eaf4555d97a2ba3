/* KVOSRV.IRX: the sample's resident IOP service. Its start takes the block it hands out from the IOP's
   allocator, registers a SIF command handler and a vblank handler and starts the RPC thread, which
   serves KVO_SID (through KVOLIB, its own memory and cdvdman's disc reads) and reports every call on
   the IOP console. The server takes one procedure
   number per case of kvosrv_serve; a new service call is one more case there (and its stub in
   part_iop_kvosrv_imports.S when it needs another library). */
#include "part_iop_irx.h"

typedef unsigned int u32;
typedef unsigned char u8;

struct ThreadParam {
    u32 attr, option;
    void* entry;
    u32 stackSize, priority;
};

/* The client and server records of the IOP's SIF RPC library: only their size matters here. */
struct RpcServer {
    u32 words[16];
};
struct RpcQueue {
    u32 words[12];
};

int CreateThread(struct ThreadParam* param);
int StartThread(int id, void* arg);
int GetThreadId(void);
int SleepThread(void);
int iWakeupThread(int id);
int RegisterVblankHandler(int edge, int priority, int (*handler)(void*), void* arg);
void sceSifAddCmdHandler(u32 cid, void (*handler)(void*, void*), void* arg);
u32 sceSifSendCmd(u32 cid, void* packet, int size, void* extra, void* destination, int extraSize);
u32 isceSifSendCmd(u32 cid, void* packet, int size, void* extra, void* destination, int extraSize);
void sceSifInitRpc(int mode);
void sceSifRegisterRpc(struct RpcServer* server, u32 sid, void* (*function)(int, void*, int), void* buffer,
                       void* callback, void* callbackBuffer, struct RpcQueue* queue);
void sceSifSetRpcQueue(struct RpcQueue* queue, int thread);
void sceSifRpcLoop(struct RpcQueue* queue);
int kvolib_mix(int a, int b);
int printf(const char* format, ...);
void* AllocSysMemory(int mode, int size, void* address);

/* cdvdman's file record and read mode. */
struct CdFile {
    u32 lsn, size;
    char name[16];
    u8 date[8];
};
struct CdReadMode {
    u8 tryCount, spindleControl, dataPattern, pad;
};
int sceCdSearchFile(struct CdFile* file, const char* name);
int sceCdRead(u32 lsn, u32 sectors, void* buffer, struct CdReadMode* mode);
int sceCdSync(int mode);

static struct RpcServer server;
static struct RpcQueue queue;
static u32 rpcBuffer[16];
static u32 pongPacket[8];
static volatile u32 vblanks;
static u32 pings;
/* The block sceSifGetOtherData copies back: 64 bytes of a pattern the EE side checks, from sysmem. */
static u8* otherData;
/* One disc sector at a time: the file call hashes a file of any size through this block. */
static u8* sector;

#define KVO_SECTOR 2048
#define KVO_NAME_BYTES 48

/* Searches the named disc file and hashes its bytes (FNV-1a), reading it sector by sector. */
static void kvosrv_file(u32* buf) {
    char name[KVO_NAME_BYTES];
    struct CdFile file;
    struct CdReadMode mode = {0, 0, 0, 0};
    u32 hash = 2166136261u, at, i;
    for (i = 0; i + 1 < KVO_NAME_BYTES && ((const char*)buf)[i] != 0; ++i) name[i] = ((const char*)buf)[i];
    name[i] = 0;
    buf[1] = buf[2] = buf[3] = 0;
    if (!sceCdSearchFile(&file, name)) {
        printf("KVOSRV: %s not on the disc\n", name);
        buf[0] = 0;
        return;
    }
    for (at = 0; at < file.size; at += KVO_SECTOR) {
        const u32 chunk = file.size - at < KVO_SECTOR ? file.size - at : KVO_SECTOR;
        if (!sceCdRead(file.lsn + at / KVO_SECTOR, 1, sector, &mode) || sceCdSync(0) != 0) {
            printf("KVOSRV: %s: sector %u unreadable\n", name, file.lsn + at / KVO_SECTOR);
            buf[0] = 2;
            return;
        }
        for (i = 0; i < chunk; ++i) hash = (hash ^ sector[i]) * 16777619u;
    }
    printf("KVOSRV: %s is %u bytes from sector %u, hash 0x%08x\n", name, file.size, file.lsn, hash);
    buf[0] = 1;
    buf[1] = file.size;
    buf[2] = file.lsn;
    buf[3] = hash;
}

static void* kvosrv_serve(int rpc, void* data, int size) {
    u32* buf = (u32*)data;
    (void)size;
    switch (rpc) {
    case KVO_RPC_MIX: {
        const int a = (int)buf[0], b = (int)buf[1];
        buf[0] = (u32)kvolib_mix(a, b);
        buf[1] = vblanks;
        printf("KVOSRV: mix(%d, %d) = %d after %u vblanks\n", a, b, (int)buf[0], buf[1]);
        break;
    }
    case KVO_RPC_OTHER: {
        int i;
        for (i = 0; i < 64; ++i) otherData[i] = (u8)(0xC0 + i);
        buf[0] = (u32)otherData;
        printf("KVOSRV: 64 bytes for the EE at 0x%x\n", buf[0]);
        break;
    }
    case KVO_RPC_SUM: {
        const u8* bytes = (const u8*)buf[0];
        u32 sum = 0, i;
        for (i = 0; i < buf[1]; ++i) sum += bytes[i];
        printf("KVOSRV: sum of %u bytes at 0x%x = %u\n", buf[1], buf[0], sum);
        buf[0] = sum;
        break;
    }
    case KVO_RPC_FILE:
        kvosrv_file(buf);
        break;
    default:
        buf[0] = 0xFFFFFFFF;
        break;
    }
    return buf;
}

/* The game's ping: answer with the packet's value plus one and the count of pings so far. */
static void kvosrv_ping(void* packet, void* arg) {
    const u32* in = (const u32*)packet;
    (void)arg;
    pongPacket[4] = in[4] + 1;
    pongPacket[5] = ++pings;
    isceSifSendCmd(KVO_CMD_PONG, pongPacket, sizeof(pongPacket), 0, 0, 0);
}

static int kvosrv_vblank(void* arg) {
    (void)arg;
    ++vblanks;
    return 1;
}

static void kvosrv_rpc_thread(void* arg) {
    (void)arg;
    sceSifInitRpc(0);
    sceSifSetRpcQueue(&queue, GetThreadId());
    sceSifRegisterRpc(&server, KVO_SID, kvosrv_serve, rpcBuffer, 0, 0, &queue);
    sceSifRpcLoop(&queue);
}

int _start(int argc, char** argv) {
    struct ThreadParam param;
    int thread;
    (void)argc;
    (void)argv;
    otherData = (u8*)AllocSysMemory(0, 64, 0);
    sector = (u8*)AllocSysMemory(0, KVO_SECTOR, 0);
    if (otherData == 0 || sector == 0) return 1;
    printf("KVOSRV: resident, service 0x%08x, block at 0x%x\n", KVO_SID, (u32)otherData);
    sceSifAddCmdHandler(KVO_CMD_PING, kvosrv_ping, 0);
    RegisterVblankHandler(0, 64, kvosrv_vblank, 0);
    param.attr = 0x02000000;
    param.option = 0;
    param.entry = (void*)kvosrv_rpc_thread;
    param.stackSize = 0x800;
    param.priority = 40;
    thread = CreateThread(&param);
    if (thread <= 0) return 1;
    StartThread(thread, 0);
    return 0;
}
