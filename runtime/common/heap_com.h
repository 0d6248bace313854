// The small process-heap and COM helpers that desktop100 and sound100 each
// compile into themselves (Windows only): zero-filled blocks from the process
// heap, releasing an interface, and building a GUID from the four parts of
// its text form.
#pragma once
#include <windows.h>
#include <stdint.h>

inline void* process_heap_alloc(uint64_t size) {
    if (size > (uint64_t)SIZE_MAX) return nullptr;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)size);
}

inline void process_heap_free(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

inline void com_release(void* object) {
    if (object) ((IUnknown*)object)->Release();
}

// The last part holds eight bytes, most significant first:
// {00000000-0000-0000-C000-000000000046} is (0, 0, 0, 0xC000000000000046).
inline void guid_make(GUID* out, uint32_t part1, uint16_t part2, uint16_t part3, uint64_t part4) {
    out->Data1 = part1;
    out->Data2 = part2;
    out->Data3 = part3;
    for (int i = 0; i < 8; i++) out->Data4[i] = (uint8_t)(part4 >> (56 - 8 * i));
}
