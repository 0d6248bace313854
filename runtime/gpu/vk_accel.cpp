// Acceleration structures: bottom-level ones of triangles from GPU buffers,
// top-level ones of instances, built on the device with a scratch buffer made
// once at creation, bound to pipeline slots, and freed synchronously. They
// need the device's ray tracing (features 16 and 17).
#include <cstring>

#include "vk_internal.h"

// Keeps acceleration structures in one fixed table shared by the devices, with handles that
// resolve only for the device that made them. Creation sizes a structure from its largest
// primitive count and allocates its storage and scratch, so later builds only record commands. A
// top-level build turns instance handles into the device addresses of the structures they name.
// Builds, bindings and instance references stamp last_use with the device's next value, and
// freeing waits for that value before destroying anything.
struct VulkanAccel {
    int in_use;
    I64 owner;
    VkAccelerationStructureKHR accel;
    VkBuffer buffer, scratch;
    VkDeviceMemory memory, scratch_memory;
    // The scratch address is already rounded up for alignment; the other is what instance records
    // refer to.
    VkDeviceAddress scratch_address, address;
    int top, allow_update, non_opaque;
    // The buffers are kept as handles and looked up again at each build, so one that no longer
    // resolves stops the build instead of leaving a stale pointer.
    I64 vbuf, voff, vcount, vstride, ibuf, ioff, triangles;
    I64 max_instances;
    // Zero means no recorded use yet, so freeing has nothing to wait for.
    I64 last_use;
};
static VulkanAccel accels[VK_MAX_ACCELS];

// Handles are the table index plus one, so 0 never names a structure. The range test must come
// before the table is indexed.
static VulkanAccel *accel_of(VulkanDevice *d, I64 h) {
    if (!d || h < 1 || h > VK_MAX_ACCELS || !accels[h - 1].in_use || accels[h - 1].owner != vk_handle_of(d))
        return nullptr;
    return &accels[h - 1];
}

static VkDeviceAddress buffer_address(VulkanDevice *d, VkBuffer b) {
    VkBufferDeviceAddressInfo bi = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO, nullptr, b};
    return vk.vkGetBufferDeviceAddress(d->device, &bi);
}

// Sizing and building both take their flags from here, because a structure must be built with the
// flags it was sized for, and a refit must repeat those of the earlier build.
static VkFlags build_flags(VulkanAccel *a) {
    return VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR |
           (a->allow_update ? (VkFlags)VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR : 0u);
}

// The one geometry of a structure; addresses 0 when only sizes are asked for.
static VkAccelerationStructureGeometryKHR geometry(VulkanAccel *a, VkDeviceAddress vertices, VkDeviceAddress indices,
                                                   VkDeviceAddress instances) {
    VkAccelerationStructureGeometryKHR g;
    // Zeroing also means no vertex transform and, for a top-level structure, instance records
    // packed in one array instead of an array of pointers.
    memset(&g, 0, sizeof g);
    g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    if (a->top) {
        g.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
        g.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
        g.geometry.instances.data = instances;
        g.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    } else {
        g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        VkAccelerationStructureGeometryTrianglesDataKHR &t = g.geometry.triangles;
        t.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        t.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT, t.vertexData = vertices, t.vertexStride = (VkDeviceSize)a->vstride;
        // This is the highest vertex index, not a count: 4 vertices give 3. Without the test, 0
        // vertices would wrap to 0xFFFFFFFF.
        t.maxVertex = a->vcount > 0 ? (uint32_t)(a->vcount - 1) : 0;
        // Without an index buffer, every three consecutive vertices form a triangle.
        t.indexType = a->ibuf ? (uint32_t)VK_INDEX_TYPE_UINT32 : (uint32_t)VK_INDEX_TYPE_NONE_KHR;
        t.indexData = indices;
        // Triangles without the opaque flag reach a ray query as candidates that the shader must
        // confirm.
        g.flags = a->non_opaque ? 0u : (VkFlags)VK_GEOMETRY_OPAQUE_BIT_KHR;
    }
    return g;
}

// Skips whatever was not created, so it also cleans up a half-made structure. The structure goes
// before the buffer that backs it, and the final clear returns the slot to the table.
static void accel_destroy(VulkanDevice *d, VulkanAccel *a) {
    if (a->accel) vk.vkDestroyAccelerationStructureKHR(d->device, a->accel, nullptr);
    if (a->buffer) vk.vkDestroyBuffer(d->device, a->buffer, nullptr), vk.vkFreeMemory(d->device, a->memory, nullptr);
    if (a->scratch)
        vk.vkDestroyBuffer(d->device, a->scratch, nullptr), vk.vkFreeMemory(d->device, a->scratch_memory, nullptr);
    memset(a, 0, sizeof *a);
}

// Returns 0 on success, -1 without an output pointer or device, -2 without ray tracing and -5 for
// other failures. The output is zeroed first, so a failed call leaves no usable handle there.
static I64 accel_new(I64 dev, int top, I64 vbuf, I64 voff, I64 vcount, I64 vstride, I64 ibuf, I64 ioff, I64 triangles,
                     I64 max_instances, I64 flags, I64 out) {
    if (!out) return -1;
    *(I64 *)out = 0;
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return -1;
    if (!d->ray_tracing) {
        vk_error_set(d, "ray tracing (Vulkan: this device has no VK_KHR_ray_query with VK_KHR_acceleration_structure)");
        return -2;
    }
    int slot = vk_free_slot(accels, sizeof accels[0], VK_MAX_ACCELS);
    if (slot < 0) {
        vk_error_set(d, "more than 256 acceleration structures");
        return -5;
    }
    // Counts the driver takes as 32-bit numbers; strides that fit one too.
    if (triangles < 0 || triangles > 0xFFFFFFFFll || max_instances < 0 || max_instances > 0xFFFFFFFFll ||
        vcount < 0 || vcount > 0xFFFFFFFFll || vstride < 0 || vstride > 0xFFFFFFFFll) {
        vk_error_set(d, "the driver could not make the acceleration structure");
        return -5;
    }
    VulkanAccel *a = &accels[slot];
    memset(a, 0, sizeof *a);
    // Flags of 3 allow updates and make triangles non-opaque; a top-level structure ignores the
    // second bit.
    a->owner = dev, a->top = top, a->allow_update = (flags & 1) != 0, a->non_opaque = !top && (flags & 2);
    a->vbuf = vbuf, a->voff = voff, a->vcount = vcount, a->vstride = vstride, a->ibuf = ibuf, a->ioff = ioff;
    a->triangles = triangles, a->max_instances = max_instances;
    VkAccelerationStructureGeometryKHR g = geometry(a, 0, 0, 0);
    uint32_t type = top ? VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR : VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    VkAccelerationStructureBuildGeometryInfoKHR bi = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR,
                                                      nullptr, type, build_flags(a),
                                                      VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR, 0, 0, 1, &g,
                                                      nullptr, 0};
    // This is the upper bound the sizes are computed for: instances for a top-level structure,
    // triangles for a bottom-level one.
    uint32_t prims = (uint32_t)(top ? max_instances : triangles);
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR,
                                                      nullptr, 0, 0, 0};
    vk.vkGetAccelerationStructureBuildSizesKHR(d->device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &bi, &prims,
                                               &sizes);
    uint8_t *unused;
    if (vk_buffer_create(d, (I64)sizes.accelerationStructureSize, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR,
                         0, &a->buffer, &a->memory, &unused) != 0) {
        memset(a, 0, sizeof *a);
        vk_error_set(d, "the driver has no memory for the acceleration structure");
        return -5;
    }
    VkAccelerationStructureCreateInfoKHR ci = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR, nullptr, 0,
                                               a->buffer, 0, sizes.accelerationStructureSize, type, 0};
    if (vk.vkCreateAccelerationStructureKHR(d->device, &ci, nullptr, &a->accel) != VK_SUCCESS) {
        // Clearing the handle makes the cleanup free only the buffer and its memory.
        a->accel = 0;
        accel_destroy(d, a);
        vk_error_set(d, "the driver could not make the acceleration structure");
        return -5;
    }
    // Taking the larger size lets one scratch buffer serve both full builds and refits.
    VkDeviceSize scratch = sizes.buildScratchSize > sizes.updateScratchSize ? sizes.buildScratchSize : sizes.updateScratchSize;
    if (vk_buffer_create(d, (I64)scratch + 256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 0, &a->scratch, &a->scratch_memory,
                         &unused) != 0) {
        accel_destroy(d, a);
        vk_error_set(d, "the driver has no memory for the acceleration structure's scratch");
        return -5;
    }
    // Rounds up to a multiple of 256, so 1000 becomes 1024. That moves the start by at most 255
    // bytes, which the 256 extra bytes allocated above cover.
    a->scratch_address = (buffer_address(d, a->scratch) + 255) / 256 * 256;
    VkAccelerationStructureDeviceAddressInfoKHR ai = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR,
                                                      nullptr, a->accel};
    a->address = vk.vkGetAccelerationStructureDeviceAddressKHR(d->device, &ai);
    // Set only once everything exists, so the failure paths above never leave a handle that
    // resolves.
    a->in_use = 1;
    *(I64 *)out = slot + 1;
    return 0;
}

I64 vkx_blas_new(I64 dev, I64 vbuf, I64 voff, I64 vcount, I64 vstride, I64 ibuf, I64 ioff, I64 triangles, I64 flags,
                 I64 out) {
    return accel_new(dev, 0, vbuf, voff, vcount, vstride, ibuf, ioff, triangles, 0, flags, out);
}

I64 vkx_tlas_new(I64 dev, I64 max_instances, I64 flags, I64 out) {
    return accel_new(dev, 1, 0, 0, 0, 0, 0, 0, 0, max_instances, flags, out);
}

// Shared by both build calls. Rendering is ended first because Vulkan does not allow these builds
// inside a render pass, and the barrier is recorded before the build so that it applies to earlier
// work.
static void record_build(VulkanDevice *d, VulkanAccel *a, VkAccelerationStructureGeometryKHR *g, uint32_t prims,
                         int update) {
    vk_end_rendering(d);
    vk_memory_barrier(d);
    // An update request on a structure made without the update flag becomes a full build.
    int refit = update && a->allow_update;
    VkAccelerationStructureBuildGeometryInfoKHR bi = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR, nullptr,
        a->top ? (uint32_t)VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR : (uint32_t)VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
        build_flags(a), refit ? (uint32_t)VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR : (uint32_t)VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR,
        refit ? a->accel : 0, a->accel, 1, g, nullptr, a->scratch_address};
    VkAccelerationStructureBuildRangeInfoKHR range = {prims, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR *ranges = &range;
    vk.vkCmdBuildAccelerationStructuresKHR(vk_cmd(d), 1, &bi, &ranges);
    a->last_use = d->next_value;
    d->pending_writes = 1;
}

// Returns 0 whether or not a build was recorded, so the result does not tell the caller that a
// check stopped it.
I64 vkx_blas_build(I64 dev, I64 h, I64 update) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanAccel *a = accel_of(d, h);
    if (!a || d->lost || a->top) return 0;
    VulkanBuffer *vb = vk_buffer_of(d, a->vbuf), *ib = a->ibuf ? vk_buffer_of(d, a->ibuf) : nullptr;
    // The triangles must lie inside their buffers: a build never reads past them.
    if (!vb || (a->ibuf && !ib)) return 0;
    // The last vertex needs only its 12 position bytes, not a whole stride: 3 vertices of stride
    // 32 at offset 0 need 2 * 32 + 12 = 76 bytes.
    I64 vbytes = a->vcount > 0 ? a->voff + (a->vcount - 1) * a->vstride + 12 : 0;
    // Each triangle takes three 4-byte indices, so 2 triangles need 24 bytes after the index
    // offset. Without indices they need 6 vertices.
    if (a->voff < 0 || vbytes > vb->size || (ib && (a->ioff < 0 || a->ioff + a->triangles * 12 > ib->size)) ||
        (!ib && a->triangles * 3 > a->vcount))
        return 0;
    vk_stamp_buffer(d, vb);
    if (ib) vk_stamp_buffer(d, ib);
    VkAccelerationStructureGeometryKHR g =
        geometry(a, buffer_address(d, vb->buffer) + (VkDeviceAddress)a->voff,
                 ib ? buffer_address(d, ib->buffer) + (VkDeviceAddress)a->ioff : 0, 0);
    record_build(d, a, &g, (uint32_t)a->triangles, update != 0);
    return 0;
}

// Each 64-byte record holds a structure handle at 0, a 3 by 4 float transform at 8, a custom index
// at 56 and a mask at 60.
I64 vkx_tlas_build(I64 dev, I64 h, I64 records, I64 count, I64 update) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanAccel *a = accel_of(d, h);
    if (!a || d->lost || !a->top || count < 0 || (count > 0 && !records)) return 0;
    // Storage and scratch were sized for max_instances, so records beyond it are dropped.
    if (count > a->max_instances) count = a->max_instances;
    // An empty build still reserves one record, which gives the geometry a real address. Instance
    // data must be aligned to 16 bytes.
    VkUpload u = vk_upload_alloc(d, count > 0 ? count * 64 : 64, 16);
    if (!u.ptr) return 0;
    for (I64 i = 0; i < count; i++) {
        const uint8_t *r = (const uint8_t *)records + 64 * i;
        I64 handle;
        uint32_t custom, mask;
        memcpy(&handle, r, 8), memcpy(&custom, r + 56, 4), memcpy(&mask, r + 60, 4);
        VkAccelerationStructureInstanceKHR inst;
        memcpy(inst.transform, r + 8, 48);
        // The custom index keeps its low 24 bits and the mask fills the top 8: index 5 with mask
        // 0xFF gives 0xFF000005.
        inst.index_mask = (custom & 0xFFFFFF) | (mask & 0xFF) << 24;
        // The flags sit in the top 8 bits and turn off facing culling; the low 24 bits, the shader
        // table offset, stay 0.
        inst.offset_flags = (uint32_t)VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR << 24;
        VulkanAccel *b = accel_of(d, handle);
        // Reference 0 makes the instance inactive, so an unresolved handle is never hit while
        // later records keep their instance index.
        inst.reference = b ? b->address : 0;
        // Freeing the referenced structure then waits for this build too.
        if (b) b->last_use = d->next_value;
        memcpy(u.ptr + 64 * i, &inst, 64);
    }
    VkAccelerationStructureGeometryKHR g = geometry(a, 0, 0, buffer_address(d, u.buffer) + (VkDeviceAddress)u.offset);
    record_build(d, a, &g, (uint32_t)count, update != 0);
    return 0;
}

// An unknown handle or a slot out of range leaves the earlier binding in place.
I64 vkx_set_tlas(I64 dev, I64 slot, I64 h) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanAccel *a = accel_of(d, h);
    if (!a || slot < 0 || slot >= VK_SLOTS) return 0;
    d->accel_slots[slot] = a->accel;
    a->last_use = d->next_value;
    d->dirty_descriptors = 1;
    return 0;
}

static void accel_free(VulkanDevice *d, VulkanAccel *a) {
    if (!vk_value_done(d, a->last_use) && a->last_use) {
        // A value not yet submitted would never be reached, so the commands being recorded must go
        // out before the wait.
        if (a->last_use >= d->next_value && d->recording) vk_submit(d, 0);
        vk_wait_value(d, a->last_use);
        if (d->lost) vk.vkDeviceWaitIdle(d->device);
    }
    // Bindings must be cleared before the destroy, which wipes the handle they are compared with.
    for (int i = 0; i < VK_SLOTS; i++)
        if (d->accel_slots[i] == a->accel) d->accel_slots[i] = 0;
    accel_destroy(d, a);
}

I64 vkx_blas_free(I64 dev, I64 h) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanAccel *a = accel_of(d, h);
    if (a) accel_free(d, a);
    return 0;
}

// Handles of both kinds share one table, so one free path serves them.
I64 vkx_tlas_free(I64 dev, I64 h) { return vkx_blas_free(dev, h); }

// The device must still resolve here, otherwise nothing is freed. The owner test spares other
// devices' entries in the shared table.
void vk_accels_release(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    for (int i = 0; d && i < VK_MAX_ACCELS; i++)
        if (accels[i].in_use && accels[i].owner == dev) accel_free(d, &accels[i]);
}
