// Vulkan devices: open (features, extensions, capabilities), information,
// error texts, window size, vsync, the window's swapchain and close.
#include <cstdlib>
#include <cstring>

#include "gpu_sys.h"
#include "vk_internal.h"

static void destroy_surface(VkSurfaceKHR s) {
    if (s) vk.vkDestroySurfaceKHR(vkg.instance, s, nullptr);
}

// Everything a half-made device holds, released in reverse order of making.
static void device_teardown(VulkanDevice *d) {
    // The GPU must be idle by the time this runs, because nothing here waits. vkx_close calls
    // vkDeviceWaitIdle first, and the failure path of vk_device_open has submitted no work yet.
    VkDevice dev = d->device;
    for (int i = 0; i < VK_FRAMES; i++) {
        VulkanFrame *f = &d->frames[i];
        // Objects parked on a frame's deferred list are released now without looking at the
        // timeline, which the idle GPU allows. Zeroing the count keeps a second pass from
        // releasing them again.
        for (int k = 0; k < f->deferred_count; k++) vk_release_object(d, &f->deferred[k]);
        f->deferred_count = 0;
        for (int k = 0; k < f->chunk_count; k++) {
            vk.vkDestroyBuffer(dev, f->chunks[k].buffer, nullptr);
            vk.vkFreeMemory(dev, f->chunks[k].memory, nullptr);
        }
        f->chunk_count = 0;
        if (f->image_available) vk.vkDestroySemaphore(dev, f->image_available, nullptr);
    }
    // Views and per-image semaphores go before the swapchain that owns the images, and the
    // swapchain goes before the surface it was made on.
    vk_release_swapchain_views(d);
    if (d->swapchain) vk.vkDestroySwapchainKHR(dev, d->swapchain, nullptr);
    for (int i = 0; i < 4; i++)
        if (d->samplers[i]) vk.vkDestroySampler(dev, d->samplers[i], nullptr);
    vk_samplers_release(d);
    vk_uniforms_release(d);
    if (d->timer_pool) vk.vkDestroyQueryPool(dev, d->timer_pool, nullptr);
    if (d->frame_pool) vk.vkDestroyQueryPool(dev, d->frame_pool, nullptr);
    if (d->table_layout) vk.vkDestroyDescriptorSetLayout(dev, d->table_layout, nullptr);
    // Destroying the pool also frees the command buffers allocated from it, so the frames' cmd
    // handles need no release of their own.
    if (d->pool) vk.vkDestroyCommandPool(dev, d->pool, nullptr);
    if (d->timeline) vk.vkDestroySemaphore(dev, d->timeline, nullptr);
    vk.vkDestroyDevice(dev, nullptr);
    // The surface belongs to the instance and not to the device, so it can outlive
    // vkDestroyDevice, but it must be gone before the caller releases the instance.
    destroy_surface(d->surface);
}

// A nonzero timeline chains the type info and gives a counting semaphore that starts at 0;
// otherwise the result is an ordinary binary one. Failure returns 0, which the teardown code
// treats as nothing to destroy.
static VkSemaphore make_semaphore(VkDevice dev, int timeline) {
    VkSemaphoreTypeCreateInfo ti = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr, VK_SEMAPHORE_TYPE_TIMELINE, 0};
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, timeline ? &ti : nullptr, 0};
    VkSemaphore s = 0;
    if (vk.vkCreateSemaphore(dev, &si, nullptr, &s) != VK_SUCCESS) return 0;
    return s;
}

// Makes a pool of n timestamp queries, or returns 0 on failure, in which case the caller switches
// the feature off instead of failing the open.
static VkQueryPool make_query_pool(VkDevice dev, uint32_t n) {
    VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_TIMESTAMP, n, 0};
    VkQueryPool p = 0;
    if (vk.vkCreateQueryPool(dev, &qi, nullptr, &p) != VK_SUCCESS) return 0;
    return p;
}

// Returns 0 and a handle in *out (slot index + 1, so 0 can mean no device), -2 when the slots are
// used up, or -1 for other failures. Each failure path undoes the steps before it, in reverse, and
// leaves *out at 0. Bit 0 of flags asks for vsync and bit 1 is handed to vk_instance_acquire, so
// flags 3 sets both.
I64 vk_device_open(I64 display, I64 window, I64 flags, int allow_cpu, I64 *out) {
    (void)display;
    *out = 0;
    int index = -1;
    for (int i = 0; i < VK_MAX_DEVICES && index < 0; i++)
        if (!vk_devices[i].in_use) index = i;
    if (index < 0) {
        vk_open_error_set("more than 4 GPU devices open");
        return -2;
    }
    // From here on each failure return must pair this with vk_instance_release, or the instance's
    // use would stay counted after the failed open.
    if (vk_instance_acquire((int)(flags >> 1 & 1)) != 0) return -1;
    VkSurfaceKHR surface = 0;
    if (window) {
        // A surface can be made only when the instance was set up with window support. Without a
        // window the surface stays 0 and the device works offscreen.
        if (!vkg.window_support) {
            vk_open_error_set("the Vulkan loader can't show windows here (no VK_KHR_win32_surface)");
            vk_instance_release();
            return -1;
        }
        VkWin32SurfaceCreateInfoKHR si = {VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR, nullptr, 0,
                                          gpu_sys_process_module(), (void *)window};
        VkResult r = vk.vkCreateWin32SurfaceKHR(vkg.instance, &si, nullptr, &surface);
        if (r != VK_SUCCESS) {
            vk_open_error_set("Vulkan could not make the window's surface (VkResult ");
            vk_open_error_append_int(r);
            vk_open_error_append(")");
            vk_instance_release();
            return -1;
        }
    }
    VkChoice choice;
    // The surface is made before the device is chosen because the choice takes it into account; a
    // device picked without it might have no queue that can present to this window.
    if (!vk_choose_physical_device(surface, allow_cpu, &choice)) {
        destroy_surface(surface);
        vk_instance_release();
        return -1;
    }
    VkPhysicalDevice pd = choice.physical;
    // One query fills the whole chain sup -> s12 -> s13 with what the device supports. The
    // parallel chain en -> e12 -> e13 starts at zero and holds what will be switched on.
    VkPhysicalDeviceVulkan13Features s13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, nullptr, {}};
    VkPhysicalDeviceVulkan12Features s12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &s13, {}};
    VkPhysicalDeviceFeatures2 sup = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &s12, {}};
    vk.vkGetPhysicalDeviceFeatures2(pd, &sup);
    VkPhysicalDeviceVulkan13Features e13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, nullptr, {}};
    VkPhysicalDeviceVulkan12Features e12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &e13, {}};
    VkPhysicalDeviceFeatures2 en = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &e12, {}};
    static const int core[] = {VKF_imageCubeArray, VKF_independentBlend, VKF_geometryShader, VKF_multiDrawIndirect,
                               VKF_drawIndirectFirstInstance, VKF_samplerAnisotropy, VKF_textureCompressionBC,
                               VKF_vertexPipelineStoresAndAtomics, VKF_fragmentStoresAndAtomics,
                               VKF_shaderStorageImageExtendedFormats, VKF_shaderSampledImageArrayDynamicIndexing,
                               VKF_shaderInt64};
    // Optional features are copied and not simply set to 1, because vkCreateDevice fails when
    // asked for a feature the device lacks. The capability fields filled in further down read sup
    // and s12, so a feature reported there must also be in one of these two lists.
    for (int f : core) en.f[f] = sup.f[f];
    static const int v12[] = {VK12_drawIndirectCount, VK12_shaderBufferInt64Atomics,
                              VK12_shaderSampledImageArrayNonUniformIndexing, VK12_descriptorBindingPartiallyBound,
                              VK12_descriptorBindingVariableDescriptorCount, VK12_runtimeDescriptorArray,
                              VK12_bufferDeviceAddress};
    for (int f : v12) e12.f[f] = s12.f[f];
    // These four are set without looking at s12 or s13, so a device that lacks one makes
    // vkCreateDevice fail. The timeline semaphore made below depends on the first of them.
    e12.f[VK12_timelineSemaphore] = 1;
    e13.f[VK13_shaderDemoteToHelperInvocation] = 1;
    e13.f[VK13_synchronization2] = 1;
    e13.f[VK13_dynamicRendering] = 1;
    // At most seven names are added in this function: push descriptors, swapchain, mesh shader,
    // image atomics and three for ray tracing. Adding more than one further extension means
    // enlarging the array.
    const char *exts[8];
    uint32_t ext_count = 0;
    exts[ext_count++] = "VK_KHR_push_descriptor";
    if (surface) exts[ext_count++] = "VK_KHR_swapchain";
    // Mesh shaders, when the device offers both task and mesh stages.
    VkPhysicalDeviceMeshShaderFeaturesEXT mesh = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT, nullptr,
                                                  0, 0, 0, 0, 0};
    int has_mesh = 0;
    // The entry point is tested as well as the extension, since the loader may not have supplied
    // the function.
    if (vk.vkCmdDrawMeshTasksEXT && vk_device_has_extension(pd, "VK_EXT_mesh_shader")) {
        VkPhysicalDeviceFeatures2 q = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &mesh, {}};
        vk.vkGetPhysicalDeviceFeatures2(pd, &q);
        has_mesh = mesh.taskShader && mesh.meshShader;
        // The query wrote the device's answers into mesh, so it is overwritten with a fresh struct
        // that turns on the task and mesh stages and nothing else the device happened to report.
        VkPhysicalDeviceMeshShaderFeaturesEXT on = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT, nullptr,
                                                    1, 1, 0, 0, 0};
        mesh = on;
        // The chain points at locals of this function, so these structs have to stay in scope
        // until vkCreateDevice has returned. That is why they are declared outside the if blocks.
        if (has_mesh) e13.pNext = &mesh, exts[ext_count++] = "VK_EXT_mesh_shader";
    }
    // 64-bit image atomics: with 64-bit buffer atomics, the extension, the
    // feature and R64_UINT storage images that take atomics.
    VkPhysicalDeviceShaderImageAtomicInt64FeaturesEXT atom = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_IMAGE_ATOMIC_INT64_FEATURES_EXT, nullptr, 0, 0};
    int has_image_atomics = 0;
    if (sup.f[VKF_shaderInt64] && s12.f[VK12_shaderBufferInt64Atomics] && vk.vkGetPhysicalDeviceFormatProperties &&
        vk_device_has_extension(pd, "VK_EXT_shader_image_atomic_int64")) {
        VkPhysicalDeviceFeatures2 q = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &atom, {}};
        vk.vkGetPhysicalDeviceFeatures2(pd, &q);
        VkFormatProperties fp = {0, 0, 0};
        vk.vkGetPhysicalDeviceFormatProperties(pd, VK_FORMAT_R64_UINT, &fp);
        VkFlags need = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
        // Both format bits must be present: masking with need and comparing with need rejects a
        // format that has storage support but no atomics, which a plain nonzero test would let
        // through.
        has_image_atomics = atom.shaderImageInt64Atomics && (fp.optimalTilingFeatures & need) == need;
        // Same reuse as for mesh: the queried struct becomes the one that enables, with the sparse
        // variant left off.
        atom.pNext = nullptr, atom.shaderImageInt64Atomics = 1, atom.sparseImageInt64Atomics = 0;
        if (has_image_atomics) {
            // Appended at the end of the enabled chain.
            if (has_mesh) mesh.pNext = &atom;
            else e13.pNext = &atom;
            exts[ext_count++] = "VK_EXT_shader_image_atomic_int64";
        }
    }
    // Ray tracing: ray queries against acceleration structures on buffer device addresses.
    VkPhysicalDeviceRayQueryFeaturesKHR rq = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR, nullptr, 0};
    // The acceleration structure struct points at rq, so a single query fills both, and linking as
    // into the enabled chain brings rq along behind it.
    VkPhysicalDeviceAccelerationStructureFeaturesKHR as = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR, &rq, 0, 0, 0, 0, 0};
    int has_rt = 0;
    if (s12.f[VK12_bufferDeviceAddress] && vk.vkCreateAccelerationStructureKHR && vk.vkCmdBuildAccelerationStructuresKHR &&
        vk.vkGetBufferDeviceAddress && vk.vkDestroyAccelerationStructureKHR && vk.vkGetAccelerationStructureBuildSizesKHR &&
        vk.vkGetAccelerationStructureDeviceAddressKHR && vk_device_has_extension(pd, "VK_KHR_ray_query") &&
        vk_device_has_extension(pd, "VK_KHR_acceleration_structure") &&
        vk_device_has_extension(pd, "VK_KHR_deferred_host_operations")) {
        VkPhysicalDeviceFeatures2 q = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &as, {}};
        vk.vkGetPhysicalDeviceFeatures2(pd, &q);
        has_rt = as.accelerationStructure && rq.rayQuery;
        VkPhysicalDeviceAccelerationStructureFeaturesKHR on = {
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR, &rq, 1, 0, 0, 0, 0};
        as = on;
        // rq ends the chain, so its pNext must be null for the driver's walk to stop there.
        rq.pNext = nullptr, rq.rayQuery = 1;
        if (has_rt) {
            // Finds the end of whatever the earlier blocks linked. The cast works for each struct
            // in the chain because Vulkan's extensible structs all begin with sType and pNext.
            // With mesh shaders and image atomics on, the result is e13 -> mesh -> atom -> as ->
            // rq; with neither, it is e13 -> as -> rq.
            void **tail = (void **)&e13.pNext;
            while (*tail) tail = (void **)&((VkPhysicalDeviceRayQueryFeaturesKHR *)*tail)->pNext;
            *tail = &as;
            exts[ext_count++] = "VK_KHR_acceleration_structure";
            exts[ext_count++] = "VK_KHR_ray_query";
            // VK_KHR_acceleration_structure depends on this extension, so it has to be enabled
            // even though no deferred operation is used here.
            exts[ext_count++] = "VK_KHR_deferred_host_operations";
        }
    }
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, (uint32_t)choice.family, 1,
                                  &priority};
    // The features travel through pNext as &en, and Vulkan then requires the old pEnabledFeatures
    // pointer, the last field, to be null.
    VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &en, 0, 1, &qi, 0, nullptr, ext_count, exts, nullptr};
    VkDevice dev = nullptr;
    VkResult r = vk.vkCreateDevice(pd, &di, nullptr, &dev);
    if (r != VK_SUCCESS) {
        vk_open_error_set("Vulkan could not make the device (VkResult ");
        vk_open_error_append_int(r);
        vk_open_error_append(")");
        destroy_surface(surface);
        vk_instance_release();
        return -1;
    }
    VulkanDevice *d = &vk_devices[index];
    // The slot is cleared before the handles go in. From here on each field is either zero or a
    // live object, which is what lets device_teardown clean up at whatever step the open stops.
    memset(d, 0, sizeof *d);
    d->physical = pd, d->device = dev, d->family = (uint32_t)choice.family, d->surface = surface;
    vk.vkGetDeviceQueue(dev, d->family, 0, &d->queue);
    VkPhysicalDeviceProperties props;
    vk.vkGetPhysicalDeviceProperties(pd, &props);
    // The name is kept as a length and bytes without relying on a terminator; 256 is the size of
    // Vulkan's deviceName array.
    d->name_len = (int)strnlen(props.deviceName, 256);
    memcpy(d->name, props.deviceName, (size_t)d->name_len);
    d->storage_align = (I64)props.limits.minStorageBufferOffsetAlignment;
    // The alignment is at least 16 even where the device allows less: a limit of 4 becomes 16,
    // while 64 stays 64.
    if (d->storage_align < 16) d->storage_align = 16;
    d->ts_period = props.limits.timestampPeriod;
    d->color_samples = props.limits.framebufferColorSampleCounts;
    d->depth_samples = props.limits.framebufferDepthSampleCounts;
    VkQueueFamilyProperties fams[32];
    uint32_t nf = 32;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(pd, &nf, fams);
    // A family index beyond the 32 entries read counts as having no timestamp bits, which turns
    // timing off instead of reading past the array.
    uint32_t bits = d->family < nf ? fams[d->family].timestampValidBits : 0;
    // 64 valid bits are handled apart because shifting a 64-bit value by 64 is undefined. 36 bits
    // give 0xFFFFFFFFF, and 0 bits give a mask of 0, which the code below takes to mean that the
    // queue has no timestamps.
    d->ts_mask = bits >= 64 ? ~0ull : bits ? (1ull << bits) - 1 : 0;
    VkPhysicalDeviceMemoryProperties mp;
    vk.vkGetPhysicalDeviceMemoryProperties(pd, &mp);
    d->memory_type_count = mp.memoryTypeCount > 32 ? 32 : (int)mp.memoryTypeCount;
    for (int i = 0; i < d->memory_type_count; i++) d->memory_flags[i] = mp.memoryTypes[i].propertyFlags;
    // The objects every device needs: a failure to make one fails the open.
    int ok = 1;
    d->timeline = make_semaphore(dev, 1);
    VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                  VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, d->family};
    // The pool handle is zeroed on failure so that device_teardown does not destroy a value
    // vkCreateCommandPool may have left undefined.
    if (!d->timeline || vk.vkCreateCommandPool(dev, &pi, nullptr, &d->pool) != VK_SUCCESS) ok = 0, d->pool = 0;
    for (int i = 0; ok && i < VK_FRAMES; i++) {
        VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, d->pool,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        if (vk.vkAllocateCommandBuffers(dev, &ai, &d->frames[i].cmd) != VK_SUCCESS) ok = 0;
        // The binary semaphore is made even when the command buffer failed; the teardown below
        // destroys whatever was made.
        d->frames[i].image_available = make_semaphore(dev, 0);
        if (!d->frames[i].image_available) ok = 0;
    }
    if (!ok) {
        vkg.open_devices++;
        // Teardown also destroys the surface, so this path has no destroy_surface call like the
        // ones above. Clearing the slot afterwards leaves in_use at 0, and the next open can take
        // it.
        device_teardown(d);
        memset(d, 0, sizeof *d);
        vkg.open_devices--;
        vk_instance_release();
        vk_open_error_set("Vulkan could not make the device's command pool, buffers or semaphores");
        return -1;
    }
    if (d->ts_mask) {
        d->frame_pool = make_query_pool(dev, 16);
        // Losing the frame pool clears the mask, so the timer pool below is not tried either. The
        // device still opens, just without timing.
        if (!d->frame_pool) d->ts_mask = 0;
    }
    vk_samplers_create(d);
    // 512 queries are 64 timers of 8 each: four pairs of a begin and an end stamp, as
    // vkx_timer_begin lays them out. Changing the number of timers or pairs means changing this
    // size too.
    if (d->ts_mask) d->timer_pool = make_query_pool(dev, 512);
    d->max_anisotropy = sup.f[VKF_samplerAnisotropy] ? props.limits.maxSamplerAnisotropy : 1.0f;
    d->ext_storage_formats = sup.f[VKF_shaderStorageImageExtendedFormats] != 0;
    d->indirect_count = s12.f[VK12_drawIndirectCount] != 0;
    d->draw_parameters = sup.f[VKF_drawIndirectFirstInstance] != 0;
    d->geometry = sup.f[VKF_geometryShader] != 0;
    d->bc = sup.f[VKF_textureCompressionBC] != 0;
    d->atomics64 = sup.f[VKF_shaderInt64] && s12.f[VK12_shaderBufferInt64Atomics];
    const VkPhysicalDeviceLimits &L = props.limits;
    // Texture tables need five features together and five limits of at least 4096; a device with
    // four limits at 1000000 and one at 1024 reports 0.
    d->tables = sup.f[VKF_shaderSampledImageArrayDynamicIndexing] && s12.f[VK12_shaderSampledImageArrayNonUniformIndexing] &&
                s12.f[VK12_descriptorBindingPartiallyBound] && s12.f[VK12_descriptorBindingVariableDescriptorCount] &&
                s12.f[VK12_runtimeDescriptorArray] && L.maxPerStageDescriptorSamplers >= 4096 &&
                L.maxPerStageDescriptorSampledImages >= 4096 && L.maxPerStageResources >= 4096 &&
                L.maxDescriptorSetSamplers >= 4096 && L.maxDescriptorSetSampledImages >= 4096;
    VkPhysicalDeviceMeshShaderPropertiesEXT mp_mesh;
    memset(&mp_mesh, 0, sizeof mp_mesh);
    mp_mesh.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_PROPERTIES_EXT;
    VkPhysicalDeviceVulkan11Properties p11;
    memset(&p11, 0, sizeof p11);
    p11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES;
    // The mesh struct is linked only when the extension was found, since a device without it does
    // not fill it in.
    if (has_mesh) p11.pNext = &mp_mesh;
    VkPhysicalDeviceProperties2 p2;
    memset(&p2, 0, sizeof p2);
    p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, p2.pNext = &p11;
    vk.vkGetPhysicalDeviceProperties2(pd, &p2);
    d->mesh = has_mesh;
    d->image_atomics64 = has_image_atomics;
    d->ray_tracing = has_rt;
    if (has_mesh) {
        d->mesh_vertices = mp_mesh.v[MESH_maxMeshOutputVertices];
        d->mesh_primitives = mp_mesh.v[MESH_maxMeshOutputPrimitives];
        d->mesh_payload = mp_mesh.v[MESH_maxTaskPayloadSize];
    }
    // Without subgroup support in compute shaders both fields keep the 0 from the memset. The mask
    // keeps the low five operation bits, so 0xFF is stored as 0x1F.
    if (p11.subgroupSupportedStages & VK_SHADER_STAGE_COMPUTE_BIT)
        d->subgroup_size = p11.subgroupSize, d->subgroup_ops = p11.subgroupSupportedOperations & 0x1F;
    // The slot is claimed only now that nothing can fail any more; an open that stopped earlier
    // leaves it free.
    d->in_use = 1;
    // The timeline starts at 0, so the first value to be signalled must be larger than that.
    d->next_value = 1;
    d->gpu_ms = -1.0;
    // -1 stands for none here and for the pipelines, because 0 is a valid index.
    d->acquired = -1;
    d->current_pipeline = d->bound_pipeline = -1;
    d->vsync = (int)(flags & 1);
    d->has_window = surface != 0;
    vkg.open_devices++;
    *out = index + 1;
    return 0;
}

// Copies at most cap bytes, adds no terminator and returns the number copied: a 40-byte text with
// a cap of 16 gives 16. A cap of 0 or less writes nothing.
I64 vk_open_error_text(char *dst, I64 cap) {
    I64 n = vkg.open_error_len < cap ? vkg.open_error_len : cap;
    if (n <= 0) return 0;
    memcpy(dst, vkg.open_error, (size_t)n);
    return n;
}

// An unknown handle does nothing and still returns 0. Work recorded but not yet submitted is sent
// first, unless the device is lost, and the wait then lets the releases below touch objects the
// GPU was using.
I64 vkx_close(I64 h) {
    VulkanDevice *d = vk_device_get(h);
    if (!d) return 0;
    if (d->recording && !d->lost) vk_submit(d, 0);
    vk.vkDeviceWaitIdle(d->device);
    // Every child goes before the device: tables first (they pin textures).
    vk_tables_release(h);
    vk_accels_release(h);
    // The object arrays are shared by the open devices, so the owner test keeps another device's
    // objects alive. Object handles are the index + 1, as for devices.
    for (int i = 0; i < VK_MAX_BUFFERS; i++)
        if (vk_buffers[i].in_use && vk_buffers[i].owner == h) vk_buffer_release(h, i + 1);
    for (int i = 0; i < VK_MAX_TEXTURES; i++)
        if (vk_textures[i].in_use && vk_textures[i].owner == h) vk_texture_release(h, i + 1);
    for (int i = 0; i < VK_MAX_PIPELINES; i++)
        if (vk_pipelines[i].in_use && vk_pipelines[i].owner == h) vk_pipeline_release(h, i + 1);
    vk_builders_release(h);
    vk_timers_release(h);
    // device_teardown frees without checking for use, so the queue has to be idle right before it.
    vk.vkDeviceWaitIdle(d->device);
    device_teardown(d);
    // Zeroing clears in_use, which makes the slot available to the next vk_device_open.
    memset(d, 0, sizeof *d);
    vkg.open_devices--;
    vk_instance_release();
    return 0;
}

// Writes one backend byte followed by the device name without a terminator, and returns the total.
// A 10-byte name with a cap of 8 gives the byte, 7 bytes of name and a result of 8.
I64 vkx_info(I64 h, I64 dst, I64 cap) {
    VulkanDevice *d = vk_device_get(h);
    if (!d || cap < 1 || !dst) return 0;
    uint8_t *p = (uint8_t *)dst;
    p[0] = GPU_BACKEND_VULKAN;
    I64 n = d->name_len < cap - 1 ? d->name_len : cap - 1;
    memcpy(p + 1, d->name, (size_t)n);
    return n + 1;
}

// A failed open leaves the caller without a handle, so a handle that matches no device gets the
// text of the open error.
I64 vkx_error_text(I64 h, I64 dst, I64 cap) {
    VulkanDevice *d = vk_device_get(h);
    if (d) return vk_copy_text(d->error, d->error_len, dst, cap);
    return vk_copy_text(vkg.open_error, vkg.open_error_len, dst, cap);
}

I64 vkx_window_size(I64 h, I64 w, I64 hh) {
    VulkanDevice *d = vk_device_get(h);
    if (!d) return 0;
    // The swapchain is not rebuilt here, only marked; vk_acquire_window_image does the work before
    // it takes the next image. Repeating the same size costs nothing.
    if (w != d->window_w || hh != d->window_h) d->rebuild = 1;
    d->window_w = w, d->window_h = hh;
    return 0;
}

I64 vkx_set_vsync(I64 h, I64 on) {
    VulkanDevice *d = vk_device_get(h);
    if (!d || !d->has_window) return 0;
    d->vsync = on != 0;
    // A rebuild is asked for only when the choice really changes the mode. On a surface that
    // offers just FIFO, turning vsync off still yields FIFO and the swapchain stays. With no
    // swapchain yet, the next build reads d->vsync itself.
    if (d->swapchain && vk_choose_present_mode(d) != d->present_mode) d->rebuild = 1;
    return 0;
}

// FIFO needs no query because Vulkan guarantees it on each surface that can present. With vsync
// off the order of preference is immediate, mailbox, FIFO.
uint32_t vk_choose_present_mode(VulkanDevice *d) {
    if (d->vsync) return VK_PRESENT_MODE_FIFO_KHR;
    uint32_t modes[16], n = 16;
    // Errors are negative, while VK_INCOMPLETE is positive, so a list longer than 16 still counts
    // with its first 16 entries.
    if (vk.vkGetPhysicalDeviceSurfacePresentModesKHR(d->physical, d->surface, &n, modes) < 0) n = 0;
    int mailbox = 0;
    for (uint32_t i = 0; i < n && i < 16; i++) {
        if (modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR) return VK_PRESENT_MODE_IMMEDIATE_KHR;
        // Mailbox is only remembered, since immediate may come later in the list and should win.
        if (modes[i] == VK_PRESENT_MODE_MAILBOX_KHR) mailbox = 1;
    }
    return mailbox ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_FIFO_KHR;
}

// Tells what the window gets and not what was asked for: with vsync off on a FIFO-only surface
// this returns 1. While a rebuild is pending the current mode is about to go, so the mode of the
// next swapchain is worked out instead.
int vk_vsync_in_effect(VulkanDevice *d) {
    if (!d->has_window) return 0;
    if (d->swapchain && !d->rebuild) return d->present_mode == VK_PRESENT_MODE_FIFO_KHR;
    return vk_choose_present_mode(d) == VK_PRESENT_MODE_FIFO_KHR;
}

// The images belong to the swapchain and are just forgotten. Zero handles are skipped, so a
// half-built set can be passed, and the zeroed count makes a second call harmless.
void vk_release_swapchain_views(VulkanDevice *d) {
    for (int i = 0; i < d->image_count; i++) {
        if (d->swap_views[i]) vk.vkDestroyImageView(d->device, d->swap_views[i], nullptr);
        if (d->swap_done[i]) vk.vkDestroySemaphore(d->device, d->swap_done[i], nullptr);
        d->swap_views[i] = 0, d->swap_done[i] = 0, d->swap_images[i] = 0;
    }
    d->image_count = 0;
}

// An upper bound of 0 counts as no bound. With bounds 8 and 4096, 5000 becomes 4096, 3 becomes 8
// and 0 stays 0.
static I64 clamp_extent(I64 v, uint32_t lo, uint32_t hi) {
    if (hi > 0 && v > (I64)hi) v = hi;
    // The surface's lower bound holds too; a zero size stays zero (no swapchain).
    if (v > 0 && v < (I64)lo) v = lo;
    return v;
}

int vk_swapchain_rebuild(VulkanDevice *d) {
    // Cleared first, so a request that arrives after this point is kept for the next acquire.
    d->rebuild = 0;
    VkSurfaceCapabilitiesKHR caps;
    // Zeroed so that a failed capabilities query leaves a size of 0 and ends in the no-swapchain
    // branch below.
    memset(&caps, 0, sizeof caps);
    vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d->physical, d->surface, &caps);
    I64 w = caps.currentExtent.width, h = caps.currentExtent.height;
    // This special width means that the surface takes its size from the swapchain, so the size
    // last given to vkx_window_size is used.
    if (caps.currentExtent.width == 0xFFFFFFFFu) w = d->window_w, h = d->window_h;
    w = clamp_extent(w, caps.minImageExtent.width, caps.maxImageExtent.width);
    h = clamp_extent(h, caps.minImageExtent.height, caps.maxImageExtent.height);
    // The old images and views may still be in use by recorded or running work, so that work is
    // sent and finished before anything is destroyed.
    if (d->recording) vk_submit(d, 0);
    vk.vkDeviceWaitIdle(d->device);
    // Vulkan does not allow a swapchain of zero size, which is what a minimised window reports.
    // The old one is dropped, and because d->swapchain is then 0 the next acquire tries again.
    if (w <= 0 || h <= 0) {
        vk_release_swapchain_views(d);
        if (d->swapchain) vk.vkDestroySwapchainKHR(d->device, d->swapchain, nullptr);
        d->swapchain = 0, d->extent_w = d->extent_h = 0;
        return 0;
    }
    VkSurfaceFormatKHR formats[64];
    uint32_t nf = 64;
    if (vk.vkGetPhysicalDeviceSurfaceFormatsKHR(d->physical, d->surface, &nf, formats) < 0) nf = 0;
    int found = 0;
    uint32_t space = 0;
    for (uint32_t i = 0; i < nf && i < 64; i++)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM) found = 1, space = formats[i].colorSpace;
    if (!found) {
        vk_error_set(d, "the window can't show B8G8R8A8_UNORM (gpu's Bgra8)");
        return d->swapchain != 0;
    }
    uint32_t mode = vk_choose_present_mode(d);
    // One image more than the minimum, so the application is less likely to wait for the
    // presentation engine. A minimum of 2 gives 3, cut back to 2 if the maximum is 2; a maximum of
    // 0 means no limit.
    uint32_t count = caps.minImageCount + 1;
    if (count < 2) count = 2;
    if (caps.maxImageCount > 0 && count > caps.maxImageCount) count = caps.maxImageCount;
    VkFlags alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // Without opaque support the lowest supported bit is taken, as exactly one bit must be set: x
    // & (0 - x) turns binary 0110 into 0010.
    if (!(caps.supportedCompositeAlpha & alpha)) alpha = caps.supportedCompositeAlpha & (0u - caps.supportedCompositeAlpha);
    // The copy usages are added only where the surface supports them, since asking for an
    // unsupported usage makes the create call invalid.
    VkFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    VkSwapchainCreateInfoKHR si = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR, nullptr, 0, d->surface, count,
                                   VK_FORMAT_B8G8R8A8_UNORM, space, {(uint32_t)w, (uint32_t)h}, 1, usage,
                                   VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, caps.currentTransform, alpha, mode, 1,
                                   d->swapchain};
    VkSwapchainKHR sc = 0;
    VkResult r = vk.vkCreateSwapchainKHR(d->device, &si, nullptr, &sc);
    // Passing the old swapchain as oldSwapchain retires it even if the create call fails, so it is
    // destroyed before the result is looked at.
    vk_release_swapchain_views(d);
    if (d->swapchain) vk.vkDestroySwapchainKHR(d->device, d->swapchain, nullptr);
    d->swapchain = 0, d->extent_w = d->extent_h = 0;
    if (r != VK_SUCCESS) {
        vk_error_set(d, "Vulkan could not make the window's swapchain (VkResult ");
        vk_error_append_int(d, r);
        vk_error_append(d, ")");
        return 0;
    }
    d->swapchain = sc, d->present_mode = mode;
    uint32_t n = VK_MAX_SWAP_IMAGES;
    if (vk.vkGetSwapchainImagesKHR(d->device, sc, &n, d->swap_images) < 0) n = 0;
    // Set before the views are made, so that vk_release_swapchain_views covers a set that failed
    // halfway; entries not reached yet are still 0.
    d->image_count = (int)n;
    for (uint32_t i = 0; i < n; i++) {
        VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, d->swap_images[i],
                                    VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_B8G8R8A8_UNORM, {0, 0, 0, 0},
                                    {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        if (vk.vkCreateImageView(d->device, &vi, nullptr, &d->swap_views[i]) != VK_SUCCESS) d->swap_views[i] = 0;
        // The semaphore that presenting waits on is kept per image and not per frame: once an
        // image has been acquired again, its earlier present no longer needs it.
        d->swap_done[i] = make_semaphore(d->device, 0);
        d->swap_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        if (!d->swap_views[i] || !d->swap_done[i]) {
            vk_error_set(d, "Vulkan could not make the views of the window's images");
            vk_release_swapchain_views(d);
            vk.vkDestroySwapchainKHR(d->device, sc, nullptr);
            d->swapchain = 0;
            return 0;
        }
    }
    // The extent is set last, so it is nonzero only together with a complete swapchain.
    d->extent_w = w, d->extent_h = h;
    return 1;
}

// Returns 1 with an image in d->acquired, or 0 when there is none to draw to. Repeated calls
// within a frame return the image already held, until vkx_present gives it up.
int vk_acquire_window_image(VulkanDevice *d) {
    if (d->acquired >= 0) return 1;
    if (!d->swapchain || d->rebuild)
        if (!vk_swapchain_rebuild(d)) return 0;
    // Earlier work is submitted before the wait for an image, so the GPU can run it while this
    // thread blocks. The frame timer is paused around the submit and resumed for the work that
    // follows.
    if (d->recording) {
        vk_frame_timer_pause(d);
        if (vk_submit(d, 0) != 0) return 0;
        vk_frame_timer_resume(d);
    }
    // The second attempt is for a swapchain found out of date and just rebuilt. If that one is out
    // of date too, the call gives up with 0.
    for (int attempt = 0; attempt < 2; attempt++) {
        uint32_t index = 0;
        // Bounded: a window that never gives an image back must not hang the process.
        VkResult r = vk.vkAcquireNextImageKHR(d->device, d->swapchain, 10000000000ull,
                                              d->frames[d->frame].image_available, 0, &index);
        // A suboptimal swapchain has still handed over its image, so that image is used and the
        // rebuild waits for the next acquire.
        if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
            if (r == VK_SUBOPTIMAL_KHR) d->rebuild = 1;
            d->acquired = index;
            d->window_image = 1;
            return 1;
        }
        if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            if (!vk_swapchain_rebuild(d)) return 0;
            continue;
        }
        // A timeout of the ten-second wait ends here too, as an error text, without marking the
        // device lost.
        if (r == VK_ERROR_DEVICE_LOST) d->lost = 1;
        vk_error_set(d, "the window's next image could not be had (VkResult ");
        vk_error_append_int(d, r);
        vk_error_append(d, ")");
        return 0;
    }
    return 0;
}
