// Acceleration structures. This build turns ray tracing on for no device
// (the device reports features 16 and 17 as 0), so creation answers -2 with
// the ray-tracing text and the other exports find nothing to act on; the
// table records each structure's device so close can free what it owns.
#include "vk_internal.h"

struct VulkanAccel { int in_use; I64 owner; };
static VulkanAccel accels[VK_MAX_ACCELS];

static I64 refuse(I64 dev, I64 out) {
    if (!out) return -1;
    *(I64 *)out = 0;
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    vk_error_set(d, "ray tracing (Vulkan: this device has no VK_KHR_ray_query with VK_KHR_acceleration_structure)");
    return -2;
}

I64 vkx_blas_new(I64 dev, I64, I64, I64, I64, I64, I64, I64, I64, I64 out) { return refuse(dev, out); }
I64 vkx_tlas_new(I64 dev, I64, I64, I64 out) { return refuse(dev, out); }
I64 vkx_blas_build(I64, I64, I64) { return 0; }
I64 vkx_tlas_build(I64, I64, I64, I64, I64) { return 0; }
I64 vkx_set_tlas(I64, I64, I64) { return 0; }

static I64 accel_free(I64 dev, I64 h) {
    if (h >= 1 && h <= VK_MAX_ACCELS && accels[h - 1].in_use && accels[h - 1].owner == dev) accels[h - 1].in_use = 0;
    return 0;
}
I64 vkx_blas_free(I64 dev, I64 h) { return accel_free(dev, h); }
I64 vkx_tlas_free(I64 dev, I64 h) { return accel_free(dev, h); }

void vk_accels_release(I64 dev) {
    for (int i = 0; i < VK_MAX_ACCELS; i++)
        if (accels[i].in_use && accels[i].owner == dev) accels[i].in_use = 0;
}
