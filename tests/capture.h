// Test helper shared by the suites: everything a function writes to a stream,
// read back as text. The stream is a file of this process's own in the
// temporary directory: the Windows C runtime's tmpfile() makes its files in
// the root of the current drive, where it can fail or collide with another
// test process.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <process.h>
#define ZIRK_TEST_PID _getpid()
#else
#include <unistd.h>
#define ZIRK_TEST_PID getpid()
#endif

#include "front/sys.h"

namespace {

template <typename F>
std::string capture_stream(F fn) {
    static unsigned serial = 0;
    char dir[1024];
    if (!zirk_temp_dir(dir, sizeof dir)) return "<no temporary directory>";
    std::string path = std::string(dir) + "zirk-test-" + std::to_string(ZIRK_TEST_PID) + "-" +
                       std::to_string(++serial) + ".tmp";
    FILE *f = zirk_fopen(path.c_str(), "w+b");
    if (!f) return "<no temporary file>";
    fn(f);
    fflush(f);
    long n = ftell(f);
    rewind(f);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0 && fread(&s[0], 1, s.size(), f) != s.size()) s = "<short read>";
    fclose(f);
    zirk_remove(path.c_str());
    return s;
}

}  // namespace
