/* What the sample's IOP modules share: the import and export table macros of their .S files and the
   service numbers both sides of the link agree on. Included by C and by assembler sources. */
#ifndef PART_IOP_IRX_H
#define PART_IOP_IRX_H

#define KVO_SID 0x4B564F01        /* KVOSRV's RPC service */
#define KVO_CMD_PING 0x00000010   /* EE -> IOP: KVOSRV answers with KVO_CMD_PONG */
#define KVO_CMD_PONG 0x00000011   /* IOP -> EE: handled by the game's own handler */

#define KVO_RPC_MIX 1    /* buf[0] = kvolib_mix(buf[0], buf[1]); buf[1] = vblanks counted */
#define KVO_RPC_OTHER 2  /* buf[0] = IOP address of a 64-byte block for sceSifGetOtherData */
#define KVO_RPC_SUM 3    /* buf[0] = byte sum of buf[1] bytes at IOP address buf[0] */
/* buf holds a disc file's name; the reply: buf[0] = 1 when read (0 not found, 2 a read failed),
   buf[1] = its size, buf[2] = its first sector, buf[3] = the FNV-1a hash of its bytes */
#define KVO_RPC_FILE 4

#ifdef __ASSEMBLER__
/* The module information the loader reads: entry, gp, text size, version and name. */
    .macro iop_module name, version
    .section .iopmod, "a", @progbits
    .word 0xFFFFFFFF, _start, 0, 0, 0, 0
    .half \version
    .asciz "\name"
    .previous
    .endm
/* An import table of a library; every stub is `jr $ra` with the ordinal in its delay slot. */
    .macro import_table name, version
    .align 4
    .word 0x41E00000, 0
    .half \version, 0
    .ascii "\name"
    .endm
    .macro import_end
    .word 0, 0
    .endm
    .macro stub label, ordinal
    .globl \label
\label:
    .word 0x03E00008, 0x24000000 + \ordinal
    .endm
#endif

#endif
