// Slow paths of translated code's loads and stores.
#include "runtime/ps2_runtime.h"

#include "runtime/ps2_memory.h"

#include <exception>

uint8_t PS2Runtime::Load8(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read8(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

uint16_t PS2Runtime::Load16(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read16(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

uint32_t PS2Runtime::Load32(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read32(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

uint64_t PS2Runtime::Load64(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read64(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

__m128i PS2Runtime::Load128(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read128(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return _mm_setzero_si128();
    }
}

void PS2Runtime::Store8(uint8_t*, R5900Context* ctx, uint32_t address, uint8_t value) {
    try {
        memoryPtr->write8(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store16(uint8_t*, R5900Context* ctx, uint32_t address, uint16_t value) {
    try {
        memoryPtr->write16(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store32(uint8_t*, R5900Context* ctx, uint32_t address, uint32_t value) {
    try {
        memoryPtr->write32(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store64(uint8_t*, R5900Context* ctx, uint32_t address, uint64_t value) {
    try {
        memoryPtr->write64(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store128(uint8_t*, R5900Context* ctx, uint32_t address, __m128i value) {
    try {
        memoryPtr->write128(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}
