/* KVOSRV.IRX: the sample's resident IOP service. Its start registers a SIF command handler and a
   vblank handler and starts the RPC thread, which serves KVO_SID. The server takes one procedure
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

static struct RpcServer server;
static struct RpcQueue queue;
static u32 rpcBuffer[16];
static u32 pongPacket[8];
static volatile u32 vblanks;
static u32 pings;
/* The block sceSifGetOtherData copies back: 64 bytes of a pattern the EE side checks. */
static u8 otherData[64];

static void* kvosrv_serve(int rpc, void* data, int size) {
    u32* buf = (u32*)data;
    (void)size;
    switch (rpc) {
    case KVO_RPC_MIX:
        buf[0] = (u32)kvolib_mix((int)buf[0], (int)buf[1]);
        buf[1] = vblanks;
        break;
    case KVO_RPC_OTHER: {
        int i;
        for (i = 0; i < 64; ++i) otherData[i] = (u8)(0xC0 + i);
        buf[0] = (u32)otherData;
        break;
    }
    case KVO_RPC_SUM: {
        const u8* bytes = (const u8*)buf[0];
        u32 sum = 0, i;
        for (i = 0; i < buf[1]; ++i) sum += bytes[i];
        buf[0] = sum;
        break;
    }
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
