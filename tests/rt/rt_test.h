// Shared by the zirkrt100 suites: the library loaded as the virtual machine
// loads it, typed look-ups of its exports, and small helpers.
#pragma once
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "zirkrt.h"

HMODULE rt_dll();
void *rt_proc(const char *name);

// RT(__zirkrt_x) is the export, typed as zirkrt.h declares it.
#define RT(name) reinterpret_cast<decltype(&name)>(rt_proc(#name))

inline const uint8_t *u8(const std::string &s) { return (const uint8_t *)s.data(); }
inline int64_t n8(const std::string &s) { return (int64_t)s.size(); }

std::string rt_tmp_dir();           // a fresh folder for the calling test (UTF-8, Windows form)
std::wstring widen(const std::string &s);
std::string narrow(const std::wstring &w);

// Starts the child program with a raw command line and the environment
// variable RT_CHILD=mode; returns what it wrote to its standard output.
std::string run_child_raw(const std::wstring &command_line, const std::string &mode, DWORD *exit_code = nullptr);
// NUL-separated fields of a child's output.
std::vector<std::string> split_nul(const std::string &s);

// True under Wine (its ntdll exports wine_get_version): the tests then check
// what Wine can show where it differs from Windows.
bool on_wine();
