// The Vulkan back end's records, entry-point table and internal services,
// shared by its files: vk_core (loader, instance, memory, submission),
// vk_device (open, close, swapchain), vk_resource (buffers, textures),
// vk_pipeline, vk_pass (passes, bindings, draws), vk_frame (timers,
// features, present, read-back) and vk_accel (acceleration structures).
#pragma once
#include "gpu.h"
#include "gpu_common.h"
#include "vk_decl.h"
#include "vk_exports.h"

// Commands every device needs, then the optional ones, then the window ones.
#define VK_REQUIRED_COMMANDS(X) \
    X(vkDestroyInstance, void, (VkInstance, const void *)) \
    X(vkEnumeratePhysicalDevices, VkResult, (VkInstance, uint32_t *, VkPhysicalDevice *)) \
    X(vkGetPhysicalDeviceProperties, void, (VkPhysicalDevice, VkPhysicalDeviceProperties *)) \
    X(vkGetPhysicalDeviceFeatures2, void, (VkPhysicalDevice, void *)) \
    X(vkGetPhysicalDeviceQueueFamilyProperties, void, (VkPhysicalDevice, uint32_t *, VkQueueFamilyProperties *)) \
    X(vkGetPhysicalDeviceMemoryProperties, void, (VkPhysicalDevice, VkPhysicalDeviceMemoryProperties *)) \
    X(vkEnumerateDeviceExtensionProperties, VkResult, (VkPhysicalDevice, const char *, uint32_t *, VkExtensionProperties *)) \
    X(vkCreateDevice, VkResult, (VkPhysicalDevice, const VkDeviceCreateInfo *, const void *, VkDevice *)) \
    X(vkDestroyDevice, void, (VkDevice, const void *)) \
    X(vkGetDeviceQueue, void, (VkDevice, uint32_t, uint32_t, VkQueue *)) \
    X(vkDeviceWaitIdle, VkResult, (VkDevice)) \
    X(vkCreateBuffer, VkResult, (VkDevice, const VkBufferCreateInfo *, const void *, VkBuffer *)) \
    X(vkDestroyBuffer, void, (VkDevice, VkBuffer, const void *)) \
    X(vkGetBufferMemoryRequirements, void, (VkDevice, VkBuffer, VkMemoryRequirements *)) \
    X(vkAllocateMemory, VkResult, (VkDevice, const VkMemoryAllocateInfo *, const void *, VkDeviceMemory *)) \
    X(vkFreeMemory, void, (VkDevice, VkDeviceMemory, const void *)) \
    X(vkBindBufferMemory, VkResult, (VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize)) \
    X(vkMapMemory, VkResult, (VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize, VkFlags, void **)) \
    X(vkCreateImage, VkResult, (VkDevice, const VkImageCreateInfo *, const void *, VkImage *)) \
    X(vkDestroyImage, void, (VkDevice, VkImage, const void *)) \
    X(vkGetImageMemoryRequirements, void, (VkDevice, VkImage, VkMemoryRequirements *)) \
    X(vkBindImageMemory, VkResult, (VkDevice, VkImage, VkDeviceMemory, VkDeviceSize)) \
    X(vkCreateImageView, VkResult, (VkDevice, const VkImageViewCreateInfo *, const void *, VkImageView *)) \
    X(vkDestroyImageView, void, (VkDevice, VkImageView, const void *)) \
    X(vkCreateSampler, VkResult, (VkDevice, const VkSamplerCreateInfo *, const void *, VkSampler *)) \
    X(vkDestroySampler, void, (VkDevice, VkSampler, const void *)) \
    X(vkCreateShaderModule, VkResult, (VkDevice, const VkShaderModuleCreateInfo *, const void *, VkShaderModule *)) \
    X(vkDestroyShaderModule, void, (VkDevice, VkShaderModule, const void *)) \
    X(vkCreateDescriptorSetLayout, VkResult, (VkDevice, const VkDescriptorSetLayoutCreateInfo *, const void *, VkDescriptorSetLayout *)) \
    X(vkDestroyDescriptorSetLayout, void, (VkDevice, VkDescriptorSetLayout, const void *)) \
    X(vkCreatePipelineLayout, VkResult, (VkDevice, const VkPipelineLayoutCreateInfo *, const void *, VkPipelineLayout *)) \
    X(vkDestroyPipelineLayout, void, (VkDevice, VkPipelineLayout, const void *)) \
    X(vkCreateGraphicsPipelines, VkResult, (VkDevice, uint64_t, uint32_t, const VkGraphicsPipelineCreateInfo *, const void *, VkPipeline *)) \
    X(vkCreateComputePipelines, VkResult, (VkDevice, uint64_t, uint32_t, const VkComputePipelineCreateInfo *, const void *, VkPipeline *)) \
    X(vkDestroyPipeline, void, (VkDevice, VkPipeline, const void *)) \
    X(vkCreateCommandPool, VkResult, (VkDevice, const VkCommandPoolCreateInfo *, const void *, VkCommandPool *)) \
    X(vkDestroyCommandPool, void, (VkDevice, VkCommandPool, const void *)) \
    X(vkAllocateCommandBuffers, VkResult, (VkDevice, const VkCommandBufferAllocateInfo *, VkCommandBuffer *)) \
    X(vkBeginCommandBuffer, VkResult, (VkCommandBuffer, const VkCommandBufferBeginInfo *)) \
    X(vkEndCommandBuffer, VkResult, (VkCommandBuffer)) \
    X(vkCreateSemaphore, VkResult, (VkDevice, const VkSemaphoreCreateInfo *, const void *, VkSemaphore *)) \
    X(vkDestroySemaphore, void, (VkDevice, VkSemaphore, const void *)) \
    X(vkWaitSemaphores, VkResult, (VkDevice, const VkSemaphoreWaitInfo *, uint64_t)) \
    X(vkGetSemaphoreCounterValue, VkResult, (VkDevice, VkSemaphore, uint64_t *)) \
    X(vkQueueSubmit2, VkResult, (VkQueue, uint32_t, const VkSubmitInfo2 *, uint64_t)) \
    X(vkCreateQueryPool, VkResult, (VkDevice, const VkQueryPoolCreateInfo *, const void *, VkQueryPool *)) \
    X(vkDestroyQueryPool, void, (VkDevice, VkQueryPool, const void *)) \
    X(vkGetQueryPoolResults, VkResult, (VkDevice, VkQueryPool, uint32_t, uint32_t, size_t, void *, VkDeviceSize, VkFlags)) \
    X(vkCmdPipelineBarrier2, void, (VkCommandBuffer, const VkDependencyInfo *)) \
    X(vkCmdBeginRendering, void, (VkCommandBuffer, const VkRenderingInfo *)) \
    X(vkCmdEndRendering, void, (VkCommandBuffer)) \
    X(vkCmdBindPipeline, void, (VkCommandBuffer, uint32_t, VkPipeline)) \
    X(vkCmdPushDescriptorSetKHR, void, (VkCommandBuffer, uint32_t, VkPipelineLayout, uint32_t, uint32_t, const VkWriteDescriptorSet *)) \
    X(vkCreateDescriptorPool, VkResult, (VkDevice, const VkDescriptorPoolCreateInfo *, const void *, VkDescriptorPool *)) \
    X(vkDestroyDescriptorPool, void, (VkDevice, VkDescriptorPool, const void *)) \
    X(vkAllocateDescriptorSets, VkResult, (VkDevice, const VkDescriptorSetAllocateInfo *, VkDescriptorSet *)) \
    X(vkUpdateDescriptorSets, void, (VkDevice, uint32_t, const VkWriteDescriptorSet *, uint32_t, const void *)) \
    X(vkCmdBindDescriptorSets, void, (VkCommandBuffer, uint32_t, VkPipelineLayout, uint32_t, uint32_t, const VkDescriptorSet *, uint32_t, const uint32_t *)) \
    X(vkCmdBindVertexBuffers, void, (VkCommandBuffer, uint32_t, uint32_t, const VkBuffer *, const VkDeviceSize *)) \
    X(vkCmdDraw, void, (VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t)) \
    X(vkCmdDispatch, void, (VkCommandBuffer, uint32_t, uint32_t, uint32_t)) \
    X(vkCmdCopyBuffer, void, (VkCommandBuffer, VkBuffer, VkBuffer, uint32_t, const VkBufferCopy *)) \
    X(vkCmdFillBuffer, void, (VkCommandBuffer, VkBuffer, VkDeviceSize, VkDeviceSize, uint32_t)) \
    X(vkCmdCopyBufferToImage, void, (VkCommandBuffer, VkBuffer, VkImage, uint32_t, uint32_t, const VkBufferImageCopy *)) \
    X(vkCmdClearColorImage, void, (VkCommandBuffer, VkImage, uint32_t, const VkClearColorValue *, uint32_t, const VkImageSubresourceRange *)) \
    X(vkCmdClearDepthStencilImage, void, (VkCommandBuffer, VkImage, uint32_t, const VkClearDepthStencilValue *, uint32_t, const VkImageSubresourceRange *)) \
    X(vkCmdCopyImageToBuffer, void, (VkCommandBuffer, VkImage, uint32_t, VkBuffer, uint32_t, const VkBufferImageCopy *)) \
    X(vkCmdSetViewport, void, (VkCommandBuffer, uint32_t, uint32_t, const VkViewport *)) \
    X(vkCmdSetScissor, void, (VkCommandBuffer, uint32_t, uint32_t, const VkRect2D *)) \
    X(vkCmdResetQueryPool, void, (VkCommandBuffer, VkQueryPool, uint32_t, uint32_t)) \
    X(vkCmdWriteTimestamp2, void, (VkCommandBuffer, VkFlags64, VkQueryPool, uint32_t)) \
    X(vkCmdBindIndexBuffer, void, (VkCommandBuffer, VkBuffer, VkDeviceSize, uint32_t)) \
    X(vkCmdDrawIndexed, void, (VkCommandBuffer, uint32_t, uint32_t, uint32_t, int32_t, uint32_t)) \
    X(vkCmdBlitImage, void, (VkCommandBuffer, VkImage, uint32_t, VkImage, uint32_t, uint32_t, const VkImageBlit *, uint32_t)) \
    X(vkCmdDrawIndirect, void, (VkCommandBuffer, VkBuffer, VkDeviceSize, uint32_t, uint32_t)) \
    X(vkCmdDrawIndexedIndirect, void, (VkCommandBuffer, VkBuffer, VkDeviceSize, uint32_t, uint32_t)) \
    X(vkCmdDrawIndirectCount, void, (VkCommandBuffer, VkBuffer, VkDeviceSize, VkBuffer, VkDeviceSize, uint32_t, uint32_t)) \
    X(vkCmdDrawIndexedIndirectCount, void, (VkCommandBuffer, VkBuffer, VkDeviceSize, VkBuffer, VkDeviceSize, uint32_t, uint32_t)) \
    X(vkCmdDispatchIndirect, void, (VkCommandBuffer, VkBuffer, VkDeviceSize)) \
    X(vkGetPhysicalDeviceProperties2, void, (VkPhysicalDevice, void *))

// Not each driver offers these. The mesh draws in vk_pass test their pointers for null before they
// record, next to the device's mesh flag, so a new use of an optional command needs a test of its
// own.
#define VK_OPTIONAL_COMMANDS(X) \
    X(vkCmdDrawMeshTasksEXT, void, (VkCommandBuffer, uint32_t, uint32_t, uint32_t)) \
    X(vkGetBufferDeviceAddress, VkDeviceAddress, (VkDevice, const VkBufferDeviceAddressInfo *)) \
    X(vkGetPhysicalDeviceFormatProperties, void, (VkPhysicalDevice, uint32_t, VkFormatProperties *)) \
    X(vkGetPhysicalDeviceImageFormatProperties, VkResult, (VkPhysicalDevice, uint32_t, uint32_t, uint32_t, VkFlags, VkFlags, VkImageFormatProperties *)) \
    X(vkCreateAccelerationStructureKHR, VkResult, (VkDevice, const VkAccelerationStructureCreateInfoKHR *, const void *, VkAccelerationStructureKHR *)) \
    X(vkDestroyAccelerationStructureKHR, void, (VkDevice, VkAccelerationStructureKHR, const void *)) \
    X(vkGetAccelerationStructureBuildSizesKHR, void, (VkDevice, uint32_t, const VkAccelerationStructureBuildGeometryInfoKHR *, const uint32_t *, VkAccelerationStructureBuildSizesInfoKHR *)) \
    X(vkCmdBuildAccelerationStructuresKHR, void, (VkCommandBuffer, uint32_t, const VkAccelerationStructureBuildGeometryInfoKHR *, const VkAccelerationStructureBuildRangeInfoKHR *const *)) \
    X(vkGetAccelerationStructureDeviceAddressKHR, VkDeviceAddress, (VkDevice, const VkAccelerationStructureDeviceAddressInfoKHR *)) \
    X(vkCmdDrawMeshTasksIndirectEXT, void, (VkCommandBuffer, VkBuffer, VkDeviceSize, uint32_t, uint32_t))

#define VK_WINDOW_COMMANDS(X) \
    X(vkCreateWin32SurfaceKHR, VkResult, (VkInstance, const VkWin32SurfaceCreateInfoKHR *, const void *, VkSurfaceKHR *)) \
    X(vkDestroySurfaceKHR, void, (VkInstance, VkSurfaceKHR, const void *)) \
    X(vkGetPhysicalDeviceSurfaceSupportKHR, VkResult, (VkPhysicalDevice, uint32_t, VkSurfaceKHR, VkBool32 *)) \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, VkResult, (VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR *)) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR, VkResult, (VkPhysicalDevice, VkSurfaceKHR, uint32_t *, VkSurfaceFormatKHR *)) \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR, VkResult, (VkPhysicalDevice, VkSurfaceKHR, uint32_t *, uint32_t *)) \
    X(vkCreateSwapchainKHR, VkResult, (VkDevice, const VkSwapchainCreateInfoKHR *, const void *, VkSwapchainKHR *)) \
    X(vkDestroySwapchainKHR, void, (VkDevice, VkSwapchainKHR, const void *)) \
    X(vkGetSwapchainImagesKHR, VkResult, (VkDevice, VkSwapchainKHR, uint32_t *, VkImage *)) \
    X(vkAcquireNextImageKHR, VkResult, (VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, uint64_t, uint32_t *)) \
    X(vkQueuePresentKHR, VkResult, (VkQueue, const VkPresentInfoKHR *))

// Turns an X entry into a function pointer member, semicolon included: X(vkDeviceWaitIdle,
// VkResult, (VkDevice)) becomes VkResult(VKAPI *vkDeviceWaitIdle)(VkDevice). The argument list
// keeps its own parentheses, so its commas do not split the macro's arguments.
#define VK_FN_FIELD(name, ret, args) ret(VKAPI *name) args;
// Adding a command to one of the three lists adds its field here. One table serves the whole
// process, so a pointer in it has to work for any open device, not just for the one opened last.
struct VkFns {
    VK_REQUIRED_COMMANDS(VK_FN_FIELD)
    VK_OPTIONAL_COMMANDS(VK_FN_FIELD)
    VK_WINDOW_COMMANDS(VK_FN_FIELD)
};
#undef VK_FN_FIELD
extern VkFns vk;

// Process-wide Vulkan state.
struct VkGlobal {
    void *loader;
    // Has the shape of vkGetInstanceProcAddr. The pointer it returns is generic and must be cast
    // to the command's own type before it is called.
    PFN_vkVoidFunction(VKAPI *get_proc)(VkInstance, const char *);
    VkInstance instance;
    int window_support;
    int open_devices;
    // Kept process-wide because an open that fails leaves its caller no device whose error text
    // could be asked for.
    char open_error[511];
    int open_error_len;
};
extern VkGlobal vkg;

// Capacities of fixed arrays, so reaching one is a normal case to handle, not a reason to grow.
// For pipelines and texture tables a handle is the index plus one, which leaves 0 to name nothing.
enum {
    VK_MAX_DEVICES = 4, VK_MAX_BUFFERS = 4096, VK_MAX_TEXTURES = 1024, VK_MAX_PIPELINES = 128,
    VK_MAX_BUILDERS = 4, VK_MAX_TABLES = 64, VK_MAX_TIMERS = 64, VK_MAX_ACCELS = 256,
    VK_FRAMES = 8, VK_MAX_CHUNKS = 16, VK_MAX_DEFERRED = 64, VK_MAX_SWAP_IMAGES = 8,
    // VK_SLOTS is tied to two other places: VulkanPipeline::used_slots has one bit per slot in 32
    // bits, and the uniform block is written at binding 32, just past slots 0 to 31. Raising it
    // alone would break both.
    VK_SLOTS = 32, VK_STREAMS = 8, VK_TARGETS = 8, VK_SAMPLER_CACHE = 64,
    VK_DEVICE_TEXT = 2047,
};

struct StagingChunk { VkBuffer buffer; VkDeviceMemory memory; uint8_t *mapped; I64 size, used; };
// A destruction put off until the GPU can no longer be using the object. The kind decides what a,
// b and c mean; they hold raw Vulkan handles, and those a kind does not need are 0.
struct DeferredRelease { int kind; uint64_t a, b, c; };
// vk_pass queues REL_VIEW and REL_POOL with their single handle in a.
enum { REL_BUFFER = 1, REL_IMAGE = 2, REL_PIPELINE = 3, REL_VIEW = 4, REL_POOL = 6 };

// What belongs to one turn of the frame ring. Its staging memory is used again when the turn comes
// round, so a buffer and offset taken from it must not be kept past the submission.
struct VulkanFrame {
    VkCommandBuffer cmd;
    I64 submitted;
    int chunk_count;
    StagingChunk chunks[VK_MAX_CHUNKS];
    int deferred_count;
    DeferredRelease deferred[VK_MAX_DEFERRED];
    VkSemaphore image_available;
};

// One colour target asked for the next pass. A tex of 0 stands for the window. The colour is four
// floats even for an integer format; begin_rendering converts them.
struct PassTarget { I64 tex, mip, layer; int clear; float color[4]; };
// The sampler also tells the two uses apart: a sampled texture has one, a storage image has 0.
// flush_bindings refuses a slot whose use does not match what the pipeline reads there.
struct ImageSlot { VkImageView view; VkSampler sampler; };
// A buffer of 0 means nothing is bound; the offset is in bytes.
struct BufferSlot { VkBuffer buffer; I64 offset; };

// The state of one open device. For passes it moves in three steps: the next_ fields collect what
// the coming pass is asked to use, vkx_begin_render_pass turns them into the att_ and depth_
// fields, and begin_rendering hands those to Vulkan at the first draw. Bindings are likewise only
// noted here and reach the command buffer through flush_bindings.
struct VulkanDevice {
    int in_use;
    VkPhysicalDevice physical;
    char name[256];
    int name_len;
    // Offsets of storage bindings must be multiples of this. The uniform block is uploaded with
    // the same alignment because it is bound as a storage buffer too.
    I64 storage_align;
    // Capabilities fixed at open.
    float max_anisotropy;
    VkFlags color_samples, depth_samples;
    // In vk_pass, indirect_count, tables, image_atomics64 and mesh each gate a group of calls.
    // Without the capability, draws and bindings do nothing, while creating a texture table gives
    // an error.
    int ext_storage_formats, indirect_count, draw_parameters, geometry, bc, tables, atomics64,
        image_atomics64, ray_tracing, mesh;
    I64 subgroup_size, subgroup_ops;
    I64 mesh_vertices, mesh_primitives, mesh_payload;
    VkQueryPool timer_pool;
    // Window.
    int has_window;
    VkSurfaceKHR surface;
    int vsync;
    // May be 0 while the device has a window; a pass that resolves to the window then tries to
    // rebuild it first.
    VkSwapchainKHR swapchain;
    uint32_t present_mode;
    VkImage swap_images[VK_MAX_SWAP_IMAGES];
    VkImageView swap_views[VK_MAX_SWAP_IMAGES];
    VkSemaphore swap_done[VK_MAX_SWAP_IMAGES];
    // The layout each swapchain image was last moved to. These images have no VulkanTexture
    // record, so code that records a barrier on one must update this itself.
    uint32_t swap_layout[VK_MAX_SWAP_IMAGES];
    int image_count;
    // extent_w and extent_h are the area of a pass on the window. A resolve to the window happens
    // only when the pass has that exact size.
    I64 extent_w, extent_h, window_w, window_h;
    // Index into the swap_ arrays of the image now held, negative when none is.
    I64 acquired;
    // Asks for a new swapchain. Passes act on it only while no image is held, since the rebuild
    // would take the held image away.
    int rebuild;
    // Core of submission.
    VkDevice device;
    VkQueue queue;
    uint32_t family;
    VkCommandPool pool;
    int memory_type_count;
    // Vulkan reports at most 32 memory types, so the array cannot be too short.
    VkFlags memory_flags[32];
    VkSemaphore timeline;
    VulkanFrame frames[VK_FRAMES];
    int frame;
    int recording;
    // Objects are stamped with next_value when recorded work uses them. That stamp is what later
    // decides whether the GPU may still need them.
    I64 next_value, last_submitted, completed;
    I64 epoch;
    // pending_writes is set when a pass ends and makes the next one start with a memory barrier.
    // rendering is 1 between the begin and end of dynamic rendering. Once lost is set, passes
    // refuse to begin with -6 and draws record nothing.
    int pending_writes, rendering, window_image, lost;
    char error[VK_DEVICE_TEXT];
    int error_len;
    // Frame timer.
    uint64_t ts_mask;
    double ts_period;
    VkQueryPool frame_pool;
    I64 frame_counter;
    int ft_active, ft_pause_written, ft_pending[4];
    double gpu_ms;
    I64 pacing[4];
    // The first entry is also the fallback when a cached sampler cannot be created.
    VkSampler samplers[4];
    // Passes and bindings.
    PassTarget next_targets[VK_TARGETS];
    // The highest slot set plus one, so setting slot 2 gives 3. Beginning a render pass takes it
    // and sets it back to 0.
    int next_target_count;
    I64 next_resolve[VK_TARGETS];
    int next_resolve_window[VK_TARGETS];
    I64 next_depth, next_depth_mip, next_depth_layer;
    int next_depth_clear;
    float next_depth_value;
    // 0 outside a pass, 1 in a render pass, 2 in a compute pass. Draws need 1 and dispatches need
    // 2.
    int pass_kind;
    int att_count;
    VkImageView att_view[VK_TARGETS], att_resolve[VK_TARGETS];
    // att_integer chooses which member of the clear value is filled, raw integers or floats.
    int att_integer[VK_TARGETS], att_clear[VK_TARGETS];
    uint32_t att_format[VK_TARGETS], att_samples, depth_format;  // what a pipeline must match
    float att_color[VK_TARGETS][4];
    VkImageView depth_view;
    int depth_clear;
    float depth_value;
    I64 area_w, area_h;
    // clears_pending is 1 from the start of a render pass until rendering first begins, so that a
    // pass split in two clears once. draws_skipped marks a pass that is open but has nothing to
    // draw into.
    int clears_pending, draws_skipped;
    VkViewport viewport;
    VkRect2D scissor;
    // Both are indices into vk_pipelines, or -1. current_pipeline is the one asked for and
    // bound_pipeline the one last recorded; a difference makes flush_bindings record a bind.
    I64 current_pipeline, bound_pipeline;
    // Storage buffers, images and acceleration structures share the slot numbers but not the
    // arrays. The pipeline's slot kind decides which array is read for a slot.
    BufferSlot storage[VK_SLOTS];
    ImageSlot images[VK_SLOTS];
    BufferSlot vertices[VK_STREAMS];
    BufferSlot index;
    uint32_t index_type;
    VkBuffer uniform_buffer;   // in the current frame's staging ring; 0 after a submission
    I64 uniform_offset, uniform_size;
    uint8_t *uniform_bytes;    // the block's bytes, to upload again into a later frame
    I64 uniform_capacity;
    VkAccelerationStructureKHR accel_slots[VK_SLOTS];
    // vk_reset_bindings leaves this alone, so a table stays bound across passes and pipelines
    // until another is set or the table is freed.
    VkDescriptorSet table_set;
    // What must be recorded again before the next draw. A submission sets all three, since a new
    // command buffer starts with nothing bound.
    int dirty_descriptors, dirty_vertices, dirty_index;
    VkDescriptorSetLayout table_layout;
    // Runs parallel to sampler_cache: the key at an index describes the sampler at the same index,
    // and the first sampler_count entries are valid.
    uint64_t sampler_keys[VK_SAMPLER_CACHE];
    VkSampler sampler_cache[VK_SAMPLER_CACHE];
    int sampler_count;
};
extern VulkanDevice vk_devices[VK_MAX_DEVICES];

// owner is the handle of the device that made it. The record only describes the Vulkan objects;
// recorded work refers to buffer itself, which is why last_use must be stamped before a release
// can be judged.
struct VulkanBuffer {
    int in_use;
    I64 owner;
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint8_t *mapped;
    I64 size, last_use, epoch;
};
extern VulkanBuffer vk_buffers[VK_MAX_BUFFERS];

struct VulkanTexture {
    int in_use;
    I64 owner;
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    // Volumes (kind 2) are sliced by depth, which shrinks with the level. Other kinds are sliced
    // by layers, which does not.
    I64 width, height, depth, layers, mips;
    int kind;
    // format is the program's own code, the one the vk_format_ helpers take. vk_format is the
    // Vulkan value that views and pipelines need.
    uint32_t format, vk_format;
    VkFlags aspect;
    // One tracked layout per level and layer, at index mip * layers + layer: with 3 layers, level
    // 2 layer 1 is entry 7. The slices of a volume share the entry of layer 0.
    uint32_t *layouts;
    // A small cache of views, matched by sub_keys, where a key of 0 marks a free entry. A view
    // pushed out of it may still be in use by recorded work, so it is released through the
    // deferred list.
    VkImageView sub_views[8];
    I64 sub_keys[8];
    I64 last_use;
    int render_target, storage;
    uint32_t samples;
    int tables;  // texture tables that hold it
};
extern VulkanTexture vk_textures[VK_MAX_TEXTURES];

// What draws and dispatches need to know about a pipeline in order to refuse bindings or passes
// that do not fit it. A kind of 1 is compute and runs only in compute passes.
struct VulkanPipeline {
    int in_use;
    I64 owner;
    int kind;
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSetLayout set_layout;
    I64 slot_count;
    // Negative for no binding, 0 and 1 storage buffers, 2 to 6 sampled textures, 7 to 9 storage
    // images (9 through a 64-bit view), 10 an acceleration structure, 11 the texture table.
    // flush_bindings and set_image both rely on these ranges.
    int slot_kinds[VK_SLOTS];
    uint32_t used_slots;  // the slots its shaders read (their bindings were rewritten to them)
    I64 target_count;     // graphics: the colour formats, depth format and samples it renders with
    uint32_t target_formats[VK_TARGETS], depth_format, samples;
    // Set when the shaders read the uniform block. Draws are then refused until one has been
    // given.
    int uniform_block;
    I64 stream_count;
    uint32_t used_streams;  // graphics: the vertex streams its attributes read
};
extern VulkanPipeline vk_pipelines[VK_MAX_PIPELINES];

// Helpers of vk_core.cpp.
VulkanDevice *vk_device_get(I64 h);
VulkanBuffer *vk_buffer_get(I64 h);
VulkanTexture *vk_texture_get(I64 h);
VulkanPipeline *vk_pipeline_get(I64 h);
// The object only when it belongs to the device (an object of another device
// names nothing for this one).
VulkanBuffer *vk_buffer_of(VulkanDevice *d, I64 h);
VulkanTexture *vk_texture_of(VulkanDevice *d, I64 h);
VulkanPipeline *vk_pipeline_of(VulkanDevice *d, I64 h);
I64 vk_handle_of(VulkanDevice *d);
// The device of a creation call: the output handle is set to 0 first, and a
// missing (-1) or lost (-6) device gives its status instead.
VulkanDevice *vk_creation_device(I64 dev, I64 out, I64 *status);
// The lowest free record of a table whose records start with their in-use flag; -1 when full.
int vk_free_slot(const void *records, size_t size, int count);

void vk_error_set(VulkanDevice *d, const char *text);
void vk_error_append(VulkanDevice *d, const char *text);
void vk_error_append_int(VulkanDevice *d, I64 n);
void vk_open_error_set(const char *text);
void vk_open_error_append(const char *text);
void vk_open_error_append_int(I64 n);
void vk_open_error_append_bytes(const char *text, I64 n);

int vk_instance_acquire(int debug);
void vk_instance_release();
struct VkChoice { VkPhysicalDevice physical; int family; int score; };
int vk_choose_physical_device(VkSurfaceKHR surface, int allow_cpu, VkChoice *out);
int vk_queue_family(VkPhysicalDevice pd, VkSurfaceKHR surface);
int vk_device_has_extension(VkPhysicalDevice pd, const char *name);

int vk_memory_type(VulkanDevice *d, uint32_t allowed, VkFlags required, VkFlags preferred);
int vk_buffer_create(VulkanDevice *d, I64 size, VkFlags usage, int host, VkBuffer *buf, VkDeviceMemory *mem,
                     uint8_t **mapped);
// buffer and offset are for the GPU, ptr is where the CPU writes the same bytes. A null ptr means
// the allocation failed.
struct VkUpload { VkBuffer buffer; I64 offset; uint8_t *ptr; };
// Can submit the open command buffer to make room. It must therefore not run between the beginning
// of rendering and the draw.
VkUpload vk_upload_alloc(VulkanDevice *d, I64 size, I64 align);

// Ask for it again after an upload: the upload may have submitted the command buffer returned
// before.
VkCommandBuffer vk_cmd(VulkanDevice *d);
// Callers use it without testing whether rendering is open. It comes before a barrier because
// barriers of this sort are not allowed inside dynamic rendering.
void vk_end_rendering(VulkanDevice *d);
int vk_submit(VulkanDevice *d, VkSemaphore signal);
void vk_wait_value(VulkanDevice *d, I64 v);
int vk_value_done(VulkanDevice *d, I64 v);
void vk_poll_completed(VulkanDevice *d);
int vk_in_use(VulkanDevice *d, I64 last_use);
void vk_defer_release(VulkanDevice *d, int kind, uint64_t a, uint64_t b, uint64_t c);
void vk_release_object(VulkanDevice *d, DeferredRelease *r);

void vk_memory_barrier(VulkanDevice *d);
// Takes a raw image and the old layout, so the caller keeps track of the layout. vk_image_layout
// below works on a texture and its layouts array; its discard flag says that the old contents need
// not survive, as before a clear or a resolve.
void vk_image_barrier(VulkanDevice *d, VkImage image, uint32_t old_layout, uint32_t new_layout, VkFlags aspect,
                      uint32_t mip, uint32_t layer);
void vk_image_layout(VulkanDevice *d, VulkanTexture *t, I64 mip, I64 layer, uint32_t layout, int discard);

void vk_frame_timer_start(VulkanDevice *d);
void vk_frame_timer_pause(VulkanDevice *d);
void vk_frame_timer_resume(VulkanDevice *d);
void vk_frame_timer_stop(VulkanDevice *d);
void vk_samplers_create(VulkanDevice *d);

uint32_t vk_format(I64 code);
int vk_format_block_bytes(I64 code);
int vk_format_texel_bytes(I64 code);
int vk_format_is_integer(I64 code);
int vk_format_is_depth(I64 code);
uint32_t vk_vertex_format(I64 code);

I64 vk_copy_text(const char *text, I64 len, I64 dst, I64 cap);

// vk_device.cpp
I64 vk_device_open(I64 display, I64 window, I64 flags, int allow_cpu, I64 *out);
I64 vk_open_error_text(char *dst, I64 cap);
int vk_swapchain_rebuild(VulkanDevice *d);
int vk_acquire_window_image(VulkanDevice *d);
uint32_t vk_choose_present_mode(VulkanDevice *d);
int vk_vsync_in_effect(VulkanDevice *d);
void vk_release_swapchain_views(VulkanDevice *d);

// vk_resource.cpp
VkImageView vk_texture_subresource_view(VulkanDevice *d, VulkanTexture *t, I64 mip, I64 layer);
I64 vk_read_image(VulkanDevice *d, VkImage image, uint32_t layout, I64 w, I64 h, I64 bpp, uint8_t *dst, I64 pitch);
void vk_buffer_release(I64 dev, I64 buf);
void vk_texture_release(I64 dev, I64 tex);
// To be called for any buffer that recorded work will read. bind_buffer and args_buffer do it for
// bindings and indirect arguments.
void vk_stamp_buffer(VulkanDevice *d, VulkanBuffer *b);

// vk_pipeline.cpp
void vk_pipeline_release(I64 dev, I64 p);
void vk_builders_release(I64 dev);
// Gives 0 on failure. vkx_table_new calls it before it reads table_layout.
VkDescriptorSetLayout vk_table_layout(VulkanDevice *d);

// vk_pass.cpp
void vk_reset_bindings(VulkanDevice *d);
void vk_after_submit(VulkanDevice *d);
void vk_tables_release(I64 dev);
void vk_samplers_release(VulkanDevice *d);
void vk_uniforms_release(VulkanDevice *d);
// Clears the view from the image slots. Call it before the view is released, or a later draw could
// push a dead handle; vk_forget_buffer does the same for buffers.
void vk_forget_view(VulkanDevice *d, VkImageView view);
void vk_forget_buffer(VulkanDevice *d, VkBuffer buf);

// vk_frame.cpp
void vk_timers_release(I64 dev);

// vk_accel.cpp
void vk_accels_release(I64 dev);
