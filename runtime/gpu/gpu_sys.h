// The operating-system layer of render100: loading libraries by name or from
// render100's own folder, and finding their symbols. gpu_sys_win32.cpp and
// gpu_sys_posix.cpp are its two sides.
#pragma once

void *gpu_sys_load(const char *name);         // the system's search order; null on failure
void *gpu_sys_load_beside(const char *name);  // render100's folder first, then gpu_sys_load
void *gpu_sys_symbol(void *lib, const char *name);
void *gpu_sys_process_module();               // the process's module (a window surface's instance)

extern const char *const GPU_VULKAN_LOADER;   // "vulkan-1.dll" or "libvulkan.so.1"
extern const char *const GPU_GL_BACKEND;      // "oglrender100.dll" or "liboglrender100.so"
