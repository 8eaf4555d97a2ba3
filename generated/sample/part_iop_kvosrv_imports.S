# KVOSRV.IRX's imports: the IOP kernel libraries it calls and KVOLIB's export. A new library or
# ordinal is one more table or stub line here and one prototype in part_iop_kvosrv.c.
#include "part_iop_irx.h"
    .set noreorder
    iop_module "kvosrv", 0x0101
    .text

    import_table "thbase\0\0", 0x0101
    stub CreateThread, 4
    stub StartThread, 6
    stub GetThreadId, 20
    stub SleepThread, 24
    stub iWakeupThread, 26
    import_end

    import_table "vblank\0\0", 0x0101
    stub RegisterVblankHandler, 8
    import_end

    import_table "sifcmd\0\0", 0x0101
    stub sceSifAddCmdHandler, 10
    stub sceSifSendCmd, 12
    stub isceSifSendCmd, 13
    stub sceSifInitRpc, 14
    stub sceSifRegisterRpc, 17
    stub sceSifSetRpcQueue, 19
    stub sceSifRpcLoop, 22
    import_end

    import_table "stdio\0\0\0", 0x0101
    stub printf, 4
    import_end

    import_table "sysmem\0\0", 0x0101
    stub AllocSysMemory, 4
    import_end

    import_table "cdvdman\0", 0x0101
    stub sceCdRead, 6
    stub sceCdSearchFile, 10
    stub sceCdSync, 11
    import_end

    import_table "kvolib\0\0", 0x0101
    stub kvolib_mix, 4
    import_end
