// Asks the system which pages of a range it holds in memory, for the tests
// of memory the arena gives back. Each test file gets its own copy.
#pragma once

#include <cstdint>
#include <vector>

#include "front/base.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#elif defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// The whole pages inside [p, p + n) the system holds in memory (on Windows,
// in the process's working set); -1 where it cannot be asked.
inline long resident_pages(const void *p, u64 n) {
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uintptr_t page = si.dwPageSize;
#elif defined(__linux__)
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
#else
    uintptr_t page = 0;
#endif
    if (page == 0) return -1;
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (to <= from) return 0;
    u64 count = (to - from) / page;
#if defined(_WIN32)
    std::vector<PSAPI_WORKING_SET_EX_INFORMATION> info(count);
    for (u64 i = 0; i < count; i++) info[i].VirtualAddress = reinterpret_cast<void *>(from + i * page);
    if (!QueryWorkingSetEx(GetCurrentProcess(), info.data(), static_cast<DWORD>(sizeof(info[0]) * count))) return -1;
    long in = 0;
    for (u64 i = 0; i < count; i++) in += info[i].VirtualAttributes.Valid ? 1 : 0;
    return in;
#elif defined(__linux__)
    std::vector<unsigned char> vec(count);
    if (mincore(reinterpret_cast<void *>(from), to - from, vec.data()) != 0) return -1;
    long in = 0;
    for (u64 i = 0; i < count; i++) in += vec[i] & 1;
    return in;
#else
    return -1;
#endif
}

}  // namespace
