// The core of the Vulkan back end: the loader and the one instance, the
// choice of a physical device, error texts, format tables, memory, the ring
// of eight frames submitted on a timeline semaphore, deferred destruction,
// the per-frame staging ring, barriers with layout tracking, the frame GPU
// timer and the four fixed samplers.
#include <cstdlib>
#include <cstring>

#include "gpu_sys.h"
#include "vk_internal.h"

// Keeps devices, buffers, textures and pipelines in fixed global tables and names each by a handle
// that is its index plus one. vk_instance_acquire must succeed first, because it fills the vk
// command table that the rest calls through. Work is recorded into the current frame's command
// buffer through vk_cmd; vk_submit closes it, signals the next timeline value and moves to the
// next frame slot. Recycling that slot waits for its previous submission, then rewinds its staging
// chunks and destroys the objects queued on it. Waits and in-use tests compare a recorded value
// with next_value, last_submitted and completed on the device. A failed submission or wait sets
// the device's lost flag and leaves a text in its error buffer.
VkFns vk;
VkGlobal vkg;
VulkanDevice vk_devices[VK_MAX_DEVICES];
VulkanBuffer vk_buffers[VK_MAX_BUFFERS];
VulkanTexture vk_textures[VK_MAX_TEXTURES];
VulkanPipeline vk_pipelines[VK_MAX_PIPELINES];

// A wait gives up after this many one-second slices and counts the device as
// lost: a device that never finishes its work must not hang the process.
static const int WAIT_SLICES = 60;

// ---- Lookups ---------------------------------------------------------------

VulkanDevice *vk_device_get(I64 h) {
    // Handle 1 is record 0, so handle 0 can never match and serves as "none". The range test must
    // come before the in_use read, which would otherwise index outside the table.
    if (h < 1 || h > VK_MAX_DEVICES || !vk_devices[h - 1].in_use) return nullptr;
    return &vk_devices[h - 1];
}
VulkanBuffer *vk_buffer_get(I64 h) {
    if (h < 1 || h > VK_MAX_BUFFERS || !vk_buffers[h - 1].in_use) return nullptr;
    return &vk_buffers[h - 1];
}
VulkanTexture *vk_texture_get(I64 h) {
    if (h < 1 || h > VK_MAX_TEXTURES || !vk_textures[h - 1].in_use) return nullptr;
    return &vk_textures[h - 1];
}
VulkanPipeline *vk_pipeline_get(I64 h) {
    if (h < 1 || h > VK_MAX_PIPELINES || !vk_pipelines[h - 1].in_use) return nullptr;
    return &vk_pipelines[h - 1];
}
// The inverse of vk_device_get: the distance from the table start plus one. The pointer must point
// into vk_devices, so a copy of the record would give a meaningless handle.
I64 vk_handle_of(VulkanDevice *d) { return (I64)(d - vk_devices) + 1; }
// Resolves a handle only when the record belongs to this device. Passing another device's buffer
// therefore looks the same to the caller as passing a stale handle: both give null.
VulkanBuffer *vk_buffer_of(VulkanDevice *d, I64 h) {
    VulkanBuffer *b = vk_buffer_get(h);
    return b && b->owner == vk_handle_of(d) ? b : nullptr;
}
VulkanTexture *vk_texture_of(VulkanDevice *d, I64 h) {
    VulkanTexture *t = vk_texture_get(h);
    return t && t->owner == vk_handle_of(d) ? t : nullptr;
}
VulkanPipeline *vk_pipeline_of(VulkanDevice *d, I64 h) {
    VulkanPipeline *p = vk_pipeline_get(h);
    return p && p->owner == vk_handle_of(d) ? p : nullptr;
}

// Shared opening of the creation calls. It zeroes *out before the device lookup, so a failed
// creation leaves handle 0 there. The status is -1 for a null out or a bad device and -6 for a
// lost one; it is still -1 when a device is returned, so the caller has to set it on success.
VulkanDevice *vk_creation_device(I64 dev, I64 out, I64 *status) {
    *status = -1;
    if (!out) return nullptr;
    *(I64 *)out = 0;
    VulkanDevice *d = vk_device_get(dev);
    if (d && d->lost) *status = -6, d = nullptr;
    return d;
}

// Reads the first int of each record as its in-use flag, so a record type searched here must keep
// that flag as its first member. The result is a zero-based index, one less than the handle, or -1
// when the table is full.
int vk_free_slot(const void *records, size_t size, int count) {
    for (int i = 0; i < count; i++)
        if (!*(const int *)((const char *)records + i * size)) return i;
    return -1;
}

// ---- Texts -----------------------------------------------------------------

static void text_append(char *buf, int *len, int limit, const char *text) {
    while (*text && *len < limit) buf[(*len)++] = *text++;
}
// Collects the digits backwards and then writes them out in reverse: -305 is gathered as 5, 0, 3
// and comes out as "-305". Output past the limit is dropped.
static void text_append_int(char *buf, int *len, int limit, I64 n) {
    char digits[24];
    int k = 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest I64, whose
    // negation does not fit in a signed value.
    uint64_t u = n < 0 ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;
    // The body runs before the test, so zero still produces one digit.
    do digits[k++] = (char)('0' + u % 10), u /= 10;
    while (u);
    if (n < 0 && *len < limit) buf[(*len)++] = '-';
    while (k > 0 && *len < limit) buf[(*len)++] = digits[--k];
}
// Setting a text just resets the length and appends. The buffers carry a length and no terminator
// is written, so readers must use error_len.
void vk_error_set(VulkanDevice *d, const char *text) { d->error_len = 0, vk_error_append(d, text); }
void vk_error_append(VulkanDevice *d, const char *text) { text_append(d->error, &d->error_len, VK_DEVICE_TEXT, text); }
void vk_error_append_int(VulkanDevice *d, I64 n) { text_append_int(d->error, &d->error_len, VK_DEVICE_TEXT, n); }
void vk_open_error_set(const char *text) { vkg.open_error_len = 0, vk_open_error_append(text); }
void vk_open_error_append(const char *text) { text_append(vkg.open_error, &vkg.open_error_len, 511, text); }
void vk_open_error_append_int(I64 n) { text_append_int(vkg.open_error, &vkg.open_error_len, 511, n); }
// Takes text that may lack a terminator: it stops at n bytes, at a zero byte or at the limit,
// whichever comes first.
void vk_open_error_append_bytes(const char *text, I64 n) {
    for (I64 i = 0; i < n && text[i] && vkg.open_error_len < 511; i++) vkg.open_error[vkg.open_error_len++] = text[i];
}

// Copies at most cap bytes to the address in dst and returns how many were written, without adding
// a terminator. With len 10 and cap 4 it writes 4 bytes and returns 4; a null dst or a cap of zero
// or less gives 0.
I64 vk_copy_text(const char *text, I64 len, I64 dst, I64 cap) {
    I64 n = len < cap ? len : cap;
    if (n <= 0 || !dst) return 0;
    memcpy((void *)dst, text, (size_t)n);
    return n;
}

// ---- Formats ---------------------------------------------------------------

static const uint32_t FORMATS[31] = {
    VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_UINT, VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_R32G32_UINT, VK_FORMAT_R8_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC1_RGB_UNORM_BLOCK, VK_FORMAT_BC1_RGB_SRGB_BLOCK, VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC2_SRGB_BLOCK, VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK,
    VK_FORMAT_BC4_SNORM_BLOCK, VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK, VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_SRGB_BLOCK, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB,
};
// The code is a direct index into FORMATS, so the order of that table is part of the interface. A
// code outside 0 to 30 falls back to RGBA8 and reports no error.
uint32_t vk_format(I64 code) { return code >= 0 && code <= 30 ? FORMATS[code] : VK_FORMAT_R8G8B8A8_UNORM; }
int vk_format_block_bytes(I64 c) { return gpu_format_block_bytes(c); }
int vk_format_texel_bytes(I64 c) { return gpu_format_texel_bytes(c); }
int vk_format_is_integer(I64 c) { return gpu_format_is_integer(c); }
int vk_format_is_depth(I64 c) { return gpu_format_is_depth(c); }
uint32_t vk_vertex_format(I64 c) {
    static const uint32_t T[12] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                   VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT,
                                   VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT, VK_FORMAT_R32_UINT,
                                   VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT};
    // Codes start at 1, so code 3 reads T[2], three floats. Code 12 takes the fallback, which
    // equals the last table entry, and so does a code out of range.
    return c >= 1 && c <= 11 ? T[c - 1] : VK_FORMAT_R32G32B32A32_UINT;
}

// ---- Loader and instance ---------------------------------------------------

static int names_contain(const void *records, uint32_t count, size_t size, const char *name) {
    // Steps through records of any type by their size, which works because the name is the first
    // member of both the extension and the layer properties.
    for (uint32_t i = 0; i < count; i++)
        if (strcmp((const char *)records + i * size, name) == 0) return 1;
    return 0;
}

// The first required command that bind could not find since bind_commands last cleared it. An
// empty string means that nothing is missing.
static char missing_name[251];

// Looks a command up through vkg.instance, which must therefore be set already. Only the first
// missing required name is kept, for the error text; a missing optional command just yields null,
// which its users have to test for.
static void *bind(const char *name, int required) {
    void *p = (void *)vkg.get_proc(vkg.instance, name);
    if (!p && required && !missing_name[0]) {
        strncpy(missing_name, name, 250);
        // strncpy writes no terminator when the name fills the whole count.
        missing_name[250] = 0;
    }
    return p;
}

// Fills the vk table by expanding the command lists with bind as the initializer of each entry.
// Returns 0 when a required core command is missing.
static int bind_commands() {
    missing_name[0] = 0;
#define VK_BIND_REQ(name, ret, args) vk.name = (ret(VKAPI *) args)bind(#name, 1);
#define VK_BIND_OPT(name, ret, args) vk.name = (ret(VKAPI *) args)bind(#name, 0);
    VK_REQUIRED_COMMANDS(VK_BIND_REQ)
    VK_OPTIONAL_COMMANDS(VK_BIND_OPT)
    int ok = missing_name[0] == 0;
    // Window commands are bound as required ones, but a gap among them alone is no failure: window
    // support is switched off and the name cleared, so a machine without them can still compute
    // and render off screen.
    if (vkg.window_support) {
        VK_WINDOW_COMMANDS(VK_BIND_REQ)
        if (missing_name[0] && ok) vkg.window_support = 0, missing_name[0] = 0;
        else if (!ok) vkg.window_support = vkg.window_support && vk.vkQueuePresentKHR;
    }
#undef VK_BIND_REQ
#undef VK_BIND_OPT
    return ok;
}

typedef VkResult(VKAPI *EnumVersionFn)(uint32_t *);
typedef VkResult(VKAPI *EnumExtFn)(const char *, uint32_t *, VkExtensionProperties *);
typedef VkResult(VKAPI *EnumLayerFn)(uint32_t *, VkLayerProperties *);
typedef VkResult(VKAPI *CreateInstanceFn)(const VkInstanceCreateInfo *, const void *, VkInstance *);

// Creates the single instance, or returns 0 at once when it exists, so the debug flag counts only
// for the call that creates it. On failure it returns -1 with the reason in the open-error text
// and vkg.instance null, so a later call can try again. The loader stays loaded between attempts.
int vk_instance_acquire(int debug) {
    if (vkg.instance) return 0;
    if (!vkg.loader) {
        vkg.loader = gpu_sys_load(GPU_VULKAN_LOADER);
        if (!vkg.loader) {
            vk_open_error_set("no Vulkan on this machine (");
            vk_open_error_append(GPU_VULKAN_LOADER);
            vk_open_error_append(" is not installed)");
            return -1;
        }
    }
    vkg.get_proc = (PFN_vkVoidFunction(VKAPI *)(VkInstance, const char *))gpu_sys_symbol(vkg.loader, "vkGetInstanceProcAddr");
    if (!vkg.get_proc) {
        vk_open_error_set("the Vulkan loader has no vkGetInstanceProcAddr");
        return -1;
    }
    // These four are looked up with a null instance because they are the global commands, needed
    // before any instance exists.
    EnumVersionFn enum_version = (EnumVersionFn)vkg.get_proc(nullptr, "vkEnumerateInstanceVersion");
    EnumExtFn enum_ext = (EnumExtFn)vkg.get_proc(nullptr, "vkEnumerateInstanceExtensionProperties");
    EnumLayerFn enum_layers = (EnumLayerFn)vkg.get_proc(nullptr, "vkEnumerateInstanceLayerProperties");
    CreateInstanceFn create = (CreateInstanceFn)vkg.get_proc(nullptr, "vkCreateInstance");
    // A Vulkan 1.0 loader has no vkEnumerateInstanceVersion, so its absence means 1.0, which is
    // this starting value.
    uint32_t version = 0x400000;
    if (enum_version) {
        uint32_t v = 0;
        if (enum_version(&v) == VK_SUCCESS) version = v;
    }
    // The major version sits above bit 22 and the minor in the ten bits above bit 12: 0x403000 >>
    // 22 is 1, and (0x403000 >> 12) & 0x3FF is 3.
    if (version < 0x403000) {
        vk_open_error_set("the Vulkan loader is version ");
        vk_open_error_append_int(version >> 22);
        vk_open_error_append(".");
        vk_open_error_append_int((version >> 12) & 0x3FF);
        vk_open_error_append(": gpu needs 1.3");
        return -1;
    }
    if (!enum_ext || !create) {
        vk_open_error_set("the Vulkan loader lacks ");
        vk_open_error_append(create ? "vkEnumerateInstanceExtensionProperties" : "vkCreateInstance");
        return -1;
    }
    const char *exts[2] = {"VK_KHR_surface", "VK_KHR_win32_surface"};
    uint32_t ext_count = 0;
    vkg.window_support = 0;
    if (enum_ext(nullptr, &ext_count, nullptr) == VK_SUCCESS) {
        // One spare record keeps the allocation from being zero-sized when there are no
        // extensions. The second call accepts results of 0 and above, since VK_INCOMPLETE is
        // positive and still leaves usable entries.
        VkExtensionProperties *list = (VkExtensionProperties *)calloc(ext_count + 1, sizeof *list);
        if (list && enum_ext(nullptr, &ext_count, list) >= 0)
            vkg.window_support = names_contain(list, ext_count, sizeof *list, exts[0]) &&
                                 names_contain(list, ext_count, sizeof *list, exts[1]);
        free(list);
    }
    const char *layer = "VK_LAYER_KHRONOS_validation";
    int use_layer = 0;
    // A missing validation layer is not an error. Naming an absent layer would make
    // vkCreateInstance fail, so it is requested only when the list contains it.
    if (debug && enum_layers) {
        uint32_t n = 0;
        if (enum_layers(&n, nullptr) == VK_SUCCESS) {
            VkLayerProperties *list = (VkLayerProperties *)calloc(n + 1, sizeof *list);
            if (list && enum_layers(&n, list) >= 0) use_layer = names_contain(list, n, sizeof *list, layer);
            free(list);
        }
    }
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "zirk", 1, "zirk gpu", 1, 0x403000};
    VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app,
                                 (uint32_t)use_layer, use_layer ? &layer : nullptr,
                                 vkg.window_support ? 2u : 0u, vkg.window_support ? exts : nullptr};
    VkInstance inst = nullptr;
    VkResult r = create(&info, nullptr, &inst);
    if (r != VK_SUCCESS || !inst) {
        vk_open_error_set("Vulkan: the instance could not be made (VkResult ");
        vk_open_error_append_int(r);
        vk_open_error_append(")");
        return -1;
    }
    // The instance has to be stored before bind_commands, which looks commands up through it.
    vkg.instance = inst;
    if (!bind_commands()) {
        vk_open_error_set("the Vulkan loader lacks ");
        vk_open_error_append(missing_name);
        // vkDestroyInstance may itself be the command that was not found, hence the test. Clearing
        // the handle afterwards keeps the next acquire from taking the dead instance for a live
        // one.
        if (vk.vkDestroyInstance) vk.vkDestroyInstance(inst, nullptr);
        vkg.instance = nullptr;
        return -1;
    }
    return 0;
}

// Does nothing while a device is open, so a closing device must lower open_devices before calling
// this.
void vk_instance_release() {
    if (vkg.open_devices > 0 || !vkg.instance) return;
    vk.vkDestroyInstance(vkg.instance, nullptr);
    vkg.instance = nullptr;
}

// Returns the first family that offers both graphics and compute, and that can also present to the
// surface when one is given. One family has to do it all because submissions go through a single
// queue. At most 32 families are looked at; -1 means none fits.
int vk_queue_family(VkPhysicalDevice pd, VkSurfaceKHR surface) {
    VkQueueFamilyProperties fams[32];
    uint32_t n = 32;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, fams);
    for (uint32_t i = 0; i < n && i < 32; i++) {
        if ((fams[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) !=
            (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))
            continue;
        if (surface) {
            VkBool32 ok = 0;
            if (vk.vkGetPhysicalDeviceSurfaceSupportKHR(pd, i, surface, &ok) != VK_SUCCESS || !ok) continue;
        }
        return (int)i;
    }
    return -1;
}

// An enumeration or allocation failure counts as "not supported", so a caller can go straight on
// to reject the device.
int vk_device_has_extension(VkPhysicalDevice pd, const char *name) {
    uint32_t n = 0;
    if (vk.vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr) != VK_SUCCESS) return 0;
    VkExtensionProperties *list = (VkExtensionProperties *)calloc(n + 1, sizeof *list);
    int found = 0;
    if (list && vk.vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, list) >= 0)
        found = names_contain(list, n, sizeof *list, name);
    free(list);
    return found;
}

// Scores each usable device and keeps the best in out, returning 1 if there was one. Each device's
// name and reason for rejection are appended to the open-error text on the way, so when nothing
// fits the text already explains why. That text is also filled on success, where the return value
// is what counts.
int vk_choose_physical_device(VkSurfaceKHR surface, int allow_cpu, VkChoice *out) {
    uint32_t n = 0;
    out->score = -1, out->physical = nullptr, out->family = -1;
    if (vk.vkEnumeratePhysicalDevices(vkg.instance, &n, nullptr) != VK_SUCCESS || n == 0) {
        vk_open_error_set("Vulkan has no device here");
        return 0;
    }
    VkPhysicalDevice list[16];
    if (n > 16) n = 16;
    if (vk.vkEnumeratePhysicalDevices(vkg.instance, &n, list) < 0) n = 0;
    vk_open_error_set("no Vulkan device gpu can use:");
    for (uint32_t i = 0; i < n; i++) {
        VkPhysicalDeviceProperties props;
        memset(&props, 0, sizeof props);
        vk.vkGetPhysicalDeviceProperties(list[i], &props);
        props.deviceName[255] = 0;
        vk_open_error_append(" ");
        vk_open_error_append(props.deviceName);
        // Higher is better. An allowed CPU device scores 0, which still beats the starting score
        // of -1, so it wins only when nothing else is usable.
        int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 4
                    : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 3
                    : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU    ? 2
                    : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU            ? 0
                                                                                 : 1;
        const char *reason = nullptr;
        int family = -1;
        // The version is tested before the feature query because the 1.2 and 1.3 feature
        // structures chained below are only defined for devices of those versions.
        if (props.apiVersion < 0x403000) reason = " (Vulkan below 1.3)";
        else if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !allow_cpu)
            reason = " (a CPU device: OpenGL is tried first)";
        else {
            // Built from the tail up: f points to f12 and f12 to f13, so one query fills all
            // three. A feature left at zero counts as absent.
            VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, nullptr, {}};
            VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13, {}};
            VkPhysicalDeviceFeatures2 f = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12, {}};
            vk.vkGetPhysicalDeviceFeatures2(list[i], &f);
            family = vk_queue_family(list[i], surface);
            if (!f12.f[VK12_timelineSemaphore]) reason = " (no timeline semaphores)";
            else if (!f13.f[VK13_synchronization2]) reason = " (no synchronization2)";
            else if (!f13.f[VK13_dynamicRendering]) reason = " (no dynamic rendering)";
            else if (!vk_device_has_extension(list[i], "VK_KHR_push_descriptor")) reason = " (no VK_KHR_push_descriptor)";
            else if (surface && !vk_device_has_extension(list[i], "VK_KHR_swapchain")) reason = " (no VK_KHR_swapchain)";
            else if (family < 0) reason = " (no queue for graphics and compute that shows the window)";
        }
        // The comparison is strict, so of two devices with equal scores the one enumerated first
        // stays chosen.
        if (reason) vk_open_error_append(reason);
        else if (score > out->score) out->physical = list[i], out->family = family, out->score = score;
    }
    return out->score >= 0;
}

// ---- Memory ----------------------------------------------------------------

int vk_memory_type(VulkanDevice *d, uint32_t allowed, VkFlags required, VkFlags preferred) {
    // Bit i of allowed says whether type i may be used: with allowed 6, types 1 and 2 qualify and
    // type 0 does not. This first pass wants the required and preferred flags together; the second
    // drops the preferred ones, so a preference never makes the search fail.
    for (int i = 0; i < d->memory_type_count; i++)
        if ((allowed >> i & 1) && (d->memory_flags[i] & (required | preferred)) == (required | preferred)) return i;
    for (int i = 0; i < d->memory_type_count; i++)
        if ((allowed >> i & 1) && (d->memory_flags[i] & required) == required) return i;
    return -1;
}

// Creates a buffer with its own memory allocation and, for host buffers, a mapping that is left in
// place. Returns 0, or -5 with all three outputs zeroed and nothing left allocated. The caller
// owns both handles and must destroy the buffer and free the memory.
int vk_buffer_create(VulkanDevice *d, I64 size, VkFlags usage, int host, VkBuffer *buf, VkDeviceMemory *mem,
                     uint8_t **mapped) {
    *buf = 0, *mem = 0, *mapped = nullptr;
    // On a ray tracing device every buffer gets an address, because acceleration structure builds
    // name their inputs by address. The memory then needs the matching allocation flag, which is
    // why fi is chained below under the same condition.
    if (d->ray_tracing)
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, (VkDeviceSize)size, usage,
                             VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    if (vk.vkCreateBuffer(d->device, &bi, nullptr, buf) != VK_SUCCESS) return *buf = 0, -5;
    VkMemoryRequirements req;
    vk.vkGetBufferMemoryRequirements(d->device, *buf, &req);
    // Host memory must be coherent, so writes through the mapping need no flush. Cached memory is
    // a mere preference, as it makes reading back faster.
    int type = host ? vk_memory_type(d, req.memoryTypeBits,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                     VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                    : vk_memory_type(d, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    // A mapped buffer must be host-visible; only device-local ones may fall back.
    if (type < 0 && !host) type = vk_memory_type(d, req.memoryTypeBits, 0, 0);
    VkMemoryAllocateFlagsInfo fi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO, nullptr,
                                    VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT, 0};
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, d->ray_tracing ? &fi : nullptr, req.size,
                               (uint32_t)type};
    // The type test comes first, so a type of -1 never reaches the driver.
    if (type < 0 || vk.vkAllocateMemory(d->device, &ai, nullptr, mem) != VK_SUCCESS) {
        vk.vkDestroyBuffer(d->device, *buf, nullptr);
        *buf = 0, *mem = 0;
        return -5;
    }
    void *p = nullptr;
    if (vk.vkBindBufferMemory(d->device, *buf, *mem, 0) != VK_SUCCESS ||
        (host && vk.vkMapMemory(d->device, *mem, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS)) {
        vk.vkDestroyBuffer(d->device, *buf, nullptr);
        vk.vkFreeMemory(d->device, *mem, nullptr);
        *buf = 0, *mem = 0;
        return -5;
    }
    *mapped = (uint8_t *)p;
    return 0;
}

// Hands out n bytes of mapped staging memory at a multiple of a, valid until the current frame
// slot is recycled. A null ptr means failure. It may submit the command buffer when the chunks are
// full, so callers must fetch the command buffer with vk_cmd after this call and not keep one from
// before.
VkUpload vk_upload_alloc(VulkanDevice *d, I64 n, I64 a) {
    VkUpload none = {0, 0, nullptr};
    // A request beyond 1 TiB could not be met and would overflow the chunk sizes.
    if (n <= 0 || a <= 0 || n > (I64)1 << 40) return none;
    for (int attempt = 0; attempt < 2; attempt++) {
        VulkanFrame *f = &d->frames[d->frame];
        for (int i = 0; i < f->chunk_count; i++) {
            StagingChunk *c = &f->chunks[i];
            // Rounds the used size up to the alignment: used 100 with a 16 gives 115 / 16 * 16 =
            // 112. Division rather than a mask lets the alignment be any positive number.
            I64 off = (c->used + a - 1) / a * a;
            if (off + n <= c->size) {
                c->used = off + n;
                VkUpload u = {c->buffer, off, c->mapped + off};
                return u;
            }
        }
        if (f->chunk_count == VK_MAX_CHUNKS) {
            // Submitting moves on to the next frame slot, whose chunks have just been rewound. The
            // second attempt then searches that one; if it cannot serve the request either, the
            // call gives up.
            if (d->lost || vk_submit(d, 0) != 0) return none;
            continue;
        }
        // Chunks start at 1 MiB and double until the request fits, so 3 MiB gets a chunk of 4 MiB.
        // They stay with the frame slot and are reused after each recycle.
        I64 size = 1 << 20;
        while (size < n) size *= 2;
        StagingChunk *c = &f->chunks[f->chunk_count];
        // chunk_count is raised only after the buffer exists, so a failure leaves the slot free
        // for another try. The first block sits at offset 0, which suits any alignment.
        if (vk_buffer_create(d, size, 0x23, 1, &c->buffer, &c->memory, &c->mapped) != 0) return none;
        c->size = size, c->used = n;
        f->chunk_count++;
        VkUpload u = {c->buffer, 0, c->mapped};
        return u;
    }
    return none;
}

// ---- Recording and submission ---------------------------------------------

VkCommandBuffer vk_cmd(VulkanDevice *d) {
    VulkanFrame *f = &d->frames[d->frame];
    if (!d->recording) {
        VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
        vk.vkBeginCommandBuffer(f->cmd, &bi);
        d->recording = 1;
    }
    return f->cmd;
}

// Barriers, clears, copies and query resets are not allowed inside a dynamic rendering pass, so
// the helpers that record them call this first. It does nothing when no pass is open.
void vk_end_rendering(VulkanDevice *d) {
    if (!d->rendering) return;
    vk.vkCmdEndRendering(vk_cmd(d));
    d->rendering = 0;
}

// Destroys at once, so the GPU must be finished with the objects. The meaning of a, b and c
// depends on the kind: for an image they are the image, its memory and its view. Objects go before
// the memory they are bound to.
void vk_release_object(VulkanDevice *d, DeferredRelease *r) {
    switch (r->kind) {
    case REL_BUFFER:
        vk.vkDestroyBuffer(d->device, r->a, nullptr), vk.vkFreeMemory(d->device, r->b, nullptr);
        break;
    case REL_IMAGE:
        vk.vkDestroyImageView(d->device, r->c, nullptr), vk.vkDestroyImage(d->device, r->a, nullptr);
        vk.vkFreeMemory(d->device, r->b, nullptr);
        break;
    case REL_PIPELINE:
        vk.vkDestroyPipeline(d->device, r->a, nullptr), vk.vkDestroyPipelineLayout(d->device, r->b, nullptr);
        vk.vkDestroyDescriptorSetLayout(d->device, r->c, nullptr);
        break;
    case REL_VIEW: vk.vkDestroyImageView(d->device, r->a, nullptr); break;
    case REL_POOL: vk.vkDestroyDescriptorPool(d->device, r->a, nullptr); break;
    default: break;
    }
    r->kind = 0;
}

// Makes the slot that has just become current usable again. The wait has to come first: until that
// submission is done, the GPU may still read the staging chunks and use the queued objects. A
// submitted value of 0 means the slot has not been used yet.
static void recycle(VulkanDevice *d) {
    VulkanFrame *f = &d->frames[d->frame];
    if (f->submitted > 0) vk_wait_value(d, f->submitted);
    for (int i = 0; i < f->chunk_count; i++) f->chunks[i].used = 0;
    for (int i = 0; i < f->deferred_count; i++) vk_release_object(d, &f->deferred[i]);
    f->deferred_count = 0;
}

// Closes and submits the current command buffer, then makes the next frame slot current. signal is
// an optional extra semaphore; pass 0 for none. Returns 0, or -6 after marking the device lost, in
// which case neither the value nor the frame advances.
int vk_submit(VulkanDevice *d, VkSemaphore signal) {
    VulkanFrame *f = &d->frames[d->frame];
    VkCommandBuffer cb = vk_cmd(d);
    vk_end_rendering(d);
    // Done after the pass is closed and before the buffer ends, so that writes of this submission
    // are visible to later ones and to the host.
    if (d->pending_writes) vk_memory_barrier(d);
    vk.vkEndCommandBuffer(cb);
    VkSemaphoreSubmitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, f->image_available, 0,
                                  VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0};
    VkSemaphoreSubmitInfo sig[2] = {
        {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, d->timeline, (uint64_t)d->next_value,
         VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0},
        {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, signal, 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0}};
    VkCommandBufferSubmitInfo cbi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cb, 0};
    // The wait on image_available counts only when a window image was acquired for this frame;
    // otherwise nothing would signal it. Likewise the second signal entry is included only when
    // the caller passed a semaphore.
    VkSubmitInfo2 si = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2, nullptr, 0, d->window_image ? 1u : 0u, &wait, 1, &cbi,
                        signal ? 2u : 1u, sig};
    VkResult r = vk.vkQueueSubmit2(d->queue, 1, &si, 0);
    d->recording = 0, d->window_image = 0;
    // The next command buffer starts with nothing bound.
    vk_after_submit(d);
    if (r != VK_SUCCESS) {
        d->lost = 1;
        vk_error_set(d, "the GPU device was lost (a submission failed: VkResult ");
        vk_error_append_int(d, r);
        vk_error_append(d, ")");
        return -6;
    }
    f->submitted = d->last_submitted = d->next_value;
    // Both counters move before recycle runs. With eight slots, after value 12 is submitted the
    // next slot last carried value 5, so recycle waits for 5 and up to seven submissions stay in
    // flight.
    d->next_value++;
    d->frame = (d->frame + 1) % VK_FRAMES;
    recycle(d);
    return 0;
}

// Blocks until the timeline reaches v. It returns nothing, so callers that care must look at
// d->lost afterwards.
void vk_wait_value(VulkanDevice *d, I64 v) {
    if (v <= d->completed || d->lost) return;
    // The value belongs to work still being recorded, and waiting without submitting it would
    // never end. With nothing recorded there is nothing to wait for.
    if (v >= d->next_value) {
        if (!d->recording) return;
        if (vk_submit(d, 0) != 0) return;
    }
    // A value beyond the last submission has no work that would signal it, so waiting would just
    // run into the timeout.
    if (v > d->last_submitted) return;
    VkSemaphoreWaitInfo wi = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO, nullptr, 0, 1, &d->timeline, (const uint64_t *)&v};
    for (int slice = 0;; slice++) {
        VkResult r = vk.vkWaitSemaphores(d->device, &wi, 1000000000ull);
        if (r == VK_SUCCESS) break;
        // Only a timeout is retried; any other result marks the device lost at once.
        if (r == VK_TIMEOUT && slice + 1 < WAIT_SLICES) continue;
        d->lost = 1;
        vk_error_set(d, r == VK_TIMEOUT ? "the GPU device was lost (its work did not finish within 60 seconds)"
                                        : "the GPU device was lost (waiting for its work)");
        return;
    }
    if (v > d->completed) d->completed = v;
}

// Reads the counter without blocking. completed only ever rises, so a failed query leaves the last
// known value standing.
void vk_poll_completed(VulkanDevice *d) {
    uint64_t c = 0;
    if (vk.vkGetSemaphoreCounterValue(d->device, d->timeline, &c) == VK_SUCCESS && (I64)c > d->completed)
        d->completed = (I64)c;
}

// Answers from the cached value when it can and asks the driver only for values that are submitted
// but not known to be finished.
int vk_value_done(VulkanDevice *d, I64 v) {
    if (v <= d->completed) return 1;
    if (v >= d->next_value) return 0;
    vk_poll_completed(d);
    return v <= d->completed;
}

// A last_use of 0 means never used. A value below next_value was submitted, so the timeline
// decides; a higher one refers to the command buffer being recorded, so the object is busy as long
// as recording is open.
int vk_in_use(VulkanDevice *d, I64 last_use) {
    if (last_use == 0) return 0;
    if (last_use < d->next_value) return !vk_value_done(d, last_use);
    return d->recording;
}

// Queues the objects on the current frame, to be destroyed when its slot is recycled. By then the
// wait covers this frame's submission, and earlier ones that used the objects carry smaller
// values, so they are finished too.
void vk_defer_release(VulkanDevice *d, int kind, uint64_t a, uint64_t b, uint64_t c) {
    VulkanFrame *f = &d->frames[d->frame];
    if (f->deferred_count < VK_MAX_DEFERRED) {
        DeferredRelease r = {kind, a, b, c};
        f->deferred[f->deferred_count++] = r;
        return;
    }
    // With the queue full, the objects are destroyed here after everything submitted so far has
    // finished. The open command buffer goes first because it may refer to them. On a lost device
    // the timeline can no longer be relied on, so the device is idled instead.
    if (d->recording) vk_submit(d, 0);
    if (d->lost) vk.vkDeviceWaitIdle(d->device);
    else vk_wait_value(d, d->last_submitted);
    DeferredRelease r = {kind, a, b, c};
    vk_release_object(d, &r);
}

// ---- Barriers and layouts --------------------------------------------------

void vk_memory_barrier(VulkanDevice *d) {
    VkMemoryBarrier2 mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, nullptr, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                           VK_ACCESS_2_MEMORY_WRITE_BIT,
                           VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
                           VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT};
    VkDependencyInfo di = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO, nullptr, 0, 1, &mb, 0, nullptr, 0, nullptr};
    vk.vkCmdPipelineBarrier2(vk_cmd(d), &di);
    d->epoch++;
    d->pending_writes = 0;
}

// Moves one mip level of one layer between layouts. It neither updates the layouts table nor
// closes a rendering pass; vk_image_layout does both, and a direct caller has to take care of
// them.
void vk_image_barrier(VulkanDevice *d, VkImage image, uint32_t old_layout, uint32_t new_layout, VkFlags aspect,
                      uint32_t mip, uint32_t layer) {
    VkImageMemoryBarrier2 ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2, nullptr,
                                VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                                VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
                                VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT,
                                old_layout, new_layout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                {aspect, mip, 1, layer, 1}};
    VkDependencyInfo di = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO, nullptr, 0, 0, nullptr, 0, nullptr, 1, &ib};
    vk.vkCmdPipelineBarrier2(vk_cmd(d), &di);
}

// Brings one subresource into the given layout and records it in the table. Pass discard when the
// old contents are about to be overwritten entirely. A subresource used for the first time without
// discard is filled with zeros, so undefined memory is not read.
void vk_image_layout(VulkanDevice *d, VulkanTexture *t, I64 mip, I64 layer, uint32_t layout, int discard) {
    if (t->kind == 2) layer = 0;
    // One entry per mip and layer, mip by mip: with 6 layers, mip 2 and layer 3 are entry 2 * 6 +
    // 3 = 15. For kind 2 all layers share the entry of layer 0.
    uint32_t *entry = &t->layouts[mip * t->layers + layer];
    if (*entry == layout && !discard) return;
    vk_end_rendering(d);
    uint32_t m = (uint32_t)mip, l = (uint32_t)layer;
    if (*entry == VK_IMAGE_LAYOUT_UNDEFINED && !discard) {
        vk_image_barrier(d, t->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, t->aspect, m, l);
        VkImageSubresourceRange range = {t->aspect, m, 1, l, 1};
        int block = vk_format_block_bytes(t->format);
        // Block-compressed images cannot be cleared by a clear command, so zeroed blocks are
        // copied in.
        if (block) {
            I64 w = t->width >> mip, h = t->height >> mip;
            if (w < 1) w = 1;
            if (h < 1) h = 1;
            // Partial blocks count as whole ones: a 10 by 6 texture at mip 1 is 5 by 3, which
            // makes 2 * 1 blocks, or 16 bytes at 8 bytes a block.
            I64 size = block * ((w + 3) / 4) * ((h + 3) / 4);
            VkUpload u = vk_upload_alloc(d, size, 16);
            if (u.ptr) {
                memset(u.ptr, 0, (size_t)size);
                VkBufferImageCopy region = {(VkDeviceSize)u.offset, 0, 0, {t->aspect, m, l, 1}, {0, 0, 0},
                                            {(uint32_t)w, (uint32_t)h, 1}};
                // vk_cmd is called again here because vk_upload_alloc may have submitted the
                // buffer that holds the barrier above.
                vk.vkCmdCopyBufferToImage(vk_cmd(d), u.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            }
        } else if (t->aspect == VK_IMAGE_ASPECT_DEPTH_BIT) {
            VkClearDepthStencilValue z = {0.0f, 0};
            vk.vkCmdClearDepthStencilImage(vk_cmd(d), t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &z, 1, &range);
        } else {
            VkClearColorValue z;
            memset(&z, 0, sizeof z);
            vk.vkCmdClearColorImage(vk_cmd(d), t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &z, 1, &range);
        }
        d->pending_writes = 1;
        *entry = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    }
    // Naming UNDEFINED as the old layout lets the driver drop the contents, which is what discard
    // allows.
    uint32_t old = discard ? (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED : *entry;
    // A discarding move to the same layout still needs its barrier: what the
    // last command wrote must be done before the next one overwrites it.
    if (old != layout || discard) vk_image_barrier(d, t->image, old, layout, t->aspect, m, l);
    *entry = layout;
}

// ---- Frame GPU timer -------------------------------------------------------

void vk_frame_timer_start(VulkanDevice *d) {
    if (!d->frame_pool || d->ft_active) return;
    uint32_t slot = (uint32_t)(d->frame_counter % 4) * 4;
    VkCommandBuffer cb = vk_cmd(d);
    vk_end_rendering(d);
    vk.vkCmdResetQueryPool(cb, d->frame_pool, slot, 4);
    vk.vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, d->frame_pool, slot);
    // The reset above threw away whatever this group still held from four frames ago, so it must
    // not be read any more.
    d->ft_pending[d->frame_counter % 4] = 0;
    d->ft_active = 1, d->ft_pause_written = 0;
}

void vk_frame_timer_pause(VulkanDevice *d) {
    // ft_pause_written is set by the resume, so one pause and resume pair is measured per frame; a
    // later pause is ignored and its time counts as work.
    if (!d->frame_pool || !d->ft_active || d->ft_pause_written) return;
    uint32_t slot = (uint32_t)(d->frame_counter % 4) * 4;
    vk_end_rendering(d);
    vk.vkCmdWriteTimestamp2(vk_cmd(d), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, d->frame_pool, slot + 1);
}

void vk_frame_timer_resume(VulkanDevice *d) {
    if (!d->frame_pool || !d->ft_active || d->ft_pause_written) return;
    uint32_t slot = (uint32_t)(d->frame_counter % 4) * 4;
    vk.vkCmdWriteTimestamp2(vk_cmd(d), VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, d->frame_pool, slot + 2);
    d->ft_pause_written = 1;
}

void vk_frame_timer_stop(VulkanDevice *d) {
    if (!d->frame_pool) return;
    if (d->ft_active) {
        uint32_t slot = (uint32_t)(d->frame_counter % 4) * 4;
        vk_end_rendering(d);
        VkCommandBuffer cb = vk_cmd(d);
        // Without a resume the middle two queries are written back to back. All four must be
        // written, since the read below fails while one of them is unavailable.
        if (!d->ft_pause_written) {
            vk.vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, d->frame_pool, slot + 1);
            vk.vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, d->frame_pool, slot + 2);
        }
        vk.vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, d->frame_pool, slot + 3);
        d->ft_active = 0;
        d->ft_pending[d->frame_counter % 4] = 1;
    }
    // Looks at the last three frames, newest first, and takes the first whose results are ready.
    // There is no wait flag, so an unfinished frame is passed over and the CPU does not stall; if
    // none is ready, gpu_ms keeps its old value.
    for (int i = 1; i <= 3; i++) {
        I64 fr = d->frame_counter - i;
        if (fr < 0 || !d->ft_pending[fr % 4]) continue;
        uint64_t q[4];
        if (vk.vkGetQueryPoolResults(d->device, d->frame_pool, (uint32_t)(fr % 4) * 4, 4, sizeof q, q, 8,
                                     VK_QUERY_RESULT_64_BIT) != VK_SUCCESS)
            continue;
        uint64_t m = d->ts_mask;
        // Adds the spans before and after the pause. Ticks of 100, 400, 900 and 1000 give 300 +
        // 100 = 400, and with a ts_period of 10 that is 0.004 ms.
        double ticks = (double)((q[1] & m) - (q[0] & m) + (q[3] & m) - (q[2] & m));
        d->gpu_ms = ticks * d->ts_period / 1000000.0;
        // Drops this frame and the older ones, so a later call cannot replace the reading with an
        // earlier frame's.
        for (int k = i; k <= 3; k++)
            if (d->frame_counter - k >= 0) d->ft_pending[(d->frame_counter - k) % 4] = 0;
        break;
    }
}

// ---- Samplers ----------------------------------------------------------------

void vk_samplers_create(VulkanDevice *d) {
    // The index encodes the sampler: bit 1 selects linear filtering and bit 0 repeat addressing,
    // so sampler 2 is linear with clamped edges. Code that picks a sampler by index depends on
    // this order.
    for (int i = 0; i < 4; i++) {
        uint32_t filter = i / 2 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        uint32_t mode = i % 2 ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        // The level of detail is capped at 0.25, which nearest mip selection rounds to level 0, so
        // these samplers read just the first mip of the view.
        VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO, nullptr, 0, filter, filter,
                                  VK_SAMPLER_MIPMAP_MODE_NEAREST, mode, mode, mode, 0.0f, 0, 1.0f, 0, 0, 0.0f,
                                  0.25f, 0, 0};
        // A failure is not reported; the entry is left at 0 instead.
        if (vk.vkCreateSampler(d->device, &si, nullptr, &d->samplers[i]) != VK_SUCCESS) d->samplers[i] = 0;
    }
}
