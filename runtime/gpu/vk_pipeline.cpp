// Pipelines: builders that gather shader stages (SPIR-V as base64 text, its
// binding numbers rewritten to the builder's slots), fixed state and binding
// slots, and turn them into graphics or compute pipelines for dynamic rendering.
#include <cstdlib>
#include <cstring>

#include "vk_internal.h"

// Collects the parts of a GPU pipeline in a fixed table of builders and turns each finished
// builder into an entry of vk_pipelines. A caller begins a builder, declares its binding slots,
// adds shader stages and fixed state in between, and ends it. Slots must come before stages,
// because a stage rewrites its shader's binding numbers by looking them up among the slots
// declared so far. A failed stage is remembered in the builder's status and reported when the
// builder ends. Ending gives the builder back whether or not a pipeline was made, and a released
// pipeline waits for the GPU if work may still use it.
struct BuilderSlot { int in_use, kind, binding[5]; };
struct BuilderStream { I64 stride; int per_instance, in_use; };
struct BuilderAttr { int stream, location; uint32_t format; I64 offset; };
// One pipeline under construction. A non-zero status blocks further stages and becomes the result
// of vkx_pipeline_end. The arrays of five are indexed by stage in the order of STAGE_FLAGS:
// vertex, pixel, compute, task, mesh.
struct VulkanPipelineBuilder {
    int in_use;
    I64 owner;
    int kind, topology, blend;
    uint32_t targets[VK_TARGETS];
    I64 target_count;
    int depth_test, depth_write;
    uint32_t depth_compare, cull, front;
    uint32_t samples;
    int status;
    VkShaderModule modules[5];
    char entry[5][64];
    // Stages whose shader used the uniform block's binding; vkx_pipeline_end makes binding 32
    // visible to exactly these.
    VkFlags uniform_stages;
    uint32_t used_slots;  // slots a shader's binding decorations were rewritten to
    BuilderSlot slots[VK_SLOTS];
    BuilderStream streams[VK_STREAMS];
    BuilderAttr attrs[16];
    I64 attr_count;
};
static VulkanPipelineBuilder builders[VK_MAX_BUILDERS];

static const VkFlags STAGE_FLAGS[5] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                       VK_SHADER_STAGE_COMPUTE_BIT, VK_SHADER_STAGE_TASK_BIT_EXT,
                                       VK_SHADER_STAGE_MESH_BIT_EXT};

// The builder, when it was begun on this device.
static VulkanPipelineBuilder *builder_of(VulkanDevice *d, I64 h) {
    // Handles are the table index plus one, so 0 can mean no builder. The range test has to come
    // first, since the later tests index the table with h - 1.
    if (!d || h < 1 || h > VK_MAX_BUILDERS || !builders[h - 1].in_use || builders[h - 1].owner != vk_handle_of(d))
        return nullptr;
    return &builders[h - 1];
}
static VulkanPipelineBuilder *builder_for(I64 dev, I64 h) { return builder_of(vk_device_get(dev), h); }

// Zeroes each handle after destroying it, so a second call on the same builder does nothing.
static void destroy_modules(VulkanDevice *d, VulkanPipelineBuilder *b) {
    for (int i = 0; i < 5; i++)
        if (b->modules[i]) vk.vkDestroyShaderModule(d->device, b->modules[i], nullptr), b->modules[i] = 0;
}

// Drops the unfinished builders of one device, with their shader modules. The modules need a live
// VkDevice to be destroyed, so a handle that no longer names a device leaves the table as it is.
void vk_builders_release(I64 dev) {
    VulkanDevice *d = vk_device_get(dev);
    for (int i = 0; d && i < VK_MAX_BUILDERS; i++)
        if (builders[i].in_use && builders[i].owner == dev) {
            destroy_modules(d, &builders[i]);
            builders[i].in_use = 0;
        }
}

// Takes the first free builder and returns its handle, or 0 when the device is unknown or the
// table is full. A format code of 0 starts with no colour target; any other code becomes target 0.
// The device's error text is emptied here, so text found after vkx_pipeline_end comes from this
// build or from calls made since.
I64 vkx_pipeline_begin(I64 dev, I64 kind, I64 topology, I64 blend, I64 fmt) {
    VulkanDevice *d = vk_device_get(dev);
    if (!d) return 0;
    for (int i = 0; i < VK_MAX_BUILDERS; i++) {
        VulkanPipelineBuilder *b = &builders[i];
        if (b->in_use) continue;
        memset(b, 0, sizeof *b);
        b->in_use = 1, b->owner = dev, b->kind = (int)kind, b->topology = (int)topology, b->blend = (int)blend;
        b->targets[0] = (uint32_t)fmt;
        b->target_count = (uint32_t)fmt != 0;
        // The memset left 0 in every binding, which is a real binding number, so -1 is written to
        // mean that a stage does not use the slot.
        for (int s = 0; s < VK_SLOTS; s++)
            for (int k = 0; k < 5; k++) b->slots[s].binding[k] = -1;
        d->error_len = 0;
        return i + 1;
    }
    return 0;
}

// Gives the six-bit value of a base64 character, or -1 for anything else. The decoder skips -1, so
// line breaks and '=' padding may appear in the text.
static int base64_value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A module Vulkan may be given: a SPIR-V header with a non-zero id bound, and
// instructions whose word counts tile the rest of the module exactly.
static int spirv_well_formed(const uint32_t *w, I64 n) {
    // The length test guards the reads of w[0] and w[3]. Instructions begin at word 5, after the
    // header.
    if (n < 5 || w[0] != 0x07230203u || w[3] == 0) return 0;
    I64 i = 5;
    while (i < n) {
        uint32_t count = w[i] >> 16;
        // A zero count would keep this walk and the later ones in place for ever. With n = 8, an
        // instruction at word 5 may have 3 words and ends the module exactly; a count of 4 is
        // refused because only 3 words are left.
        if (count == 0 || (I64)count > n - i) return 0;
        i += count;
    }
    return 1;
}

enum { SPV_OP_MEMORY_MODEL = 14, SPV_OP_ENTRY_POINT = 15, SPV_OP_CAPABILITY = 17, SPV_OP_FUNCTION = 54 };

// The layout the driver and the validation layer take for granted (they
// fail inside on a module without it): capabilities, then exactly one memory
// model, then at least one entry point whose name ends inside its instruction
// and whose function the module defines. 0 when it holds, else why not.
static const char *spirv_structure_fault(const uint32_t *w, I64 n) {
    int models = 0, entries = 0;
    for (I64 i = 5; i < n; i += w[i] >> 16) {
        uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
        if (op == SPV_OP_CAPABILITY && models) return "a capability after the memory model";
        if (op == SPV_OP_MEMORY_MODEL && count != 3) return "a memory model of the wrong length";
        // The post-increment tests the count before this model and then adds it, so the first one
        // passes and a second one is refused.
        if (op == SPV_OP_MEMORY_MODEL && models++) return "more than one memory model";
        if (op != SPV_OP_ENTRY_POINT) continue;
        if (!models) return "an entry point before the memory model";
        // Word 1 of an entry point is its execution model, word 2 its function's id, and the name
        // starts at word 3. Below 4 words there would be no name to look at.
        if (count < 4) return "an entry point without a name";
        const char *name = (const char *)&w[i + 3];
        // Searches only the (count - 3) * 4 bytes the instruction owns. spirv_has_entry later uses
        // strcmp on the same name and relies on this terminator.
        if (!memchr(name, 0, (size_t)(count - 3) * 4)) return "an entry point whose name does not end";
        int defined = 0;
        // Looks through the whole module for a function whose result id, word 2, equals the id the
        // entry point names. The length test comes before that read, so a short instruction at the
        // end of the module is not read past.
        for (I64 k = 5; k < n && !defined; k += w[k] >> 16)
            defined = (w[k] & 0xFFFF) == SPV_OP_FUNCTION && (w[k] >> 16) >= 5 && w[k + 2] == w[i + 2];
        if (!defined) return "an entry point whose function is not defined";
        entries++;
    }
    if (!models) return "no memory model";
    if (!entries) return "no entry point";
    return nullptr;
}

// The module has an entry point of this name for the stage (the execution
// models of each stage; task and mesh in their EXT and NV forms).
static int spirv_has_entry(const uint32_t *w, I64 n, I64 stage, const char *name) {
    // Rows follow the stage number. A stage with a single form repeats it in both columns, so the
    // test below needs no special case.
    static const uint32_t models[5][2] = {{0, 0}, {4, 4}, {5, 5}, {5364, 5267}, {5365, 5268}};
    for (I64 i = 5; i < n; i += w[i] >> 16) {
        if ((w[i] & 0xFFFF) != SPV_OP_ENTRY_POINT) continue;
        if ((w[i + 1] == models[stage][0] || w[i + 1] == models[stage][1]) && strcmp((const char *)&w[i + 3], name) == 0)
            return 1;
    }
    return 0;
}

// Decodes, checks and rewrites one shader, then keeps its module for the stage. It returns 0 on
// failure too: the failure is stored as status -3 with an error text, and vkx_pipeline_end returns
// it. Once status is set, later stages are ignored, so they do not replace the first error's text.
// Slots declared after this call do not affect this shader's bindings.
I64 vkx_pipeline_stage(I64 dev, I64 bh, I64 stage, I64 text, I64 len, I64 name, I64 name_len) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanPipelineBuilder *b = builder_of(d, bh);
    if (!b || stage < 0 || stage > 4 || b->status != 0 || (!text && len > 0)) return 0;
    if (len < 0) len = 0;
    // Base64 decodes to at most three quarters of its length, so len bytes are enough; the extra
    // 16 keep the size above zero for empty text.
    uint8_t *bytes = (uint8_t *)calloc((size_t)len + 16, 1);
    if (!bytes) {
        vk_error_set(d, "the shader has no SPIR-V (it was compiled by a zirk without gpu_spirv)");
        b->status = -3;
        return 0;
    }
    I64 n = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (I64 i = 0; i < len; i++) {
        int v = base64_value(((const uint8_t *)text)[i]);
        if (v < 0) continue;
        // Each character adds 6 bits, and a byte is taken whenever 8 or more are waiting. For
        // "AwIj" the values 0, 48, 8 and 35 give the bytes 03, 02 and 23 in hexadecimal. The mask
        // keeps the accumulator from overflowing; fewer than 8 bits wait between characters, so
        // nothing needed is lost.
        acc = ((acc << 6) | (uint32_t)v) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) bytes[n++] = (uint8_t)(acc >> (bits - 8)), bits -= 8;
    }
    I64 words = n / 4;
    uint32_t *w = (uint32_t *)calloc((size_t)words + 1, 4);
    // Words are put together from bytes, lowest first, so the result does not depend on the host's
    // byte order. One to three bytes left over at the end are dropped by n / 4.
    for (I64 i = 0; w && i < words; i++)
        w[i] = (uint32_t)bytes[4 * i] | (uint32_t)bytes[4 * i + 1] << 8 | (uint32_t)bytes[4 * i + 2] << 16 |
               (uint32_t)bytes[4 * i + 3] << 24;
    free(bytes);
    if (!w || words < 5 || w[0] != 0x07230203u) {
        free(w);
        vk_error_set(d, "the shader has no SPIR-V (it was compiled by a zirk without gpu_spirv)");
        b->status = -3;
        return 0;
    }
    if (!spirv_well_formed(w, words)) {
        free(w);
        vk_error_set(d, "the shader's SPIR-V is malformed (its header or an instruction's length)");
        b->status = -3;
        return 0;
    }
    if (const char *fault = spirv_structure_fault(w, words)) {
        free(w);
        vk_error_set(d, "the shader's SPIR-V is malformed (");
        vk_error_append(d, fault);
        vk_error_append(d, ")");
        b->status = -3;
        return 0;
    }
    char entry[64];
    // The name is cut to 63 bytes plus a terminator to fit the builder's entry array. The
    // comparison with the module's names is exact, so a longer entry point name does not match in
    // its cut form.
    I64 k = name_len < 63 ? name_len : 63;
    if (k < 0 || !name) k = 0;
    memcpy(entry, (const void *)name, (size_t)k);
    entry[k] = 0;
    if (!spirv_has_entry(w, words, stage, entry)) {
        free(w);
        static const char *const stage_names[5] = {"vertex", "pixel", "compute", "task", "mesh"};
        vk_error_set(d, "the shader has no ");
        vk_error_append(d, stage_names[stage]);
        vk_error_append(d, " entry point named \"");
        vk_error_append(d, entry);
        vk_error_append(d, "\"");
        b->status = -3;
        return 0;
    }
    for (I64 i = 5; i < words;) {
        uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
        // Only a binding decoration with its literal present is touched; the literal is word 3.
        // The rewrite happens in place and keeps every length, so the checks made above still
        // hold.
        if (op == 71 && count >= 4 && w[i + 2] == 33) {
            uint32_t lit = w[i + 3];
            // The uniform block moves to binding 32, above the slot numbers, and the stage is
            // noted so that the pipeline layout gets that binding. This needs VK_SLOTS to be at
            // most 32, as do the 32-bit slot masks.
            if (lit == 128) w[i + 3] = 32, b->uniform_stages |= STAGE_FLAGS[stage];
            else if (lit == 200) {
                w[i + 3] = 0;
                // The literal does not say which table slot is meant, so every declared slot of
                // kind 11 is marked used. The tables have their own descriptor set, where their
                // binding is 0.
                for (int t = 0; t < VK_SLOTS; t++)
                    if (b->slots[t].in_use && b->slots[t].kind == 11) b->used_slots |= 1u << t;
            }
            else {
                // Literals below 64 name buffers (kinds 0 and 1); the others are offset by 64. If
                // slot 5 is a texture with binding 2 in this stage, its literal 66 gives m = 2 and
                // is rewritten to 5. If several slots match, the highest one wins. With no match
                // the literal stays unchanged.
                int buffer = lit < 64;
                int m = buffer ? (int)lit : (int)(lit - 64);
                for (int s = VK_SLOTS - 1; s >= 0; s--) {
                    BuilderSlot *sl = &b->slots[s];
                    if (sl->in_use && (sl->kind < 2) == buffer && sl->binding[stage] == m) {
                        w[i + 3] = (uint32_t)s;
                        b->used_slots |= 1u << s;
                        break;
                    }
                }
            }
        }
        i += count;
    }
    // The code size is in bytes, hence words * 4. Vulkan reads the words only during the call, so
    // w can be freed right after it.
    VkShaderModuleCreateInfo mi = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, (size_t)words * 4, w};
    VkShaderModule mod = 0;
    VkResult r = vk.vkCreateShaderModule(d->device, &mi, nullptr, &mod);
    free(w);
    if (r != VK_SUCCESS) {
        vk_error_set(d, "the driver rejected the SPIR-V (vkCreateShaderModule: VkResult ");
        vk_error_append_int(d, r);
        vk_error_append(d, ")");
        b->status = -3;
        return 0;
    }
    // A stage given twice keeps the later shader. The old module is destroyed only once the new
    // one exists.
    if (b->modules[stage]) vk.vkDestroyShaderModule(d->device, b->modules[stage], nullptr);
    b->modules[stage] = mod;
    memcpy(b->entry[stage], entry, sizeof entry);
    return 0;
}

// This call and the next keep nothing and always return 0. A shader's use of the uniform block is
// found in its SPIR-V by vkx_pipeline_stage instead.
I64 vkx_pipeline_group(I64, I64, I64, I64, I64) { return 0; }
I64 vkx_pipeline_uniform(I64, I64, I64, I64, I64, I64, I64) { return 0; }

I64 vkx_pipeline_target(I64 dev, I64 bh, I64 index, I64 fmt) {
    VulkanPipelineBuilder *b = builder_for(dev, bh);
    if (!b || index < 0 || index > 7) return 0;
    b->targets[index] = (uint32_t)fmt;
    // The count is the highest index set plus one. After a begin with a format, setting index 2
    // makes it 3, and target 1 keeps code 0 until it is set. VK_TARGETS must be at least 8 for the
    // indices accepted here.
    if (b->target_count < index + 1) b->target_count = index + 1;
    return 0;
}

// Calling this is what gives the pipeline a depth attachment; without it there is neither a depth
// test nor a depth format. The compare value goes to Vulkan as it is, so it must use VkCompareOp
// numbering, and the mask keeps it within 0 to 7.
I64 vkx_pipeline_depth(I64 dev, I64 bh, I64 compare, I64 write) {
    VulkanPipelineBuilder *b = builder_for(dev, bh);
    if (!b) return 0;
    b->depth_test = 1, b->depth_compare = (uint32_t)compare & 7, b->depth_write = write != 0;
    return 0;
}

// A cull value of 1 drops back faces, 2 drops front faces, and anything else drops none. For
// front, 0 means counter-clockwise and 1 clockwise, as in VkFrontFace.
I64 vkx_pipeline_cull(I64 dev, I64 bh, I64 cull, I64 front) {
    VulkanPipelineBuilder *b = builder_for(dev, bh);
    if (!b) return 0;
    b->cull = cull == 1 ? VK_CULL_MODE_BACK_BIT : cull == 2 ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_NONE;
    b->front = (uint32_t)front & 1;
    return 0;
}

// Call once per stage that uses the slot; the stages may use different binding numbers, since each
// shader is rewritten to the slot number. The kind is shared, so the last call decides it. This
// must come before vkx_pipeline_stage for the stage concerned.
I64 vkx_pipeline_binding(I64 dev, I64 bh, I64 slot, I64 kind, I64 stage, I64 binding) {
    VulkanPipelineBuilder *b = builder_for(dev, bh);
    if (!b || slot < 0 || slot >= VK_SLOTS || stage < 0 || stage > 4 || kind < 0 || kind > 11) return 0;
    b->slots[slot].in_use = 1, b->slots[slot].kind = (int)kind, b->slots[slot].binding[stage] = (int)binding;
    return 0;
}

I64 vkx_pipeline_stream(I64 dev, I64 bh, I64 stream, I64 stride, I64 per_instance) {
    VulkanPipelineBuilder *b = builder_for(dev, bh);
    if (!b || stream < 0 || stream >= VK_STREAMS) return 0;
    b->streams[stream].in_use = 1, b->streams[stream].stride = stride, b->streams[stream].per_instance = per_instance != 0;
    return 0;
}

// Attributes beyond the sixteenth are dropped without an error. The stream number is not checked
// here.
I64 vkx_pipeline_attribute(I64 dev, I64 bh, I64 stream, I64 location, I64 fmt, I64 off) {
    VulkanPipelineBuilder *b = builder_for(dev, bh);
    if (!b || b->attr_count >= 16) return 0;
    BuilderAttr a = {(int)stream, (int)location, (uint32_t)fmt, off};
    b->attrs[b->attr_count++] = a;
    return 0;
}

// The count is checked in vkx_pipeline_end. Leaving it at 0 means one sample.
I64 vkx_pipeline_samples(I64 dev, I64 bh, I64 samples) {
    VulkanPipelineBuilder *b = builder_for(dev, bh);
    if (b) b->samples = (uint32_t)samples;
    return 0;
}

// Makes the texture table layout on first use and keeps it on the device, where the pipelines
// share it. It returns 0 when the device has no table support or creation fails; a failed creation
// is tried again at the next call.
VkDescriptorSetLayout vk_table_layout(VulkanDevice *d) {
    if (d->table_layout || !d->tables) return d->table_layout;
    // Partially bound lets a table have empty entries the shader does not touch. The variable
    // count makes 4096 an upper limit, with the real size chosen when a set is allocated.
    VkFlags flags = VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT | VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
    VkDescriptorSetLayoutBindingFlagsCreateInfo fi = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO,
                                                      nullptr, 1, &flags};
    VkDescriptorSetLayoutBinding bind = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4096, VK_SHADER_STAGE_ALL, nullptr};
    VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, &fi, 0, 1, &bind};
    if (vk.vkCreateDescriptorSetLayout(d->device, &li, nullptr, &d->table_layout) != VK_SUCCESS) d->table_layout = 0;
    return d->table_layout;
}

// Maps slot kinds to Vulkan types: 0 and 1 are storage buffers, 2 to 6 sampled images, 7 to 9
// storage images. Kind 10 is an acceleration structure; kind 11 does not reach this, because the
// caller skips table slots.
static uint32_t descriptor_type(int kind) {
    if (kind < 2) return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (kind <= 6) return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    if (kind <= 9) return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
}

static int colour_renderable(VulkanDevice *d, uint32_t code) {
    if (vk_format_block_bytes(code) || vk_format_is_depth(code)) return 0;
    // Without the query function the format is let through and the driver decides.
    if (!vk.vkGetPhysicalDeviceFormatProperties) return 1;
    VkFormatProperties fp = {0, 0, 0};
    vk.vkGetPhysicalDeviceFormatProperties(d->physical, vk_format(code), &fp);
    return (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0;
}

// For failures before any Vulkan object other than the shader modules exists. It replaces the
// error text, so details must be appended after the call.
static I64 end_fail(VulkanDevice *d, VulkanPipelineBuilder *b, const char *text, I64 status) {
    destroy_modules(d, b);
    vk_error_set(d, text);
    return status;
}

// Makes the pipeline and writes its handle to out, which is 0 on every failure. Results are 0 for
// success, -1 for a bad out or builder, -3 for a failed stage, -4 for a pipeline that cannot be
// made and -5 for a full table. Past the builder check the handle is used up in all cases.
I64 vkx_pipeline_end(I64 dev, I64 bh, I64 out) {
    if (!out) return -1;
    *(I64 *)out = 0;
    VulkanDevice *d = vk_device_get(dev);
    VulkanPipelineBuilder *b = builder_of(d, bh);
    if (!b) return -1;
    // Cleared first so that each return below gives the builder back. Its fields can still be
    // read, because the memory is reset only by the next vkx_pipeline_begin.
    b->in_use = 0;
    if (b->status != 0) {
        destroy_modules(d, b);
        return b->status;
    }
    // The slot is only picked here. It becomes taken when in_use is set near the end, so a failure
    // in between has nothing to undo in the table.
    int slot = vk_free_slot(vk_pipelines, sizeof vk_pipelines[0], VK_MAX_PIPELINES);
    if (slot < 0) return end_fail(d, b, "more than 128 GPU pipelines", -5);
    int compute = b->kind == 1, mesh = b->kind == 2;
    // A pipeline without the stage it runs is refused before the driver sees it.
    if (compute && !b->modules[2]) return end_fail(d, b, "the pipeline has no compute stage", -4);
    if (!compute && !mesh && !b->modules[0]) return end_fail(d, b, "the pipeline has no vertex stage", -4);
    if (mesh && !b->modules[4]) return end_fail(d, b, "the pipeline has no mesh stage", -4);
    if (mesh && !d->mesh) return end_fail(d, b, "mesh shaders (this device has none)", -4);
    uint32_t samples = b->samples ? b->samples : 1;
    // A power of two has no bit in common with the number below it: 4 & 3 is 0, while 6 & 5 is 4
    // and is refused. The number is then used directly as a VkSampleCountFlagBits value, which
    // equals the count.
    if (!compute && (samples & (samples - 1) || samples > 64))
        return end_fail(d, b, "the pipeline's sample count is not a power of two", -4);
    // A colour target the device cannot render to (a block-compressed or a
    // depth format) is refused here: the driver is not asked.
    for (I64 i = 0; !compute && i < b->target_count; i++)
        if (!colour_renderable(d, b->targets[i])) {
            end_fail(d, b, "the pipeline's colour target ", -4);
            vk_error_append_int(d, i);
            vk_error_append(d, " has a format that cannot be rendered to");
            return -4;
        }
    // One entry more than the slots, for the uniform block.
    VkDescriptorSetLayoutBinding binds[VK_SLOTS + 1];
    uint32_t nb = 0;
    I64 slot_count = 0;
    int uses_table = 0, kinds[VK_SLOTS];
    for (int s = 0; s < VK_SLOTS; s++) {
        BuilderSlot *sl = &b->slots[s];
        kinds[s] = sl->in_use ? sl->kind : -1;
        if (!sl->in_use) continue;
        // Highest slot in use plus one, so unused slots below it are counted; their kind is
        // recorded as -1.
        slot_count = s + 1;
        if (sl->kind == 11) {
            // Tables sit in descriptor set 1, so they add no binding to set 0.
            uses_table = 1;
            continue;
        }
        if (sl->kind == 10 && !d->ray_tracing)
            return end_fail(d, b, "ray tracing (Vulkan: this device has no VK_KHR_ray_query with VK_KHR_acceleration_structure)", -4);
        VkFlags stages = 0;
        // The binding is visible to the stages that declared the slot. A slot 3 bound in vertex
        // and pixel becomes binding 3 for both, which matches the rewritten shaders.
        for (int k = 0; k < 5; k++)
            if (sl->binding[k] >= 0) stages |= STAGE_FLAGS[k];
        VkDescriptorSetLayoutBinding lb = {(uint32_t)s, descriptor_type(sl->kind), 1, stages, nullptr};
        binds[nb++] = lb;
    }
    if (b->uniform_stages) {
        VkDescriptorSetLayoutBinding lb = {32, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, b->uniform_stages, nullptr};
        binds[nb++] = lb;
    }
    VkDescriptorSetLayout sets[2] = {0, 0};
    if (uses_table && !vk_table_layout(d))
        return end_fail(d, b, "texture tables (this device lacks the descriptor indexing they need)", -4);
    // Set 0 uses push descriptors: its bindings are written into the command buffer instead of
    // being allocated from a pool.
    VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr,
                                          VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR, nb, binds};
    VkResult r = vk.vkCreateDescriptorSetLayout(d->device, &li, nullptr, &sets[0]);
    VkPipelineLayout layout = 0;
    if (r == VK_SUCCESS) {
        // The table layout belongs to the device. That is why the failure path below destroys only
        // sets[0].
        sets[1] = d->table_layout;
        VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0,
                                         uses_table ? 2u : 1u, sets, 0, nullptr};
        r = vk.vkCreatePipelineLayout(d->device, &pi, nullptr, &layout);
        // An output handle is not reliable after a failed call, so it is zeroed before the cleanup
        // tests it.
        if (r != VK_SUCCESS) layout = 0;
    } else sets[0] = 0;
    VkPipeline pipe = 0;
    I64 stream_count = 0;
    if (r == VK_SUCCESS && compute) {
        VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO, nullptr, 0,
                                          {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                           VK_SHADER_STAGE_COMPUTE_BIT, b->modules[2], b->entry[2], nullptr},
                                          layout, 0, -1};
        r = vk.vkCreateComputePipelines(d->device, 0, 1, &ci, nullptr, &pipe);
    } else if (r == VK_SUCCESS) {
        VkPipelineShaderStageCreateInfo stages[4];
        uint32_t ns = 0;
        // Stages in pipeline order: vertex, task, mesh, pixel. Absent ones are skipped, and a
        // compute module is not used here.
        static const int order[4] = {0, 3, 4, 1};
        for (int k : order)
            if (b->modules[k]) {
                VkPipelineShaderStageCreateInfo si = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                                      STAGE_FLAGS[k], b->modules[k], b->entry[k], nullptr};
                stages[ns++] = si;
            }
        VkVertexInputBindingDescription vb[VK_STREAMS];
        VkVertexInputAttributeDescription va[16];
        uint32_t nvb = 0;
        for (int s = 0; s < VK_STREAMS; s++)
            if (b->streams[s].in_use) {
                // The stream number is also the Vulkan binding number, so gaps between streams are
                // allowed; stream_count is the highest one plus one.
                VkVertexInputBindingDescription d0 = {(uint32_t)s, (uint32_t)b->streams[s].stride,
                                                      b->streams[s].per_instance ? (uint32_t)VK_VERTEX_INPUT_RATE_INSTANCE
                                                                                 : (uint32_t)VK_VERTEX_INPUT_RATE_VERTEX};
                vb[nvb++] = d0;
                stream_count = s + 1;
            }
        for (I64 i = 0; i < b->attr_count; i++) {
            VkVertexInputAttributeDescription a = {(uint32_t)b->attrs[i].location, (uint32_t)b->attrs[i].stream,
                                                   vk_vertex_format(b->attrs[i].format), (uint32_t)b->attrs[i].offset};
            va[i] = a;
        }
        VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr, 0,
                                                   nvb, vb, (uint32_t)b->attr_count, va};
        uint32_t topo = b->topology == 1 ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                        : b->topology == 2 ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                        : b->topology == 3 ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                                           : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr,
                                                     0, topo, 0};
        // One viewport and one scissor with no values, because both are dynamic state and must be
        // set in the command buffer before drawing.
        VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                                nullptr, 1, nullptr};
        // The line width has to be 1.0 unless the wide lines feature is enabled, even if no lines
        // are drawn.
        VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
                                                     nullptr, 0, 0, 0, VK_POLYGON_MODE_FILL, b->cull, b->front, 0,
                                                     0, 0, 0, 1.0f};
        VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, nullptr,
                                                   0, b->samples ? b->samples : VK_SAMPLE_COUNT_1_BIT, 0, 0, nullptr,
                                                   0, 0};
        VkStencilOpState keep = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0, 0, 0};
        VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO, nullptr,
                                                    0, 1, (VkBool32)b->depth_write, b->depth_compare, 0, 0, keep, keep,
                                                    0.0f, 1.0f};
        VkPipelineColorBlendAttachmentState att[VK_TARGETS];
        uint32_t formats[VK_TARGETS];
        for (I64 i = 0; i < b->target_count; i++) {
            formats[i] = vk_format(b->targets[i]);
            VkPipelineColorBlendAttachmentState a = {0, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                                     VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                                                     VK_COLOR_COMPONENT_RGBA};
            // Vulkan does not allow blending on integer targets, so they are written unblended
            // whatever the mode.
            if (b->blend != 0 && !vk_format_is_integer(b->targets[i])) {
                a.blendEnable = 1;
                // Mode 2 scales the source by its alpha, mode 3 adds source and target, and other
                // non-zero modes take the source as already multiplied by alpha. In mode 2 a
                // source of 0.8 with alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
                a.srcColorBlendFactor = b->blend == 2 ? VK_BLEND_FACTOR_SRC_ALPHA : VK_BLEND_FACTOR_ONE;
                a.dstColorBlendFactor = b->blend == 3 ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
                a.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
                a.dstAlphaBlendFactor = b->blend == 3 ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            }
            att[i] = a;
        }
        VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO, nullptr, 0,
                                                  0, 0, (uint32_t)b->target_count, att, {0, 0, 0, 0}};
        uint32_t dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0, 2, dyn};
        // Dynamic rendering has no render pass object, so the attachment formats are chained in
        // here. They must agree with the attachments the pipeline is later drawn to.
        VkPipelineRenderingCreateInfo ri = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO, nullptr, 0,
                                            (uint32_t)b->target_count, formats,
                                            b->depth_test ? (uint32_t)VK_FORMAT_D32_SFLOAT : (uint32_t)VK_FORMAT_UNDEFINED,
                                            VK_FORMAT_UNDEFINED};
        // Mesh pipelines fetch no vertices, so vertex input and input assembly are left out for
        // them.
        VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &ri, 0, ns, stages,
                                           mesh ? nullptr : &vi, mesh ? nullptr : &ia, nullptr, &vp, &rs, &ms,
                                           b->depth_test ? &ds : nullptr, &cb, &dy, layout, 0, 0, 0, -1};
        r = vk.vkCreateGraphicsPipelines(d->device, 0, 1, &gi, nullptr, &pipe);
    }
    // A pipeline does not need its shader modules once creation has returned, so they go on
    // success and failure alike.
    destroy_modules(d, b);
    if (r != VK_SUCCESS) {
        if (pipe) vk.vkDestroyPipeline(d->device, pipe, nullptr);
        if (layout) vk.vkDestroyPipelineLayout(d->device, layout, nullptr);
        if (sets[0]) vk.vkDestroyDescriptorSetLayout(d->device, sets[0], nullptr);
        vk_error_set(d, "the driver could not make the pipeline (VkResult ");
        vk_error_append_int(d, r);
        vk_error_append(d, ")");
        return -4;
    }
    VulkanPipeline *p = &vk_pipelines[slot];
    memset(p, 0, sizeof *p);
    p->in_use = 1, p->owner = dev, p->kind = b->kind, p->pipeline = pipe, p->layout = layout, p->set_layout = sets[0];
    p->used_slots = b->used_slots;
    p->target_count = compute ? 0 : b->target_count, p->samples = samples;
    p->depth_format = b->depth_test ? (uint32_t)VK_FORMAT_D32_SFLOAT : (uint32_t)VK_FORMAT_UNDEFINED;
    for (I64 i = 0; i < p->target_count; i++) p->target_formats[i] = vk_format(b->targets[i]);
    p->slot_count = slot_count, p->uniform_block = b->uniform_stages != 0, p->stream_count = compute ? 0 : stream_count;
    // Records the streams that attributes really read, which can be fewer than those declared. The
    // range test keeps the shift within the streams, since vkx_pipeline_attribute takes any
    // number.
    for (I64 i = 0; !compute && !mesh && i < b->attr_count; i++)
        if (b->attrs[i].stream >= 0 && b->attrs[i].stream < VK_STREAMS) p->used_streams |= 1u << b->attrs[i].stream;
    memcpy(p->slot_kinds, kinds, sizeof kinds);
    *(I64 *)out = slot + 1;
    return 0;
}

// Frees a pipeline and its slot; an unknown handle does nothing. The texture table layout is left
// alone because it is shared.
void vk_pipeline_release(I64 dev, I64 ph) {
    VulkanDevice *d = vk_device_get(dev);
    VulkanPipeline *p = d ? vk_pipeline_of(d, ph) : nullptr;
    if (!p) return;
    // Both fields hold table indices. Left in place, they would point at whichever pipeline takes
    // this slot next.
    if (d->current_pipeline == ph - 1) d->current_pipeline = -1;
    if (d->bound_pipeline == ph - 1) d->bound_pipeline = -1;
    // No per-pipeline use is looked at: if commands are being recorded or the last submission is
    // unfinished, any pipeline is taken to be in use and its objects are queued for later.
    if (d->recording || !vk_value_done(d, d->last_submitted))
        vk_defer_release(d, REL_PIPELINE, p->pipeline, p->layout, p->set_layout);
    else {
        vk.vkDestroyPipeline(d->device, p->pipeline, nullptr);
        vk.vkDestroyPipelineLayout(d->device, p->layout, nullptr);
        vk.vkDestroyDescriptorSetLayout(d->device, p->set_layout, nullptr);
    }
    memset(p, 0, sizeof *p);
}

I64 vkx_pipeline_free(I64 dev, I64 p) {
    vk_pipeline_release(dev, p);
    return 0;
}
