// Pipelines of the OpenGL back end: GLSL stages get a draw-parameters
// prelude and have the binding numbers of their "layout(" lines rewritten to
// the pipeline's slots, then are compiled and linked into one program with
// its named uniforms and, for render pipelines, one vertex array.
#include <cstring>

#include "ogl_internal.h"

// Pipelines are gathered in a builder and then turned into a linked program. The begin hands out a
// builder handle, later calls record state there or compile a stage, and the end links, copies the
// state into a free slot here and spends the builder. A slot's bindings have to be declared before
// the stage that uses them, since shader_compile reads them to rewrite the source. A failed stage
// is kept in the builder's status and reported by the end. __gpu_set_pipeline then makes a
// pipeline current for draws, bindings and uniforms.
OglPipeline ogl_pipelines[OGL_MAX_PIPELINES];

// The binding array holds the number written in the vertex, fragment and compute source, in that
// order, or -1 for a stage that hasn't declared the slot.
struct OglBindingSlot {
    int used;
    I64 kind;
    I64 binding[3];
};
struct OglAttribute {
    I64 stream, location, format, offset;
};
struct OglDeclaredUniform {
    char name[64];
    int len;
    I64 offset, kind;
};

struct OglPipelineBuilder {
    int in_use;
    I64 device;
    int kind;
    I64 topology, blend;
    int depth_test, depth_write;
    I64 compare, cull, front;
    // Stays 0 until a stage fails and is then -3, which __gpu_pipeline_end returns.
    I64 status;
    GLuint shaders[3];
    OglBindingSlot slots[OGL_SLOTS];
    I64 stride[OGL_STREAMS];
    int per_instance[OGL_STREAMS];
    OglAttribute attributes[OGL_ATTRIBUTES];
    int attribute_count;
    OglDeclaredUniform uniforms[OGL_UNIFORMS];
    int uniform_count;
    int image_unit[OGL_SLOTS];
    int next_unit;
};

static OglPipelineBuilder builders[OGL_MAX_BUILDERS];
// Holds the rewritten binding numbers until glShaderSource has copied them. The 16 rows match the
// rewrite limit in shader_compile, so the two change together.
static char digits[16][12];

// Handles are the index plus 1, so 0 is no pipeline, whereas current_pipeline in the device holds
// the index itself, with -1 for none.
OglPipeline *ogl_pipeline_get(I64 h) {
    return h >= 1 && h <= OGL_MAX_PIPELINES && ogl_pipelines[h - 1].in_use ? &ogl_pipelines[h - 1] : nullptr;
}
OglPipeline *ogl_current_pipeline(OglDevice *d) {
    return d->current_pipeline >= 0 && ogl_pipelines[d->current_pipeline].in_use ? &ogl_pipelines[d->current_pipeline]
                                                                                 : nullptr;
}
static OglPipelineBuilder *builder_get(I64 h) {
    return h >= 1 && h <= OGL_MAX_BUILDERS && builders[h - 1].in_use ? &builders[h - 1] : nullptr;
}

// Drops one device's unfinished builders and the shaders compiled for them; finished pipelines
// aren't touched here.
void ogl_builders_release(I64 dev) {
    for (int i = 0; i < OGL_MAX_BUILDERS; i++) {
        OglPipelineBuilder *b = &builders[i];
        if (!b->in_use || b->device != dev) continue;
        for (int s = 0; s < 3; s++)
            if (b->shaders[s]) gl.glDeleteShader(b->shaders[s]), b->shaders[s] = 0;
        b->in_use = 0;
    }
}

GPU_EXPORT I64 __gpu_pipeline_begin(I64 dev, I64 kind, I64 topology, I64 blend, I64) {
    OglDevice *d = ogl_device_get(dev);
    if (!d) return 0;
    int slot = ogl_free_slot(builders, sizeof builders[0], OGL_MAX_BUILDERS);
    if (slot < 0) return 0;
    OglPipelineBuilder *b = &builders[slot];
    memset(b, 0, sizeof *b);
    b->in_use = 1, b->device = dev, b->kind = kind == 1 ? 1 : 0, b->topology = topology, b->blend = blend;
    for (int i = 0; i < OGL_SLOTS; i++) {
        // The memset left 0, which is a valid binding number and image unit, so undeclared ones
        // are marked -1.
        for (int s = 0; s < 3; s++) b->slots[i].binding[s] = -1;
        b->image_unit[i] = -1;
    }
    d->error_len = 0;
    return slot + 1;
}

// s occurs at text[pos..pos + n), or anywhere on the line from pos.
static int text_at(const char *text, I64 pos, I64 len, const char *s) {
    I64 n = (I64)strlen(s);
    return pos + n <= len && memcmp(text + pos, s, (size_t)n) == 0;
}
static I64 line_find(const char *text, I64 pos, I64 end, const char *s) {
    I64 n = (I64)strlen(s);
    for (I64 i = pos; i + n <= end; i++)
        if (memcmp(text + i, s, (size_t)n) == 0) return i;
    return -1;
}

enum { CLASS_NONE, CLASS_BUFFER, CLASS_SAMPLED, CLASS_IMAGE, CLASS_TABLE };

// Kinds below 2 are buffers, 2 to 6 sampled textures, 11 a table and the rest images. Numbers are
// matched within a class, so a buffer and a texture may both have binding 0 in the source.
static int class_of_kind(I64 kind) {
    if (kind < 2) return CLASS_BUFFER;
    if (kind <= 6) return CLASS_SAMPLED;
    if (kind == 11) return CLASS_TABLE;
    return CLASS_IMAGE;
}

// A compile or link log (at most 2,047 bytes) becomes the device's error text.
static void log_to_error(OglDevice *d, GLuint object, void(OGL_API *read)(GLuint, GLsizei, GLsizei *, GLchar *)) {
    char log[2048];
    memset(log, 0, sizeof log);
    GLsizei n = 0;
    read(object, sizeof log, &n, log);
    ogl_error_set_n(d, log, n < 0 ? 0 : n > OGL_DEVICE_TEXT ? OGL_DEVICE_TEXT : n);
}

// Hands OpenGL the source as pieces, stretches of the caller's text alternating with new binding
// numbers, so the text is neither copied nor changed. Returns the shader, or 0 with the compile
// log as the device's error text.
static GLuint shader_compile(OglDevice *d, OglPipelineBuilder *b, I64 stage, const char *text, I64 len) {
    // At most 2 pieces for the prelude, 2 for each of 16 rewrites and 1 for the rest make 35,
    // which fits in 40.
    const char *pieces[40];
    GLint lengths[40];
    int count = 0, rewrites = 0;
    I64 scan = 0, piece_start = 0;
    static const char *const prelude2 =
        "#extension GL_ARB_shader_draw_parameters : require\n#define GPU_DRAW_PARAMETERS 1\n"
        "#define gpu_base_instance uint(gl_BaseInstanceARB)\n";
    static const char *const prelude1 = "#define GPU_DRAW_PARAMETERS 1\n#define gpu_base_instance uint(gl_BaseInstance)\n";
    if (stage == 0 && d->draw_parameters) {
        // GLSL wants #version ahead of other code, so the prelude goes in after the first line. A
        // text without a line break gets none.
        const char *nl = (const char *)memchr(text, '\n', (size_t)len);
        if (nl) {
            I64 first = nl - text + 1;
            pieces[count] = text, lengths[count++] = (GLint)first;
            const char *p = d->draw_parameters == 2 ? prelude2 : prelude1;
            pieces[count] = p, lengths[count++] = (GLint)strlen(p);
            scan = piece_start = first;
        }
    }
    for (I64 line = scan; line < len && rewrites < 16;) {
        const char *nl = (const char *)memchr(text + line, '\n', (size_t)(len - line));
        I64 end = nl ? nl - text : len;
        // Declarations are found by text alone: the line has to start with layout( in its first
        // column and write its number with single spaces, as in binding = 3.
        if (text_at(text, line, len, "layout(")) {
            int cls = CLASS_NONE;
            // Later tests override earlier ones, so their order counts: a line with both " buffer
            // " and " gpu_tab_" ends up as a table.
            if (line_find(text, line, end, " buffer ") >= 0) cls = CLASS_BUFFER;
            if (line_find(text, line, end, "sampler") >= 0) cls = CLASS_SAMPLED;
            if (line_find(text, line, end, "image2D") >= 0 || line_find(text, line, end, "image3D") >= 0)
                cls = CLASS_IMAGE;
            if (line_find(text, line, end, " gpu_tab_") >= 0) cls = CLASS_TABLE;
            I64 at = cls ? line_find(text, line, end, "binding = ") : -1;
            if (at >= 0) {
                // The searched text is 10 characters long, so num_start is where the digits begin.
                // The value stops growing at 1000000000, and a second loop steps over digits left
                // beyond that.
                I64 num_start = at + 10, p = num_start, n = 0;
                while (p < len && text[p] >= '0' && text[p] <= '9' && n < 1000000000) n = n * 10 + (text[p++] - '0');
                while (p < len && text[p] >= '0' && text[p] <= '9') p++;
                int slot = -1;
                for (int i = 0; i < OGL_SLOTS; i++)
                    if (b->slots[i].used && class_of_kind(b->slots[i].kind) == cls && b->slots[i].binding[stage] == n)
                        slot = i;
                // If slot 3 was declared with binding 7 for this stage, "binding = 7)" is split
                // into the text before the 7, a piece "3", and a stretch that goes on from the
                // bracket. A number that no slot declares stays as written.
                if (slot >= 0) {
                    // Images use the pipeline's own unit numbers, the ones set_image binds to; for
                    // the other classes the slot is the binding point.
                    I64 value = cls == CLASS_IMAGE ? b->image_unit[slot] : slot;
                    pieces[count] = text + piece_start, lengths[count++] = (GLint)(num_start - piece_start);
                    char *dtext = digits[rewrites];
                    int k = 0;
                    char rev[12];
                    uint64_t u = value < 0 ? 0 : (uint64_t)value;
                    // Digits come out last first and are turned round below, so 12 yields 2, then
                    // 1, then the text 12. The body runs at least once, which gives 0 its digit.
                    do rev[k++] = (char)('0' + u % 10), u /= 10;
                    while (u);
                    for (int i = 0; i < k; i++) dtext[i] = rev[k - 1 - i];
                    pieces[count] = dtext, lengths[count++] = k;
                    piece_start = p;
                    rewrites++;
                }
            }
        }
        line = end + 1;
    }
    pieces[count] = text + piece_start, lengths[count++] = (GLint)(len - piece_start);
    static const GLenum types[3] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER};
    GLuint shader = gl.glCreateShader(types[stage]);
    gl.glShaderSource(shader, count, pieces, lengths);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    log_to_error(d, shader, gl.glGetShaderInfoLog);
    gl.glDeleteShader(shader);
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_stage(I64 dev, I64 bh, I64 stage, I64 text, I64 len, I64, I64) {
    OglDevice *d = ogl_device_get(dev);
    OglPipelineBuilder *b = d ? builder_get(bh) : nullptr;
    // After a failed stage, later ones aren't compiled, so the error text stays that of the first
    // failure.
    if (!b || stage < 0 || stage > 2 || b->status == -3) return 0;
    // Stage texts beyond what OpenGL's lengths hold are refused like bad source.
    if (!text || len <= 0 || len > 0x7FFFFFFF) {
        ogl_error_set(d, "the stage has no text");
        b->status = -3;
        return 0;
    }
    GLuint s = shader_compile(d, b, stage, (const char *)text, len);
    if (!s) {
        b->status = -3;
        return 0;
    }
    if (b->shaders[stage]) gl.glDeleteShader(b->shaders[stage]);
    b->shaders[stage] = s;
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_binding(I64, I64 bh, I64 slot, I64 kind, I64 stage, I64 binding) {
    OglPipelineBuilder *b = builder_get(bh);
    if (!b || slot < 0 || slot >= OGL_SLOTS || stage < 0 || stage > 2) return 0;
    OglBindingSlot *s = &b->slots[slot];
    s->used = 1, s->kind = kind, s->binding[stage] = binding;
    // Slots of a kind above 6 get units in the order they are declared, once per slot: slots 4 and
    // 9 take units 0 and 1. OpenGL promises as few as 8 image units, so slot numbers can't serve
    // directly.
    if (kind > 6 && b->image_unit[slot] < 0) b->image_unit[slot] = b->next_unit++;
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_stream(I64, I64 bh, I64 stream, I64 stride, I64 per_instance) {
    OglPipelineBuilder *b = builder_get(bh);
    if (!b || stream < 0 || stream >= OGL_STREAMS) return 0;
    b->stride[stream] = stride, b->per_instance[stream] = per_instance != 0;
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_attribute(I64, I64 bh, I64 stream, I64 location, I64 fmt, I64 off) {
    OglPipelineBuilder *b = builder_get(bh);
    // Streams, locations and offsets every OpenGL 4.3 driver takes; others are ignored.
    if (!b || b->attribute_count >= OGL_ATTRIBUTES || stream < 0 || stream >= OGL_STREAMS || location < 0 ||
        location >= 16 || off < 0 || off > 2047)
        return 0;
    b->attributes[b->attribute_count++] = {stream, location, fmt, off};
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_uniform(I64, I64 bh, I64, I64 name, I64 name_len, I64 off, I64 kind) {
    OglPipelineBuilder *b = builder_get(bh);
    // The limit of 63 bytes leaves room for the zero byte that glGetUniformLocation needs after
    // the name.
    if (!b || !name || name_len < 1 || name_len > 63 || b->uniform_count >= OGL_UNIFORMS) return 0;
    // When a name is declared again, as when two stages share a uniform, the first offset and kind
    // are kept.
    for (int i = 0; i < b->uniform_count; i++)
        if (b->uniforms[i].len == name_len && memcmp(b->uniforms[i].name, (const void *)name, (size_t)name_len) == 0)
            return 0;
    OglDeclaredUniform *u = &b->uniforms[b->uniform_count++];
    memset(u->name, 0, sizeof u->name);
    memcpy(u->name, (const void *)name, (size_t)name_len);
    u->len = (int)name_len, u->offset = off, u->kind = kind;
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_cull(I64, I64 bh, I64 cull, I64 front) {
    OglPipelineBuilder *b = builder_get(bh);
    if (b) b->cull = cull, b->front = front;
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_depth(I64, I64 bh, I64 compare, I64 write) {
    OglPipelineBuilder *b = builder_get(bh);
    // Making this call is what turns the depth test on; without it the builder keeps the 0 from
    // its memset.
    if (b) b->depth_test = 1, b->compare = compare, b->depth_write = write != 0;
    return 0;
}

// This call and the next two are accepted and change nothing, so the pipeline comes out the same
// with or without them.
GPU_EXPORT I64 __gpu_pipeline_target(I64, I64, I64, I64) { return 0; }
GPU_EXPORT I64 __gpu_pipeline_group(I64, I64, I64, I64, I64) { return 0; }
GPU_EXPORT I64 __gpu_pipeline_samples(I64, I64, I64) { return 0; }

// Formats run in groups of four, 1 to 4 float, 5 to 8 signed and 9 to 12 unsigned, with one more
// component at each step, so 6 gives 2. Unknown formats count as 4.
static int components(I64 fmt) {
    if (fmt == 1 || fmt == 5 || fmt == 9) return 1;
    if (fmt == 2 || fmt == 6 || fmt == 10) return 2;
    if (fmt == 3 || fmt == 7 || fmt == 11) return 3;
    return 4;
}

// Returns 0 with the handle in out, -1 for bad arguments, -3 for a failed stage, -4 for no stage
// or a failed link, and -5 when no pipeline slot is free.
GPU_EXPORT I64 __gpu_pipeline_end(I64 dev, I64 bh, I64 out) {
    if (out) *(I64 *)out = 0;
    OglDevice *d = ogl_device_get(dev);
    OglPipelineBuilder *b = d ? builder_get(bh) : nullptr;
    if (!b || !out) return -1;
    // The builder is spent from here on, whether or not the link works. Its fields can still be
    // read below, as a later begin is what clears them.
    b->in_use = 0;
    I64 status = b->status;
    GLuint program = 0;
    if (status == 0 && !b->shaders[0] && !b->shaders[1] && !b->shaders[2]) {
        ogl_error_set(d, "the pipeline has no stage");
        status = -4;
    }
    if (status == 0) {
        program = gl.glCreateProgram();
        for (int s = 0; s < 3; s++)
            if (b->shaders[s]) gl.glAttachShader(program, b->shaders[s]);
        gl.glLinkProgram(program);
        GLint ok = 0;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            log_to_error(d, program, gl.glGetProgramInfoLog);
            gl.glDeleteProgram(program);
            status = -4;
        }
    }
    // Deleting an attached shader just marks it, and it goes when the program does, so this is
    // right after a link as well as after a failure.
    for (int s = 0; s < 3; s++)
        if (b->shaders[s]) gl.glDeleteShader(b->shaders[s]), b->shaders[s] = 0;
    if (status != 0) return status;
    int slot = ogl_free_slot(ogl_pipelines, sizeof ogl_pipelines[0], OGL_MAX_PIPELINES);
    if (slot < 0) {
        gl.glDeleteProgram(program);
        ogl_error_set(d, "more than 128 GPU pipelines");
        return -5;
    }
    OglPipeline *p = &ogl_pipelines[slot];
    memset(p, 0, sizeof *p);
    p->in_use = 1, p->owner = dev, p->kind = b->kind, p->program = program, p->blend = b->blend;
    p->mode = b->topology == 1 ? GL_TRIANGLE_STRIP : b->topology == 2 ? GL_LINES : b->topology == 3 ? GL_POINTS
                                                                                                   : GL_TRIANGLES;
    p->depth_test = b->depth_test, p->depth_write = b->depth_write, p->compare = b->compare;
    p->cull = b->cull, p->front = b->front;
    for (int i = 0; i < OGL_STREAMS; i++) p->stride[i] = b->stride[i], p->per_instance[i] = b->per_instance[i];
    for (int i = 0; i < OGL_SLOTS; i++) p->image_unit[i] = b->image_unit[i];
    // A location is -1 when the linked program doesn't use the name, which is tested before these
    // are set.
    p->flip_at = gl.glGetUniformLocation(program, "gpu_flip");
    p->zmap_at = gl.glGetUniformLocation(program, "gpu_zmap");
    p->base_instance_at = gl.glGetUniformLocation(program, "gpu_base_instance");
    for (int i = 0; i < b->uniform_count; i++) {
        GLint at = gl.glGetUniformLocation(program, b->uniforms[i].name);
        if (at >= 0) p->uniforms[p->uniform_count++] = {b->uniforms[i].offset, b->uniforms[i].kind, at};
    }
    if (p->kind == 0) {
        gl.glGenVertexArrays(1, &p->vertex_array);
        gl.glBindVertexArray(p->vertex_array);
        for (int i = 0; i < b->attribute_count; i++) {
            OglAttribute *a = &b->attributes[i];
            GLuint loc = (GLuint)a->location;
            gl.glEnableVertexAttribArray(loc);
            if (a->format >= 5 && a->format <= 8)
                gl.glVertexAttribIFormat(loc, components(a->format), GL_INT, (GLuint)a->offset);
            else if (a->format >= 9 && a->format <= 12)
                gl.glVertexAttribIFormat(loc, components(a->format), GL_UNSIGNED_INT, (GLuint)a->offset);
            else gl.glVertexAttribFormat(loc, components(a->format), GL_FLOAT, GL_FALSE, (GLuint)a->offset);
            // Attributes are tied to a stream, not to a buffer, so __gpu_set_vertices can swap
            // buffers without touching the formats.
            gl.glVertexAttribBinding(loc, (GLuint)a->stream);
        }
        // Divisor 1 steps a stream once per instance, 0 once per vertex.
        for (int s = 0; s < OGL_STREAMS; s++) gl.glVertexBindingDivisor((GLuint)s, p->per_instance[s] ? 1 : 0);
        gl.glBindVertexArray(0);
    }
    *(I64 *)out = slot + 1;
    return 0;
}

GPU_EXPORT I64 __gpu_pipeline_free(I64 dev, I64 ph) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_pipeline_get(ph) : nullptr;
    if (!p) return 0;
    // Draws that follow then find no current pipeline and do nothing, rather than go on with a
    // deleted program.
    if (d->current_pipeline == ph - 1) d->current_pipeline = -1;
    if (p->vertex_array) gl.glDeleteVertexArrays(1, &p->vertex_array);
    gl.glDeleteProgram(p->program);
    p->in_use = 0;
    return 0;
}

GPU_EXPORT I64 __gpu_set_pipeline(I64 dev, I64 ph) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_pipeline_get(ph) : nullptr;
    if (!p) return 0;
    d->current_pipeline = (int)ph - 1;
    gl.glUseProgram(p->program);
    // A compute pipeline has no vertex array and needs none of the raster state below.
    if (p->kind == 1) return 0;
    gl.glBindVertexArray(p->vertex_array);
    if (p->flip_at >= 0) gl.glProgramUniform1fv(p->program, p->flip_at, 1, &d->flip);
    if (p->zmap_at >= 0) {
        GLfloat z = d->clip_control ? 0.0f : 1.0f;
        gl.glProgramUniform1fv(p->program, p->zmap_at, 1, &z);
    }
    if (p->depth_test) {
        gl.glEnable(GL_DEPTH_TEST);
        // GL_NEVER to GL_ALWAYS are eight consecutive values: compare 3 gives GL_LEQUAL, and the
        // mask keeps larger numbers inside the eight.
        gl.glDepthFunc(GL_NEVER + (GLenum)(p->compare & 7));
        gl.glDepthMask(p->depth_write ? GL_TRUE : GL_FALSE);
    } else gl.glDisable(GL_DEPTH_TEST);
    if (p->cull == 0) gl.glDisable(GL_CULL_FACE);
    else {
        gl.glEnable(GL_CULL_FACE);
        gl.glCullFace(p->cull == 1 ? GL_BACK : GL_FRONT);
        gl.glFrontFace(p->front == 0 ? GL_CW : GL_CCW);
    }
    if (p->blend == 0) gl.glDisable(GL_BLEND);
    else {
        gl.glEnable(GL_BLEND);
        // Blend 2 is for straight alpha: an alpha of 0.25 gives 0.25 of the source plus 0.75 of
        // the target. Blend 3 adds the two, and other nonzero values take the source color as
        // already multiplied by alpha.
        GLenum src = p->blend == 2 ? GL_SRC_ALPHA : GL_ONE, dst = p->blend == 3 ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA;
        gl.glBlendFuncSeparate(src, dst, GL_ONE, dst);
    }
    return 0;
}

// Bytes a uniform of the kind reads.
static I64 uniform_bytes(I64 kind) {
    // Kinds 1 to 12 are three groups of 1 to 4 components: kind 7 gives 4 * (6 % 4 + 1) = 12
    // bytes. Kind 13 is a 4 by 4 matrix, and unknown kinds give 0, which the caller skips.
    if (kind >= 1 && kind <= 12) return 4 * ((kind - 1) % 4 + 1);
    return kind == 13 ? 64 : 0;
}

GPU_EXPORT I64 __gpu_set_uniforms(I64 dev, I64 data, I64 len) {
    OglDevice *d = ogl_device_get(dev);
    OglPipeline *p = d ? ogl_current_pipeline(d) : nullptr;
    if (!p || !data) return 0;
    const uint8_t *bytes = (const uint8_t *)data;
    for (int i = 0; i < p->uniform_count; i++) {
        OglUniform *u = &p->uniforms[i];
        // A uniform whose bytes lie outside the caller's block is left as it was.
        I64 n = uniform_bytes(u->kind);
        // The size is compared with what is left after offset, which avoids a sum that could
        // overflow. With len 16 and offset 8, a kind 4 uniform needs 16 bytes, finds 8 and is
        // skipped.
        if (n == 0 || u->offset < 0 || u->offset > len || n > len - u->offset) continue;
        const void *v = bytes + u->offset;
        // Values are written into the program itself, so they stay with the pipeline until set
        // again, across passes too.
        GLuint pr = p->program;
        GLint at = u->location;
        switch (u->kind) {
        case 1: gl.glProgramUniform1fv(pr, at, 1, (const GLfloat *)v); break;
        case 2: gl.glProgramUniform2fv(pr, at, 1, (const GLfloat *)v); break;
        case 3: gl.glProgramUniform3fv(pr, at, 1, (const GLfloat *)v); break;
        case 4: gl.glProgramUniform4fv(pr, at, 1, (const GLfloat *)v); break;
        case 5: gl.glProgramUniform1iv(pr, at, 1, (const GLint *)v); break;
        case 6: gl.glProgramUniform2iv(pr, at, 1, (const GLint *)v); break;
        case 7: gl.glProgramUniform3iv(pr, at, 1, (const GLint *)v); break;
        case 8: gl.glProgramUniform4iv(pr, at, 1, (const GLint *)v); break;
        case 9: gl.glProgramUniform1uiv(pr, at, 1, (const GLuint *)v); break;
        case 10: gl.glProgramUniform2uiv(pr, at, 1, (const GLuint *)v); break;
        case 11: gl.glProgramUniform3uiv(pr, at, 1, (const GLuint *)v); break;
        case 12: gl.glProgramUniform4uiv(pr, at, 1, (const GLuint *)v); break;
        case 13: gl.glProgramUniformMatrix4fv(pr, at, 1, GL_FALSE, (const GLfloat *)v); break;
        default: break;
        }
    }
    return 0;
}
