// The few Vulkan types, constants and command signatures the back end uses,
// written out by hand: the loader is opened at run time and every command is
// reached through vkGetInstanceProcAddr, so no Vulkan header or import library
// is needed to build. Layouts follow the Vulkan ABI for 64-bit targets.
#pragma once
#include <cstddef>
#include <cstdint>

// Mirrors the part of Vulkan's binary interface that passes between the program and the driver:
// scalar types, handles, constants and plain structs, with no functions or state of its own. Most
// larger structs open with an sType tag and a pNext pointer, and the driver uses the tag to tell
// how to read the rest, so extra structs can be chained on in a list. Member order, width and
// padding are the contract, since the driver reads and writes these bytes directly. Enumerated
// fields are declared as plain uint32_t, so the compiler does not check that a constant belongs to
// the field it is stored in.
typedef uint32_t VkBool32;
typedef uint32_t VkFlags;
typedef uint64_t VkFlags64;
typedef uint64_t VkDeviceSize;
typedef uint64_t VkDeviceAddress;
typedef int32_t VkResult;

// Dispatchable handles are pointers to structs that are declared but never defined, so they cannot
// be dereferenced here, and the compiler rejects passing one kind where another is expected.
typedef struct VkInstance_T *VkInstance;
typedef struct VkPhysicalDevice_T *VkPhysicalDevice;
typedef struct VkDevice_T *VkDevice;
typedef struct VkQueue_T *VkQueue;
typedef struct VkCommandBuffer_T *VkCommandBuffer;
// Non-dispatchable handles are 64-bit numbers on 64-bit targets.
typedef uint64_t VkBuffer, VkDeviceMemory, VkImage, VkImageView, VkSampler, VkShaderModule,
    VkDescriptorSetLayout, VkPipelineLayout, VkPipeline, VkCommandPool, VkSemaphore, VkQueryPool,
    VkDescriptorPool, VkDescriptorSet, VkSurfaceKHR, VkSwapchainKHR, VkAccelerationStructureKHR;

#if defined(_WIN32)
// The calling convention must match the driver's entry points. 64-bit Windows compilers accept
// __stdcall and ignore it, while 32-bit x86 code would corrupt the stack without it.
#define VKAPI __stdcall
#else
#define VKAPI
#endif
// Generic type for a looked-up command. A pointer of this type has to be cast to the command's
// real signature before it is called.
typedef void(VKAPI *PFN_vkVoidFunction)(void);

// Negative values are errors and positive ones are successes with a remark, so a test for anything
// other than VK_SUCCESS also catches VK_TIMEOUT, VK_INCOMPLETE and VK_SUBOPTIMAL_KHR.
enum : VkResult {
    VK_SUCCESS = 0,
    VK_TIMEOUT = 2,
    // An enumeration call returns this when the caller's array was too small: the array was filled
    // but more entries exist.
    VK_INCOMPLETE = 5,
    VK_ERROR_DEVICE_LOST = -4,
    // The image can still be presented, but the swapchain no longer matches the surface exactly.
    // VK_ERROR_OUT_OF_DATE_KHR, by contrast, means presenting is impossible until the swapchain is
    // recreated.
    VK_SUBOPTIMAL_KHR = 1000001003,
    VK_ERROR_OUT_OF_DATE_KHR = -1000001004,
};

// Values for sType. Small numbers belong to core Vulkan; large ones are 1000000000 + (extension
// number - 1) * 1000 + offset, and keep that value after promotion to core. For example 1000150017
// is extension 151, offset 17. A wrong tag makes the driver misread or skip the struct.
enum : uint32_t {
    VK_STRUCTURE_TYPE_APPLICATION_INFO = 0,
    VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO = 1,
    VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO = 2,
    VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO = 3,
    VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO = 5,
    VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO = 9,
    VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO = 11,
    VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO = 12,
    VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO = 14,
    VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO = 15,
    VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO = 16,
    VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO = 18,
    VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO = 19,
    VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO = 20,
    VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO = 22,
    VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO = 23,
    VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO = 24,
    VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO = 25,
    VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO = 26,
    VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO = 27,
    VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO = 28,
    VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO = 29,
    VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO = 30,
    VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO = 31,
    VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO = 32,
    VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO = 33,
    VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO = 34,
    VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET = 35,
    VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO = 39,
    VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO = 40,
    VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO = 42,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES = 50,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES = 51,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES = 53,
    VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR = 1000001000,
    VK_STRUCTURE_TYPE_PRESENT_INFO_KHR = 1000001001,
    VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR = 1000009000,
    VK_STRUCTURE_TYPE_RENDERING_INFO = 1000044000,
    VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO = 1000044001,
    VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO = 1000044002,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2 = 1000059000,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2 = 1000059001,
    VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO = 1000161000,
    VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO = 1000161003,
    VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO = 1000207002,
    VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO = 1000060000,
    VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO = 1000117002,
    VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR = 1000150000,
    VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR = 1000150002,
    VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR = 1000150004,
    VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR = 1000150005,
    VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR = 1000150006,
    VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR = 1000150007,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR = 1000150013,
    VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR = 1000150017,
    VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR = 1000150020,
    VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO = 1000244001,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR = 1000348013,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_IMAGE_ATOMIC_INT64_FEATURES_EXT = 1000234000,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT = 1000328000,
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_PROPERTIES_EXT = 1000328001,
    VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO = 1000207004,
    VK_STRUCTURE_TYPE_MEMORY_BARRIER_2 = 1000314000,
    VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2 = 1000314002,
    VK_STRUCTURE_TYPE_DEPENDENCY_INFO = 1000314003,
    VK_STRUCTURE_TYPE_SUBMIT_INFO_2 = 1000314004,
    VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO = 1000314005,
    VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO = 1000314006,
};

// Formats name their channels in memory order, so R8G8B8A8 and B8G8R8A8 differ by a red and blue
// swap. The SRGB variants hold the same bits as UNORM but are converted to linear on read and back
// on write.
enum : uint32_t {
    VK_FORMAT_UNDEFINED = 0,
    VK_FORMAT_R8_UNORM = 9,
    VK_FORMAT_R8G8B8A8_UNORM = 37,
    VK_FORMAT_R8G8B8A8_SRGB = 43,
    VK_FORMAT_B8G8R8A8_UNORM = 44,
    VK_FORMAT_B8G8R8A8_SRGB = 50,
    VK_FORMAT_R16_SFLOAT = 76,
    VK_FORMAT_R16G16_SFLOAT = 83,
    VK_FORMAT_R16G16B16A16_SFLOAT = 97,
    VK_FORMAT_R32_UINT = 98,
    VK_FORMAT_R32_SINT = 99,
    VK_FORMAT_R32_SFLOAT = 100,
    VK_FORMAT_R32G32_UINT = 101,
    VK_FORMAT_R32G32_SINT = 102,
    VK_FORMAT_R32G32_SFLOAT = 103,
    VK_FORMAT_R32G32B32_UINT = 104,
    VK_FORMAT_R32G32B32_SINT = 105,
    VK_FORMAT_R32G32B32_SFLOAT = 106,
    VK_FORMAT_R32G32B32A32_UINT = 107,
    VK_FORMAT_R32G32B32A32_SINT = 108,
    VK_FORMAT_R32G32B32A32_SFLOAT = 109,
    VK_FORMAT_R64_UINT = 110,
    VK_FORMAT_D32_SFLOAT = 126,
    // Block-compressed formats store 4 x 4 texel blocks: 8 bytes a block for BC1 and BC4, 16 for
    // the others. A 256 x 256 BC1 level is 64 * 64 * 8 = 32768 bytes.
    VK_FORMAT_BC1_RGB_UNORM_BLOCK = 131,
    VK_FORMAT_BC1_RGB_SRGB_BLOCK = 132,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK = 133,
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK = 134,
    VK_FORMAT_BC2_UNORM_BLOCK = 135,
    VK_FORMAT_BC2_SRGB_BLOCK = 136,
    VK_FORMAT_BC3_UNORM_BLOCK = 137,
    VK_FORMAT_BC3_SRGB_BLOCK = 138,
    VK_FORMAT_BC4_UNORM_BLOCK = 139,
    VK_FORMAT_BC4_SNORM_BLOCK = 140,
    VK_FORMAT_BC5_UNORM_BLOCK = 141,
    VK_FORMAT_BC5_SNORM_BLOCK = 142,
    VK_FORMAT_BC6H_UFLOAT_BLOCK = 143,
    VK_FORMAT_BC6H_SFLOAT_BLOCK = 144,
    VK_FORMAT_BC7_UNORM_BLOCK = 145,
    VK_FORMAT_BC7_SRGB_BLOCK = 146,
};

// One enum holds values from many unrelated Vulkan enums and flag sets, so equal numbers are
// expected and a constant has meaning only in the field it was made for.
enum : uint32_t {
    // VkPhysicalDeviceType
    VK_PHYSICAL_DEVICE_TYPE_OTHER = 0,
    VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU = 1,
    VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU = 2,
    VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU = 3,
    VK_PHYSICAL_DEVICE_TYPE_CPU = 4,
    // VkQueueFlagBits
    VK_QUEUE_GRAPHICS_BIT = 1,
    VK_QUEUE_COMPUTE_BIT = 2,
    // VkMemoryPropertyFlagBits
    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT = 1,
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT = 2,
    // Without this property, host writes must be flushed and device writes invalidated by hand, in
    // ranges aligned to nonCoherentAtomSize.
    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT = 4,
    VK_MEMORY_PROPERTY_HOST_CACHED_BIT = 8,
    // VkBufferUsageFlagBits
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT = 0x1,
    VK_BUFFER_USAGE_TRANSFER_DST_BIT = 0x2,
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT = 0x20,
    VK_BUFFER_USAGE_INDEX_BUFFER_BIT = 0x40,
    VK_BUFFER_USAGE_VERTEX_BUFFER_BIT = 0x80,
    VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT = 0x100,
    // VkImageUsageFlagBits
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT = 0x1,
    VK_IMAGE_USAGE_TRANSFER_DST_BIT = 0x2,
    VK_IMAGE_USAGE_SAMPLED_BIT = 0x4,
    VK_IMAGE_USAGE_STORAGE_BIT = 0x8,
    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT = 0x10,
    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT = 0x20,
    // VkImageCreateFlagBits
    VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT = 0x8,
    // Lets a 3D image be viewed as a 2D array, where the depth slices play the part of layers.
    VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT = 0x20,
    // VkImageType, VkImageViewType
    VK_IMAGE_TYPE_2D = 1,
    VK_IMAGE_TYPE_3D = 2,
    VK_IMAGE_VIEW_TYPE_2D = 1,
    VK_IMAGE_VIEW_TYPE_3D = 2,
    VK_IMAGE_VIEW_TYPE_2D_ARRAY = 5,
    VK_IMAGE_TILING_OPTIMAL = 0,
    VK_IMAGE_ASPECT_COLOR_BIT = 1,
    VK_IMAGE_ASPECT_DEPTH_BIT = 2,
    // VkImageLayout
    VK_IMAGE_LAYOUT_UNDEFINED = 0,
    VK_IMAGE_LAYOUT_GENERAL = 1,
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL = 2,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL = 3,
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL = 5,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL = 6,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL = 7,
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR = 1000001002,
    // Samplers
    VK_FILTER_NEAREST = 0,
    VK_FILTER_LINEAR = 1,
    VK_SAMPLER_MIPMAP_MODE_NEAREST = 0,
    VK_SAMPLER_MIPMAP_MODE_LINEAR = 1,
    VK_SAMPLER_ADDRESS_MODE_REPEAT = 0,
    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE = 2,
    // Descriptors
    VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER = 1,
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE = 3,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER = 7,
    VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR = 1000150000,
    // A set layout with this flag gets its descriptors recorded straight into the command buffer;
    // no set is allocated from a pool for it.
    VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR = 0x1,
    // Permits descriptors in the binding to stay unwritten as long as no shader actually uses
    // them.
    VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT = 0x4,
    // Allowed only on the binding with the highest number in a set; its real length is chosen when
    // the set is allocated.
    VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT = 0x8,
    // Shader stages
    VK_SHADER_STAGE_VERTEX_BIT = 0x1,
    VK_SHADER_STAGE_FRAGMENT_BIT = 0x10,
    VK_SHADER_STAGE_COMPUTE_BIT = 0x20,
    VK_SHADER_STAGE_TASK_BIT_EXT = 0x40,
    VK_SHADER_STAGE_MESH_BIT_EXT = 0x80,
    VK_SHADER_STAGE_ALL = 0x7FFFFFFF,
    VK_PIPELINE_BIND_POINT_GRAPHICS = 0,
    VK_PIPELINE_BIND_POINT_COMPUTE = 1,
    // Fixed-function state
    VK_PRIMITIVE_TOPOLOGY_POINT_LIST = 0,
    VK_PRIMITIVE_TOPOLOGY_LINE_LIST = 1,
    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST = 3,
    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP = 4,
    VK_VERTEX_INPUT_RATE_VERTEX = 0,
    VK_VERTEX_INPUT_RATE_INSTANCE = 1,
    VK_POLYGON_MODE_FILL = 0,
    VK_CULL_MODE_NONE = 0,
    VK_CULL_MODE_FRONT_BIT = 1,
    VK_CULL_MODE_BACK_BIT = 2,
    VK_FRONT_FACE_COUNTER_CLOCKWISE = 0,
    VK_SAMPLE_COUNT_1_BIT = 1,
    VK_COMPARE_OP_ALWAYS = 7,
    VK_STENCIL_OP_KEEP = 0,
    VK_BLEND_FACTOR_ZERO = 0,
    VK_BLEND_FACTOR_ONE = 1,
    VK_BLEND_FACTOR_SRC_ALPHA = 6,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA = 7,
    VK_BLEND_OP_ADD = 0,
    // Shorthand for the four channel bits together: 1 | 2 | 4 | 8 = 0xF.
    VK_COLOR_COMPONENT_RGBA = 0xF,
    VK_DYNAMIC_STATE_VIEWPORT = 0,
    VK_DYNAMIC_STATE_SCISSOR = 1,
    VK_INDEX_TYPE_UINT16 = 0,
    VK_INDEX_TYPE_UINT32 = 1,
    // Rendering
    VK_ATTACHMENT_LOAD_OP_LOAD = 0,
    VK_ATTACHMENT_LOAD_OP_CLEAR = 1,
    VK_ATTACHMENT_STORE_OP_STORE = 0,
    VK_RESOLVE_MODE_NONE = 0,
    // Averages the samples of a texel, which works for float and normalized formats but not for
    // integer ones.
    VK_RESOLVE_MODE_AVERAGE_BIT = 2,
    // Commands, sync and queries
    VK_SHARING_MODE_EXCLUSIVE = 0,
    VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT = 0x2,
    VK_COMMAND_BUFFER_LEVEL_PRIMARY = 0,
    VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT = 0x1,
    VK_SEMAPHORE_TYPE_TIMELINE = 1,
    VK_QUERY_TYPE_TIMESTAMP = 2,
    VK_QUERY_RESULT_64_BIT = 0x1,
    // Put in both queue family fields of an image barrier to say that no ownership transfer takes
    // place. Zero would not say so, because it is a real family index.
    VK_QUEUE_FAMILY_IGNORED = 0xFFFFFFFFu,
    // Format feature bits are numbered differently from image usage bits: storage is 0x2 here but
    // 0x8 as a usage, and color attachment is 0x80 here but 0x10 there. Testing one set with the
    // other's constant gives a wrong answer without any compile error.
    VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT = 0x2,
    VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT = 0x4,
    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT = 0x80,
    // Buffer device addresses and acceleration structures
    VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT = 0x20000,
    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR = 0x80000,
    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR = 0x100000,
    VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT = 0x2,
    VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR = 0,
    VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR = 1,
    VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR = 1,
    VK_GEOMETRY_TYPE_TRIANGLES_KHR = 0,
    VK_GEOMETRY_TYPE_INSTANCES_KHR = 2,
    VK_GEOMETRY_OPAQUE_BIT_KHR = 0x1,
    VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR = 0x1,
    // An update is legal only if the structure was built with this flag.
    VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR = 0x1,
    VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR = 0x4,
    VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR = 0,
    VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR = 1,
    // Marks triangle geometry without indices, where vertices are taken three at a time in order.
    VK_INDEX_TYPE_NONE_KHR = 1000165000,
    // Surfaces and swapchains
    VK_PRESENT_MODE_IMMEDIATE_KHR = 0,
    VK_PRESENT_MODE_MAILBOX_KHR = 1,
    VK_PRESENT_MODE_FIFO_KHR = 2,
    VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR = 0x1,
};

// Synchronization2 masks are 64 bits wide, so they are typed constants rather than members of the
// 32-bit enum above. Namespace-scope const gives each including source its own copy, which avoids
// duplicate symbols at link time.
const VkFlags64 VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT = 0x1;
const VkFlags64 VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT = 0x400;
const VkFlags64 VK_PIPELINE_STAGE_2_HOST_BIT = 0x4000;
const VkFlags64 VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT = 0x10000;
const VkFlags64 VK_ACCESS_2_HOST_READ_BIT = 0x2000;
const VkFlags64 VK_ACCESS_2_MEMORY_READ_BIT = 0x8000;
const VkFlags64 VK_ACCESS_2_MEMORY_WRITE_BIT = 0x10000;
// All bits set: as a range it means from the offset to the end of the buffer.
const uint64_t VK_WHOLE_SIZE = ~0ull;

struct VkExtent2D { uint32_t width, height; };
struct VkExtent3D { uint32_t width, height, depth; };
struct VkOffset2D { int32_t x, y; };
struct VkOffset3D { int32_t x, y, z; };
struct VkRect2D { VkOffset2D offset; VkExtent2D extent; };

// The 4-byte sType is followed by 4 bytes of compiler padding, so pNext sits at byte 8. The same
// holds for the other structs that begin with this pair.
struct VkApplicationInfo {
    uint32_t sType; const void *pNext;
    const char *pApplicationName; uint32_t applicationVersion;
    const char *pEngineName; uint32_t engineVersion; uint32_t apiVersion;
};
struct VkInstanceCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; const VkApplicationInfo *pApplicationInfo;
    uint32_t enabledLayerCount; const char *const *ppEnabledLayerNames;
    uint32_t enabledExtensionCount; const char *const *ppEnabledExtensionNames;
};
struct VkExtensionProperties { char extensionName[256]; uint32_t specVersion; };
struct VkLayerProperties {
    char layerName[256]; uint32_t specVersion, implementationVersion; char description[256];
};

// The driver fills this struct as a whole, so members nobody reads still have to stay in place;
// dropping or reordering one shifts the values after it.
struct VkPhysicalDeviceLimits {
    uint32_t maxImageDimension1D, maxImageDimension2D, maxImageDimension3D, maxImageDimensionCube,
        maxImageArrayLayers, maxTexelBufferElements, maxUniformBufferRange, maxStorageBufferRange,
        maxPushConstantsSize, maxMemoryAllocationCount, maxSamplerAllocationCount;
    // The 11 words above end at byte 44, and 8-byte alignment moves this member to 48.
    VkDeviceSize bufferImageGranularity, sparseAddressSpaceSize;
    uint32_t maxBoundDescriptorSets, maxPerStageDescriptorSamplers,
        maxPerStageDescriptorUniformBuffers, maxPerStageDescriptorStorageBuffers,
        maxPerStageDescriptorSampledImages, maxPerStageDescriptorStorageImages,
        maxPerStageDescriptorInputAttachments, maxPerStageResources, maxDescriptorSetSamplers,
        maxDescriptorSetUniformBuffers, maxDescriptorSetUniformBuffersDynamic,
        maxDescriptorSetStorageBuffers, maxDescriptorSetStorageBuffersDynamic,
        maxDescriptorSetSampledImages, maxDescriptorSetStorageImages,
        maxDescriptorSetInputAttachments, maxVertexInputAttributes, maxVertexInputBindings,
        maxVertexInputAttributeOffset, maxVertexInputBindingStride, maxVertexOutputComponents,
        maxTessellationGenerationLevel, maxTessellationPatchSize,
        maxTessellationControlPerVertexInputComponents,
        maxTessellationControlPerVertexOutputComponents,
        maxTessellationControlPerPatchOutputComponents,
        maxTessellationControlTotalOutputComponents, maxTessellationEvaluationInputComponents,
        maxTessellationEvaluationOutputComponents, maxGeometryShaderInvocations,
        maxGeometryInputComponents, maxGeometryOutputComponents, maxGeometryOutputVertices,
        maxGeometryTotalOutputComponents, maxFragmentInputComponents, maxFragmentOutputAttachments,
        maxFragmentDualSrcAttachments, maxFragmentCombinedOutputResources,
        maxComputeSharedMemorySize, maxComputeWorkGroupCount[3], maxComputeWorkGroupInvocations,
        maxComputeWorkGroupSize[3], subPixelPrecisionBits, subTexelPrecisionBits,
        mipmapPrecisionBits, maxDrawIndexedIndexValue, maxDrawIndirectCount;
    float maxSamplerLodBias, maxSamplerAnisotropy;
    uint32_t maxViewports, maxViewportDimensions[2];
    float viewportBoundsRange[2];
    uint32_t viewportSubPixelBits;
    // The members before this one end at byte 300, so it lands at 304 after 4 bytes of padding.
    // Its width follows the pointer size, one reason the layout holds for 64-bit targets.
    size_t minMemoryMapAlignment;
    VkDeviceSize minTexelBufferOffsetAlignment, minUniformBufferOffsetAlignment,
        minStorageBufferOffsetAlignment;
    int32_t minTexelOffset; uint32_t maxTexelOffset;
    int32_t minTexelGatherOffset; uint32_t maxTexelGatherOffset;
    float minInterpolationOffset, maxInterpolationOffset;
    uint32_t subPixelInterpolationOffsetBits, maxFramebufferWidth, maxFramebufferHeight,
        maxFramebufferLayers;
    VkFlags framebufferColorSampleCounts, framebufferDepthSampleCounts,
        framebufferStencilSampleCounts, framebufferNoAttachmentsSampleCounts;
    uint32_t maxColorAttachments;
    VkFlags sampledImageColorSampleCounts, sampledImageIntegerSampleCounts,
        sampledImageDepthSampleCounts, sampledImageStencilSampleCounts, storageImageSampleCounts;
    uint32_t maxSampleMaskWords;
    VkBool32 timestampComputeAndGraphics;
    // Nanoseconds per timestamp tick. A difference of 1000 ticks at a period of 10 is 10000 ns, or
    // 10 microseconds.
    float timestampPeriod;
    uint32_t maxClipDistances, maxCullDistances, maxCombinedClipAndCullDistances,
        discreteQueuePriorities;
    float pointSizeRange[2], lineWidthRange[2], pointSizeGranularity, lineWidthGranularity;
    VkBool32 strictLines, standardSampleLocations;
    // The members above end at byte 476; padding brings this to 480, and three 8-byte sizes finish
    // the struct at 504, the size asserted below.
    VkDeviceSize optimalBufferCopyOffsetAlignment, optimalBufferCopyRowPitchAlignment,
        nonCoherentAtomSize;
};
// Five words, the name and the UUID take 20 + 256 + 16 = 292 bytes, so limits starts at 296 and
// ends at 800. Five more words reach 820, rounded up to 824 for 8-byte alignment.
struct VkPhysicalDeviceProperties {
    uint32_t apiVersion, driverVersion, vendorID, deviceID, deviceType;
    char deviceName[256];
    uint8_t pipelineCacheUUID[16];
    VkPhysicalDeviceLimits limits;
    // Five separate sparse-resource flags in Vulkan, kept as an array just to hold their space.
    VkBool32 sparseProperties[5];
};
// Stops the build if a member is lost or has the wrong width. Two swapped members of equal size
// would still pass, so order has to be checked by eye.
static_assert(sizeof(VkPhysicalDeviceLimits) == 504, "limits layout");
static_assert(sizeof(VkPhysicalDeviceProperties) == 824, "properties layout");
// Head of a property query. The caller sets sType and pNext on it and on the structs chained to it
// before the call, because the driver walks the chain and fills in the rest; an unset pNext would
// be followed as a pointer.
struct VkPhysicalDeviceProperties2 { uint32_t sType; void *pNext; VkPhysicalDeviceProperties properties; };
struct VkPhysicalDeviceVulkan11Properties {
    uint32_t sType; void *pNext;
    uint8_t deviceUUID[16], driverUUID[16], deviceLUID[8];
    // deviceLUID and deviceNodeMask carry meaning only when deviceLUIDValid is true.
    uint32_t deviceNodeMask; VkBool32 deviceLUIDValid;
    uint32_t subgroupSize; VkFlags subgroupSupportedStages, subgroupSupportedOperations;
    VkBool32 subgroupQuadOperationsInAllStages; uint32_t pointClippingBehavior;
    uint32_t maxMultiviewViewCount, maxMultiviewInstanceIndex; VkBool32 protectedNoFault;
    uint32_t maxPerSetDescriptors; VkDeviceSize maxMemoryAllocationSize;
};

// Core features, in their fixed order; only the ones read are named.
enum {
    // Each value is an index into f of VkPhysicalDeviceFeatures2, counted from zero in Vulkan's
    // member order. VKF_shaderInt64 is 40, so its flag lies at byte 16 + 40 * 4 = 176. VKF_COUNT
    // sizes the array and must cover the unnamed features too, since the driver writes all 55.
    VKF_imageCubeArray = 2, VKF_independentBlend = 3, VKF_geometryShader = 4,
    VKF_multiDrawIndirect = 9, VKF_drawIndirectFirstInstance = 10, VKF_samplerAnisotropy = 19,
    VKF_textureCompressionBC = 22, VKF_vertexPipelineStoresAndAtomics = 25,
    VKF_fragmentStoresAndAtomics = 26, VKF_shaderStorageImageExtendedFormats = 29,
    VKF_shaderSampledImageArrayDynamicIndexing = 34, VKF_shaderInt64 = 40, VKF_COUNT = 55,
};
// Serves in both directions: a query fills f with what the device supports, and the same struct
// chained to VkDeviceCreateInfo says what to enable. Passing a query result on unchanged therefore
// enables everything reported.
struct VkPhysicalDeviceFeatures2 { uint32_t sType; void *pNext; VkBool32 f[VKF_COUNT]; };
// Vulkan 1.2 features, by position.
enum {
    VK12_drawIndirectCount = 1, VK12_shaderBufferInt64Atomics = 5,
    VK12_shaderSampledImageArrayNonUniformIndexing = 14, VK12_descriptorBindingPartiallyBound = 27,
    VK12_descriptorBindingVariableDescriptorCount = 28, VK12_runtimeDescriptorArray = 29,
    VK12_timelineSemaphore = 37, VK12_bufferDeviceAddress = 38, VK12_COUNT = 47,
};
// Has its own numbering: index 5 here is shaderBufferInt64Atomics, while index 5 in the 1.3 struct
// is shaderDemoteToHelperInvocation. Use VK12_ constants with this array and VK13_ constants with
// the other.
struct VkPhysicalDeviceVulkan12Features { uint32_t sType; void *pNext; VkBool32 f[VK12_COUNT]; };
enum {
    VK13_shaderDemoteToHelperInvocation = 5, VK13_synchronization2 = 9, VK13_dynamicRendering = 12,
    VK13_COUNT = 15,
};
struct VkPhysicalDeviceVulkan13Features { uint32_t sType; void *pNext; VkBool32 f[VK13_COUNT]; };

struct VkPhysicalDeviceMeshShaderFeaturesEXT {
    uint32_t sType; void *pNext; VkBool32 taskShader, meshShader, multiviewMeshShader,
        primitiveFragmentShadingRateMeshShader, meshShaderQueries;
};
// Mesh-shader limits: 36 words after pNext; the three read are named by position.
enum { MESH_maxTaskPayloadSize = 8, MESH_maxMeshOutputVertices = 24, MESH_maxMeshOutputPrimitives = 25 };
// Filled by the driver when chained to VkPhysicalDeviceProperties2. Array limits take three words
// each, so positions count words rather than Vulkan member names; v must keep all 36 words or the
// driver would write past its end.
struct VkPhysicalDeviceMeshShaderPropertiesEXT { uint32_t sType; void *pNext; uint32_t v[36]; };

// Covers atomics on 64-bit image texels, which is a separate feature from the 64-bit buffer
// atomics in the 1.2 struct.
struct VkPhysicalDeviceShaderImageAtomicInt64FeaturesEXT {
    uint32_t sType; void *pNext; VkBool32 shaderImageInt64Atomics, sparseImageInt64Atomics;
};
// Features are reported per tiling, so an image created with VK_IMAGE_TILING_OPTIMAL is checked
// against optimalTilingFeatures.
struct VkFormatProperties { VkFlags linearTilingFeatures, optimalTilingFeatures, bufferFeatures; };
// Chained to an image view to narrow the usage it inherits from its image. An sRGB view of a
// storage image, for instance, can drop the storage bit when the sRGB format does not support it.
struct VkImageViewUsageCreateInfo { uint32_t sType; const void *pNext; VkFlags usage; };

struct VkPhysicalDeviceAccelerationStructureFeaturesKHR {
    uint32_t sType; void *pNext; VkBool32 accelerationStructure, accelerationStructureCaptureReplay,
        accelerationStructureIndirectBuild, accelerationStructureHostCommands,
        descriptorBindingAccelerationStructureUpdateAfterBind;
};
struct VkPhysicalDeviceRayQueryFeaturesKHR { uint32_t sType; void *pNext; VkBool32 rayQuery; };
// Chained to VkMemoryAllocateInfo. deviceMask is read only if its own flag bit is set in flags.
struct VkMemoryAllocateFlagsInfo { uint32_t sType; const void *pNext; VkFlags flags; uint32_t deviceMask; };
struct VkBufferDeviceAddressInfo { uint32_t sType; const void *pNext; VkBuffer buffer; };
// Addresses here are GPU addresses; Vulkan declares them as 8-byte unions with a host pointer, so
// a plain 64-bit number has the same layout. maxVertex is the highest vertex index, not a count:
// 100 vertices give 99. A transformData of 0 means no transform.
struct VkAccelerationStructureGeometryTrianglesDataKHR {
    uint32_t sType; const void *pNext; uint32_t vertexFormat; VkDeviceAddress vertexData;
    VkDeviceSize vertexStride; uint32_t maxVertex, indexType; VkDeviceAddress indexData, transformData;
};
// With arrayOfPointers false, data addresses tightly packed 64-byte instances; with it true, data
// addresses a list of instance addresses.
struct VkAccelerationStructureGeometryInstancesDataKHR {
    uint32_t sType; const void *pNext; VkBool32 arrayOfPointers; VkDeviceAddress data;
};
// geometryType in the enclosing struct tells the driver which arm to read, and that arm needs its
// own sType. Triangles is the larger arm and sets the union's size.
union VkAccelerationStructureGeometryDataKHR {
    VkAccelerationStructureGeometryTrianglesDataKHR triangles;
    VkAccelerationStructureGeometryInstancesDataKHR instances;
};
struct VkAccelerationStructureGeometryKHR {
    uint32_t sType; const void *pNext; uint32_t geometryType; VkAccelerationStructureGeometryDataKHR geometry;
    VkFlags flags;
};
// Used first to ask for sizes, when the handles and scratch address are ignored, and again to
// record the build. Update mode reads srcAccelerationStructure and writes
// dstAccelerationStructure, which may be the same one. Geometries come through pGeometries or
// ppGeometries, with the other left null.
struct VkAccelerationStructureBuildGeometryInfoKHR {
    uint32_t sType; const void *pNext; uint32_t type; VkFlags flags; uint32_t mode;
    VkAccelerationStructureKHR srcAccelerationStructure, dstAccelerationStructure; uint32_t geometryCount;
    const VkAccelerationStructureGeometryKHR *pGeometries; const VkAccelerationStructureGeometryKHR *const *ppGeometries;
    VkDeviceAddress scratchData;
};
// One per geometry. primitiveCount counts triangles or instances, not indices: 36 indices make 12.
// primitiveOffset and transformOffset are in bytes, while firstVertex is a vertex number.
struct VkAccelerationStructureBuildRangeInfoKHR { uint32_t primitiveCount, primitiveOffset, firstVertex, transformOffset; };
struct VkAccelerationStructureBuildSizesInfoKHR {
    // The update scratch size comes before the build scratch size. Scratch for a full build has to
    // be sized from the latter.
    uint32_t sType; const void *pNext; VkDeviceSize accelerationStructureSize, updateScratchSize, buildScratchSize;
};
// The structure lives inside a buffer created with the acceleration-structure storage usage;
// offset must be a multiple of 256, and size comes from the size query.
struct VkAccelerationStructureCreateInfoKHR {
    uint32_t sType; const void *pNext; VkFlags createFlags; VkBuffer buffer; VkDeviceSize offset, size;
    uint32_t type; VkDeviceAddress deviceAddress;
};
struct VkAccelerationStructureDeviceAddressInfoKHR {
    uint32_t sType; const void *pNext; VkAccelerationStructureKHR accelerationStructure;
};
// Chained to VkWriteDescriptorSet, whose three data pointers are not used for this descriptor
// type. The count here must equal that struct's descriptorCount.
struct VkWriteDescriptorSetAccelerationStructureKHR {
    uint32_t sType; const void *pNext; uint32_t accelerationStructureCount;
    const VkAccelerationStructureKHR *pAccelerationStructures;
};
// One instance of a top-level structure: a 3 x 4 transform, then 24-bit
// custom index and 8-bit mask, 24-bit binding-table offset and 8-bit flags,
// then the bottom-level structure's address.
struct VkAccelerationStructureInstanceKHR {
    // The transform is stored row by row, so the translation is in elements 3, 7 and 11. The
    // first-named part of each packed word sits in the low 24 bits: index 5 with mask 0xFF is
    // 0xFF000005, and flag 0x1 with offset 0 is 0x01000000. A mask of 0 hides the instance from
    // all rays.
    float transform[12]; uint32_t index_mask, offset_flags; uint64_t reference;
};
// 48 bytes of transform, two words and an address make 64. The GPU steps through instance arrays
// by this size.
static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64, "instance layout");

struct VkQueueFamilyProperties {
    // timestampValidBits tells how many low bits of a timestamp count; 0 means the family cannot
    // write timestamps.
    VkFlags queueFlags; uint32_t queueCount, timestampValidBits; VkExtent3D minImageTransferGranularity;
};
struct VkMemoryType { VkFlags propertyFlags; uint32_t heapIndex; };
struct VkMemoryHeap { VkDeviceSize size; VkFlags flags; };
// The driver fills both fixed arrays, but entries past memoryTypeCount and memoryHeapCount mean
// nothing. A type's heapIndex points into memoryHeaps.
struct VkPhysicalDeviceMemoryProperties {
    uint32_t memoryTypeCount; VkMemoryType memoryTypes[32];
    uint32_t memoryHeapCount; VkMemoryHeap memoryHeaps[16];
};
struct VkDeviceQueueCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t queueFamilyIndex, queueCount;
    // Points to queueCount floats between 0 and 1, one per queue.
    const float *pQueuePriorities;
};
struct VkDeviceCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags;
    uint32_t queueCreateInfoCount; const VkDeviceQueueCreateInfo *pQueueCreateInfos;
    uint32_t enabledLayerCount; const char *const *ppEnabledLayerNames;
    uint32_t enabledExtensionCount; const char *const *ppEnabledExtensionNames;
    // Must be null when VkPhysicalDeviceFeatures2 is in the pNext chain, since both would state
    // the core features.
    const void *pEnabledFeatures;
};
struct VkBufferCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; VkDeviceSize size; VkFlags usage;
    // With exclusive sharing the family count and list are ignored.
    uint32_t sharingMode, queueFamilyIndexCount; const uint32_t *pQueueFamilyIndices;
};
// Bit i of memoryTypeBits allows memoryTypes[i]: a value of 0xA (binary 1010) permits types 1 and
// 3. The type chosen must have its bit set here as well as the wanted property flags.
struct VkMemoryRequirements { VkDeviceSize size, alignment; uint32_t memoryTypeBits; };
struct VkMemoryAllocateInfo {
    uint32_t sType; const void *pNext; VkDeviceSize allocationSize; uint32_t memoryTypeIndex;
};
// A 2D image needs extent.depth 1, and a 3D image needs arrayLayers 1; zero is invalid for either,
// so a zeroed struct is not a usable default.
struct VkImageCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t imageType, format; VkExtent3D extent;
    uint32_t mipLevels, arrayLayers, samples, tiling; VkFlags usage;
    uint32_t sharingMode, queueFamilyIndexCount; const uint32_t *pQueueFamilyIndices;
    uint32_t initialLayout;
};
// Zero in a channel means identity, so a zero-filled mapping leaves the channels in place.
struct VkComponentMapping { uint32_t r, g, b, a; };
struct VkImageSubresourceRange {
    VkFlags aspectMask; uint32_t baseMipLevel, levelCount, baseArrayLayer, layerCount;
};
struct VkImageViewCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; VkImage image; uint32_t viewType, format;
    VkComponentMapping components; VkImageSubresourceRange subresourceRange;
};
struct VkSamplerCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t magFilter, minFilter, mipmapMode,
        addressModeU, addressModeV, addressModeW;
    float mipLodBias; VkBool32 anisotropyEnable; float maxAnisotropy; VkBool32 compareEnable;
    // Sampling is clamped to minLod through maxLod, so a maxLod left at 0 keeps the sampler on the
    // view's first mip level.
    uint32_t compareOp; float minLod, maxLod; uint32_t borderColor; VkBool32 unnormalizedCoordinates;
};
struct VkShaderModuleCreateInfo {
    // codeSize is in bytes although pCode points to 32-bit words: 100 words of SPIR-V give 400. It
    // must be a multiple of 4.
    uint32_t sType; const void *pNext; VkFlags flags; size_t codeSize; const uint32_t *pCode;
};
struct VkDescriptorSetLayoutBinding {
    // For a binding with a variable count, descriptorCount is the upper limit rather than the
    // final length.
    uint32_t binding, descriptorType, descriptorCount; VkFlags stageFlags;
    const VkSampler *pImmutableSamplers;
};
struct VkDescriptorSetLayoutCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t bindingCount;
    const VkDescriptorSetLayoutBinding *pBindings;
};
// Chained to the set layout's create info. pBindingFlags runs parallel to pBindings, so reordering
// one means reordering the other.
struct VkDescriptorSetLayoutBindingFlagsCreateInfo {
    uint32_t sType; const void *pNext; uint32_t bindingCount; const VkFlags *pBindingFlags;
};
struct VkPipelineLayoutCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t setLayoutCount;
    const VkDescriptorSetLayout *pSetLayouts; uint32_t pushConstantRangeCount; const void *pPushConstantRanges;
};
struct VkPipelineShaderStageCreateInfo {
    // stage takes a single shader stage bit, and pName must match an entry point in the module.
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t stage; VkShaderModule module;
    const char *pName; const void *pSpecializationInfo;
};
struct VkComputePipelineCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; VkPipelineShaderStageCreateInfo stage;
    VkPipelineLayout layout; VkPipeline basePipelineHandle; int32_t basePipelineIndex;
};
struct VkVertexInputBindingDescription { uint32_t binding, stride, inputRate; };
// location matches the shader input, binding picks the buffer slot, and offset is in bytes from
// the start of that slot's element.
struct VkVertexInputAttributeDescription { uint32_t location, binding, format, offset; };
struct VkPipelineVertexInputStateCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags;
    uint32_t vertexBindingDescriptionCount; const VkVertexInputBindingDescription *pVertexBindingDescriptions;
    uint32_t vertexAttributeDescriptionCount;
    const VkVertexInputAttributeDescription *pVertexAttributeDescriptions;
};
struct VkPipelineInputAssemblyStateCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t topology; VkBool32 primitiveRestartEnable;
};
// When viewport and scissor are dynamic states the two pointers are ignored and may be null, but
// the counts are still read.
struct VkPipelineViewportStateCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t viewportCount; const void *pViewports;
    uint32_t scissorCount; const void *pScissors;
};
struct VkPipelineRasterizationStateCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; VkBool32 depthClampEnable,
        rasterizerDiscardEnable; uint32_t polygonMode; VkFlags cullMode; uint32_t frontFace;
    VkBool32 depthBiasEnable; float depthBiasConstantFactor, depthBiasClamp, depthBiasSlopeFactor,
        lineWidth;
};
struct VkPipelineMultisampleStateCreateInfo {
    // Has to agree with the sample count of the attachments drawn to.
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t rasterizationSamples;
    VkBool32 sampleShadingEnable; float minSampleShading; const uint32_t *pSampleMask;
    VkBool32 alphaToCoverageEnable, alphaToOneEnable;
};
struct VkStencilOpState {
    uint32_t failOp, passOp, depthFailOp, compareOp, compareMask, writeMask, reference;
};
struct VkPipelineDepthStencilStateCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; VkBool32 depthTestEnable, depthWriteEnable;
    uint32_t depthCompareOp; VkBool32 depthBoundsTestEnable, stencilTestEnable;
    VkStencilOpState front, back; float minDepthBounds, maxDepthBounds;
};
// With blendEnable off the factors and operations are ignored, but colorWriteMask still applies; a
// mask of 0 writes nothing.
struct VkPipelineColorBlendAttachmentState {
    VkBool32 blendEnable; uint32_t srcColorBlendFactor, dstColorBlendFactor, colorBlendOp,
        srcAlphaBlendFactor, dstAlphaBlendFactor, alphaBlendOp; VkFlags colorWriteMask;
};
struct VkPipelineColorBlendStateCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; VkBool32 logicOpEnable; uint32_t logicOp;
    // One entry per color attachment, matching the count in VkPipelineRenderingCreateInfo. Entries
    // may differ only if independentBlend is enabled.
    uint32_t attachmentCount; const VkPipelineColorBlendAttachmentState *pAttachments;
    float blendConstants[4];
};
struct VkPipelineDynamicStateCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t dynamicStateCount;
    const uint32_t *pDynamicStates;
};
// Chained to the graphics pipeline in place of a render pass. The formats must match the views
// bound when rendering begins, and VK_FORMAT_UNDEFINED marks an attachment that is absent.
struct VkPipelineRenderingCreateInfo {
    uint32_t sType; const void *pNext; uint32_t viewMask, colorAttachmentCount;
    const uint32_t *pColorAttachmentFormats; uint32_t depthAttachmentFormat, stencilAttachmentFormat;
};
struct VkGraphicsPipelineCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t stageCount;
    const VkPipelineShaderStageCreateInfo *pStages;
    const VkPipelineVertexInputStateCreateInfo *pVertexInputState;
    const VkPipelineInputAssemblyStateCreateInfo *pInputAssemblyState;
    const void *pTessellationState;
    const VkPipelineViewportStateCreateInfo *pViewportState;
    const VkPipelineRasterizationStateCreateInfo *pRasterizationState;
    const VkPipelineMultisampleStateCreateInfo *pMultisampleState;
    const VkPipelineDepthStencilStateCreateInfo *pDepthStencilState;
    const VkPipelineColorBlendStateCreateInfo *pColorBlendState;
    const VkPipelineDynamicStateCreateInfo *pDynamicState;
    // No render pass handle type is declared, so a bare 64-bit number holds its place; it is 0 for
    // dynamic rendering.
    VkPipelineLayout layout; uint64_t renderPass; uint32_t subpass;
    VkPipeline basePipelineHandle; int32_t basePipelineIndex;
};
struct VkCommandPoolCreateInfo { uint32_t sType; const void *pNext; VkFlags flags; uint32_t queueFamilyIndex; };
struct VkCommandBufferAllocateInfo {
    uint32_t sType; const void *pNext; VkCommandPool commandPool; uint32_t level, commandBufferCount;
};
// pInheritanceInfo matters only to secondary command buffers and is ignored for primary ones.
struct VkCommandBufferBeginInfo { uint32_t sType; const void *pNext; VkFlags flags; const void *pInheritanceInfo; };
// Chained to VkSemaphoreCreateInfo. Without it the semaphore is binary and has no counter value.
struct VkSemaphoreTypeCreateInfo { uint32_t sType; const void *pNext; uint32_t semaphoreType; uint64_t initialValue; };
struct VkSemaphoreCreateInfo { uint32_t sType; const void *pNext; VkFlags flags; };
struct VkSemaphoreWaitInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t semaphoreCount;
    // Parallel arrays of semaphoreCount entries. With flags 0 the wait ends when all semaphores
    // have reached their values; the bit for waiting on any one is not declared here.
    const VkSemaphore *pSemaphores; const uint64_t *pValues;
};
// value is used for timeline semaphores and ignored for binary ones. On a wait, stageMask names
// the stages held back; on a signal, the stages that must finish first.
struct VkSemaphoreSubmitInfo {
    uint32_t sType; const void *pNext; VkSemaphore semaphore; uint64_t value; VkFlags64 stageMask;
    uint32_t deviceIndex;
};
struct VkCommandBufferSubmitInfo { uint32_t sType; const void *pNext; VkCommandBuffer commandBuffer; uint32_t deviceMask; };
struct VkSubmitInfo2 {
    uint32_t sType; const void *pNext; VkFlags flags;
    uint32_t waitSemaphoreInfoCount; const VkSemaphoreSubmitInfo *pWaitSemaphoreInfos;
    uint32_t commandBufferInfoCount; const VkCommandBufferSubmitInfo *pCommandBufferInfos;
    uint32_t signalSemaphoreInfoCount; const VkSemaphoreSubmitInfo *pSignalSemaphoreInfos;
};
struct VkQueryPoolCreateInfo {
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t queryType, queryCount;
    VkFlags pipelineStatistics;
};
// Work in the source stages finishes, and its writes become available, before the destination
// stages run and see them. A stage mask alone orders execution; the access masks are what make the
// data visible.
struct VkMemoryBarrier2 {
    uint32_t sType; const void *pNext; VkFlags64 srcStageMask, srcAccessMask, dstStageMask, dstAccessMask;
};
struct VkImageMemoryBarrier2 {
    uint32_t sType; const void *pNext; VkFlags64 srcStageMask, srcAccessMask, dstStageMask, dstAccessMask;
    // oldLayout must be the image's actual layout or VK_IMAGE_LAYOUT_UNDEFINED, and newLayout is
    // what later commands then have to name.
    uint32_t oldLayout, newLayout, srcQueueFamilyIndex, dstQueueFamilyIndex; VkImage image;
    VkImageSubresourceRange subresourceRange;
};
struct VkDependencyInfo {
    uint32_t sType; const void *pNext; VkFlags dependencyFlags;
    uint32_t memoryBarrierCount; const VkMemoryBarrier2 *pMemoryBarriers;
    uint32_t bufferMemoryBarrierCount; const void *pBufferMemoryBarriers;
    uint32_t imageMemoryBarrierCount; const VkImageMemoryBarrier2 *pImageMemoryBarriers;
};
// Three readings of the same 16 bytes. The member must match the format's class: writing 1.0f for
// an integer attachment would clear it to the float's bit pattern.
union VkClearColorValue { float float32[4]; int32_t int32[4]; uint32_t uint32[4]; };
struct VkClearDepthStencilValue { float depth; uint32_t stencil; };
union VkClearValue { VkClearColorValue color; VkClearDepthStencilValue depthStencil; };
struct VkRenderingAttachmentInfo {
    // imageView is the one drawn to. With a resolve mode other than none, its samples are resolved
    // into resolveImageView when rendering ends. clearValue is read only for
    // VK_ATTACHMENT_LOAD_OP_CLEAR.
    uint32_t sType; const void *pNext; VkImageView imageView; uint32_t imageLayout, resolveMode;
    VkImageView resolveImageView; uint32_t resolveImageLayout, loadOp, storeOp; VkClearValue clearValue;
};
struct VkRenderingInfo {
    // layerCount must be at least 1 when viewMask is 0, even for an ordinary single-layer image.
    uint32_t sType; const void *pNext; VkFlags flags; VkRect2D renderArea; uint32_t layerCount,
        viewMask, colorAttachmentCount; const VkRenderingAttachmentInfo *pColorAttachments;
    const VkRenderingAttachmentInfo *pDepthAttachment, *pStencilAttachment;
};
// A negative height with y moved to the bottom edge flips the picture: y = 720, height = -720
// makes the vertical axis point up.
struct VkViewport { float x, y, width, height, minDepth, maxDepth; };
struct VkDescriptorBufferInfo { VkBuffer buffer; VkDeviceSize offset, range; };
// A storage image uses only the view and layout; the sampler is read for combined image samplers.
// imageLayout must match the image's layout when the shader runs.
struct VkDescriptorImageInfo { VkSampler sampler; VkImageView imageView; uint32_t imageLayout; };
// descriptorType decides which source is read: pImageInfo for images, pBufferInfo for buffers, or
// the pNext chain for acceleration structures. dstSet is ignored when descriptors are pushed into
// a command buffer.
struct VkWriteDescriptorSet {
    uint32_t sType; const void *pNext; VkDescriptorSet dstSet; uint32_t dstBinding, dstArrayElement,
        descriptorCount, descriptorType; const VkDescriptorImageInfo *pImageInfo;
    const VkDescriptorBufferInfo *pBufferInfo; const void *pTexelBufferView;
};
struct VkDescriptorPoolSize { uint32_t type, descriptorCount; };
struct VkDescriptorPoolCreateInfo {
    // maxSets limits the number of sets, and the pool sizes limit descriptors summed over all of
    // them; allocation can fail on either.
    uint32_t sType; const void *pNext; VkFlags flags; uint32_t maxSets, poolSizeCount;
    const VkDescriptorPoolSize *pPoolSizes;
};
struct VkDescriptorSetAllocateInfo {
    uint32_t sType; const void *pNext; VkDescriptorPool descriptorPool; uint32_t descriptorSetCount;
    const VkDescriptorSetLayout *pSetLayouts;
};
struct VkDescriptorSetVariableDescriptorCountAllocateInfo {
    // One count per set being allocated, giving the length of its variable-sized binding, up to
    // the descriptorCount in the layout.
    uint32_t sType; const void *pNext; uint32_t descriptorSetCount; const uint32_t *pDescriptorCounts;
};
struct VkBufferCopy { VkDeviceSize srcOffset, dstOffset, size; };
struct VkImageSubresourceLayers { VkFlags aspectMask; uint32_t mipLevel, baseArrayLayer, layerCount; };
struct VkBufferImageCopy {
    // Row length and image height are in texels, not bytes, and 0 means tightly packed to
    // imageExtent. With 4-byte texels a row length of 256 puts rows 1024 bytes apart.
    VkDeviceSize bufferOffset; uint32_t bufferRowLength, bufferImageHeight;
    VkImageSubresourceLayers imageSubresource; VkOffset3D imageOffset; VkExtent3D imageExtent;
};
// The two offsets are opposite corners, with the second one exclusive, and differing sizes cause
// scaling. Halving a 256-wide mip level uses x from 0 to 256 in the source and 0 to 128 in the
// destination; z runs from 0 to 1 for 2D images.
struct VkImageBlit {
    VkImageSubresourceLayers srcSubresource; VkOffset3D srcOffsets[2];
    VkImageSubresourceLayers dstSubresource; VkOffset3D dstOffsets[2];
};
struct VkImageFormatProperties {
    VkExtent3D maxExtent; uint32_t maxMipLevels, maxArrayLayers; VkFlags sampleCounts;
    VkDeviceSize maxResourceSize;
};
struct VkSurfaceCapabilitiesKHR {
    // A maxImageCount of 0 means no upper limit, so clamping to it directly would give 0 images. A
    // currentExtent of 0xFFFFFFFF means the surface takes its size from the swapchain.
    uint32_t minImageCount, maxImageCount; VkExtent2D currentExtent, minImageExtent, maxImageExtent;
    uint32_t maxImageArrayLayers; VkFlags supportedTransforms; uint32_t currentTransform;
    VkFlags supportedCompositeAlpha, supportedUsageFlags;
};
struct VkSurfaceFormatKHR { uint32_t format, colorSpace; };
struct VkSwapchainCreateInfoKHR {
    uint32_t sType; const void *pNext; VkFlags flags; VkSurfaceKHR surface; uint32_t minImageCount,
        imageFormat, imageColorSpace; VkExtent2D imageExtent; uint32_t imageArrayLayers;
    VkFlags imageUsage; uint32_t imageSharingMode, queueFamilyIndexCount;
    const uint32_t *pQueueFamilyIndices; uint32_t preTransform; VkFlags compositeAlpha;
    // Passing the previous swapchain lets the driver reuse its resources. It is retired by the
    // call but still has to be destroyed by its owner.
    uint32_t presentMode; VkBool32 clipped; VkSwapchainKHR oldSwapchain;
};
struct VkPresentInfoKHR {
    uint32_t sType; const void *pNext; uint32_t waitSemaphoreCount; const VkSemaphore *pWaitSemaphores;
    // pSwapchains and pImageIndices are parallel, pairing each swapchain with the image to show.
    // pResults may be null; otherwise it receives one result per swapchain.
    uint32_t swapchainCount; const VkSwapchainKHR *pSwapchains; const uint32_t *pImageIndices;
    VkResult *pResults;
};
struct VkWin32SurfaceCreateInfoKHR {
    // The window handles are plain pointers, the same size as HINSTANCE and HWND, so the Windows
    // headers are not needed.
    uint32_t sType; const void *pNext; VkFlags flags; void *hinstance; void *hwnd;
};
