// The IPU library: sceIpuInit loads the unit's tables; the DMA and sync calls only report success.
#pragma once

#define PS2_STUBS_IPU(X) X(sceIpuInit) X(sceIpuSync) X(sceIpuRestartDMA) X(sceIpuStopDMA)
