/* KVOSPU.IRX: the sample's SPU2 voice. Its start moves a looping ADPCM sine into sound memory by the
   SPU2's DMA channel and keys voice 0 of core 1 on, mixed dry to both sides at half the master
   volume's range, then stays resident. It touches only hardware registers: no imports. */
#include "part_sound_spu_sine.h"

typedef unsigned int u32;
typedef unsigned short u16;

#define SPU2_REG(offset) (*(volatile u16*)(0xBF900000u + (offset)))
#define DMA_REG(address) (*(volatile u32*)(address))

/* Core 1's registers sit 0x400 above core 0's. */
#define CORE1 0x400u
#define SINE_ADDRESS 0x2000u /* word address in sound memory */

int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    /* The transfer start address, then channel 7: 16-word blocks, from RAM, started. */
    SPU2_REG(CORE1 + 0x1A8) = (u16)(SINE_ADDRESS >> 16);
    SPU2_REG(CORE1 + 0x1AA) = (u16)SINE_ADDRESS;
    DMA_REG(0xBF801500u) = (u32)kvospu_sine;
    DMA_REG(0xBF801504u) = ((sizeof(kvospu_sine) / 64u) << 16) | 16u;
    DMA_REG(0xBF801508u) = 0x01000201u;

    /* Voice 0: full volume both sides, 48 kHz, attack into a sustain that holds. */
    SPU2_REG(CORE1 + 0x000) = 0x3FFF;
    SPU2_REG(CORE1 + 0x002) = 0x3FFF;
    SPU2_REG(CORE1 + 0x004) = 0x1000;
    SPU2_REG(CORE1 + 0x006) = 0x000F;
    SPU2_REG(CORE1 + 0x008) = 0x0000;
    SPU2_REG(CORE1 + 0x1C0) = (u16)(SINE_ADDRESS >> 16);
    SPU2_REG(CORE1 + 0x1C2) = (u16)SINE_ADDRESS;
    /* Voice 0 in both dry mixes, the dry mix to the output, the master volume, the core on. */
    SPU2_REG(CORE1 + 0x188) = 0x0001;
    SPU2_REG(CORE1 + 0x190) = 0x0001;
    SPU2_REG(CORE1 + 0x198) = 0x0C00;
    SPU2_REG(0x788) = 0x3FFF;
    SPU2_REG(0x78A) = 0x3FFF;
    SPU2_REG(CORE1 + 0x19A) = 0x8000;
    SPU2_REG(CORE1 + 0x1A0) = 0x0001;
    return 0;
}
