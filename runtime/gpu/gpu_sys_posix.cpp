// POSIX side of the system layer: dlopen, and dladdr to find render100's folder.
#include "gpu_sys.h"

#include <dlfcn.h>

#include <cstring>

// Libraries open through dlopen, and the beside variant tries the folder of the module holding
// this code before the plain name.
const char *const GPU_VULKAN_LOADER = "libvulkan.so.1";
const char *const GPU_GL_BACKEND = "liboglrender100.so";

void *gpu_sys_load(const char *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void *gpu_sys_load_beside(const char *name) {
    Dl_info info;
    static char path[4096];
    if (dladdr((void *)&gpu_sys_load_beside, &info) && info.dli_fname) {
        size_t n = strlen(info.dli_fname), cut = 0;
        // One past the last slash: "/opt/a/libx.so" gives 7, keeping "/opt/a/". With no slash it
        // stays 0 and the plain load is used.
        for (size_t i = 0; i < n; i++)
            if (info.dli_fname[i] == '/') cut = i + 1;
        size_t m = strlen(name);
        // The strict bound leaves room for the terminator copied below.
        if (cut > 0 && cut + m < sizeof path) {
            memcpy(path, info.dli_fname, cut);
            memcpy(path + cut, name, m + 1);
            void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            if (h) return h;
        }
    }
    return gpu_sys_load(name);
}

void *gpu_sys_symbol(void *lib, const char *name) { return dlsym(lib, name); }

void *gpu_sys_process_module() { return nullptr; }
