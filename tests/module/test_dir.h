// The module tests' scratch folder of source files and their diagnostic
// collector ("file:line:col: message" lines, the file without its folder).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "front/diag.h"
#include "front/sys.h"

namespace {

inline void collect(const Diagnostic *d, void *user) {
    auto *out = static_cast<std::string *>(user);
    std::string file = zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "";
    size_t cut = file.find_last_of("/\\");
    if (cut != std::string::npos) file = file.substr(cut + 1);
    *out += file + ":" + std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + d->message + "\n";
}

// A path as the driver keeps it: with the system's separator.
inline std::string native(std::string p) {
#ifdef _WIN32
    for (char &c : p)
        if (c == '/') c = '\\';
#endif
    return p;
}

struct Dir {
    std::string path;
    std::vector<std::string> files;  // removed in reverse order: a folder after its files
    Dir() {
        char base[1024];
        EXPECT_TRUE(zirk_temp_dir(base, sizeof base));
        // Test cases run as parallel processes: the clock tells them apart.
        path = std::string(base) + "zirk_module_files_" + std::to_string((unsigned long)(uintptr_t)this) + "_" +
               std::to_string((unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count());
        EXPECT_TRUE(zirk_mkdir(path.c_str()));
    }
    std::string write(const std::string &name, const std::string &text) {
        std::string p = path + "/" + name;
        FILE *f = fopen(p.c_str(), "wb");
        EXPECT_TRUE(f);
        if (f) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        if (std::find(files.begin(), files.end(), p) == files.end()) files.push_back(p);
        return p;
    }
    std::string folder(const std::string &name) {
        std::string p = path + "/" + name;
        EXPECT_TRUE(zirk_mkdir(p.c_str()));
        files.push_back(p);
        return p;
    }
    ~Dir() {
        for (size_t i = files.size(); i-- > 0;) {
            if (!zirk_remove(files[i].c_str())) zirk_rmdir(files[i].c_str());
        }
        zirk_rmdir(path.c_str());
    }
};

}  // namespace
