// The part of OpenGL 4.3 core (and the few extensions) that the back end
// calls: its scalar types, enumerants and entry points, each entry point
// given once as name, result and parameters.
#pragma once
#include <cstdint>

#if defined(_WIN32)
// Declares OpenGL without the system headers: the scalar types, the constants, and a table of
// function pointers generated from macro lists. Each list names an entry point once with its
// result and parameters, and expanding it with a different macro yields different code from the
// same names. Here the three lists become the fields of one struct, and calls go through its
// single global instance, as in gl.glFlush(). On Windows the pointers carry __stdcall, because on
// 32-bit x86 a mismatch in calling convention would unbalance the stack.
#define OGL_API __stdcall
#else
#define OGL_API
#endif

// GLenum, GLuint and GLbitfield are all the same type to the compiler, so swapping an enumerant
// and an object name in a call raises no error.
typedef uint32_t GLenum;
typedef uint32_t GLuint;
typedef int32_t GLint;
typedef int32_t GLsizei;
typedef uint8_t GLboolean;
typedef float GLfloat;
typedef uint32_t GLbitfield;
// Offsets and sizes of buffers are as wide as a pointer, so a 64-bit build can address buffers
// beyond 4 GB.
typedef intptr_t GLintptr;
typedef intptr_t GLsizeiptr;
// Holds fence time-outs and timer results in nanoseconds, and bindless texture handles. 32 bits of
// nanoseconds would wrap after about 4.29 seconds.
typedef uint64_t GLuint64;
typedef void *GLsync;
typedef char GLchar;
typedef uint8_t GLubyte;

// The fixed underlying type makes these pass as GLenum or GLbitfield without a cast, also after
// being combined with |. Several names share a value, so they cannot be separate labels of one
// switch: GL_NONE, GL_FALSE and GL_POINTS are all 0.
enum : GLenum {
    GL_NONE = 0, GL_FALSE = 0, GL_TRUE = 1,
    GL_POINTS = 0x0000, GL_LINES = 0x0001, GL_TRIANGLES = 0x0004, GL_TRIANGLE_STRIP = 0x0005,
    GL_NEVER = 0x0200, GL_FRONT = 0x0404, GL_BACK = 0x0405, GL_CW = 0x0900, GL_CCW = 0x0901,
    GL_CULL_FACE = 0x0B44, GL_DEPTH_TEST = 0x0B71, GL_BLEND = 0x0BE2, GL_SCISSOR_TEST = 0x0C11,
    // Row length counts pixels, and 0 means the width of the transfer. Alignment pads each row in
    // client memory and starts at 4, so a row of three one-byte pixels takes 4 bytes unless it is
    // set to 1. Both are context state and stay set for later transfers.
    GL_UNPACK_ROW_LENGTH = 0x0CF2, GL_UNPACK_ALIGNMENT = 0x0CF5, GL_PACK_ROW_LENGTH = 0x0D02,
    GL_PACK_ALIGNMENT = 0x0D05, GL_MAX_TEXTURE_SIZE = 0x0D33, GL_TEXTURE_2D = 0x0DE1,
    GL_UNSIGNED_BYTE = 0x1401, GL_UNSIGNED_SHORT = 0x1403, GL_INT = 0x1404, GL_UNSIGNED_INT = 0x1405,
    GL_FLOAT = 0x1406, GL_HALF_FLOAT = 0x140B, GL_COLOR = 0x1800, GL_DEPTH = 0x1801,
    GL_DEPTH_COMPONENT = 0x1902, GL_RED = 0x1903, GL_RGBA = 0x1908,
    GL_VENDOR = 0x1F00, GL_RENDERER = 0x1F01, GL_VERSION = 0x1F02, GL_EXTENSIONS = 0x1F03,
    // In the mipmap names the first word is the filter within a level and the last the choice
    // between levels: GL_LINEAR_MIPMAP_NEAREST blends texels of the one nearest level. Only the
    // minifying filter accepts the mipmap names; magnifying takes GL_NEAREST or GL_LINEAR.
    GL_NEAREST = 0x2600, GL_LINEAR = 0x2601, GL_NEAREST_MIPMAP_NEAREST = 0x2700,
    GL_LINEAR_MIPMAP_NEAREST = 0x2701, GL_NEAREST_MIPMAP_LINEAR = 0x2702, GL_LINEAR_MIPMAP_LINEAR = 0x2703,
    GL_TEXTURE_MAG_FILTER = 0x2800, GL_TEXTURE_MIN_FILTER = 0x2801, GL_TEXTURE_WRAP_S = 0x2802,
    GL_TEXTURE_WRAP_T = 0x2803, GL_REPEAT = 0x2901, GL_COLOR_BUFFER_BIT = 0x4000,
    GL_ONE = 1, GL_SRC_ALPHA = 0x0302, GL_ONE_MINUS_SRC_ALPHA = 0x0303,
    GL_OUT_OF_MEMORY = 0x0505, GL_TEXTURE_3D = 0x806F, GL_TEXTURE_WRAP_R = 0x8072,
    GL_MAX_3D_TEXTURE_SIZE = 0x8073, GL_RGBA8 = 0x8058, GL_SAMPLES = 0x80A9, GL_BGRA = 0x80E1,
    // GL_PARAMETER_BUFFER is the binding from which the indirect-count draws read their draw
    // count.
    GL_PARAMETER_BUFFER = 0x80EE, GL_CLAMP_TO_EDGE = 0x812F, GL_RG = 0x8227, GL_R8 = 0x8229,
    GL_R16F = 0x822D, GL_R32F = 0x822E, GL_RG16F = 0x822F, GL_RG32F = 0x8230, GL_R8UI = 0x8232,
    GL_R32UI = 0x8236, GL_RG32UI = 0x823C, GL_MAJOR_VERSION = 0x821B, GL_MINOR_VERSION = 0x821C,
    // Unit n is selected by adding: unit 3 is GL_TEXTURE0 + 3, or 0x84C3. glBindSampler takes the
    // plain number 3 instead.
    GL_NUM_EXTENSIONS = 0x821D, GL_TEXTURE0 = 0x84C0, GL_TEXTURE_MAX_ANISOTROPY = 0x84FE,
    GL_MAX_TEXTURE_MAX_ANISOTROPY = 0x84FF, GL_RGBA32F = 0x8814, GL_RGBA16F = 0x881A,
    // Asking for GL_QUERY_RESULT waits for the GPU; testing GL_QUERY_RESULT_AVAILABLE first avoids
    // the stall.
    GL_QUERY_COUNTER_BITS = 0x8864, GL_QUERY_RESULT = 0x8866, GL_QUERY_RESULT_AVAILABLE = 0x8867,
    GL_READ_WRITE = 0x88BA, GL_TIME_ELAPSED = 0x88BF, GL_DYNAMIC_DRAW = 0x88E8, GL_DYNAMIC_READ = 0x88E9,
    GL_PIXEL_PACK_BUFFER = 0x88EB, GL_PIXEL_UNPACK_BUFFER = 0x88EC, GL_ELEMENT_ARRAY_BUFFER = 0x8893,
    GL_MAX_ARRAY_TEXTURE_LAYERS = 0x88FF, GL_FRAGMENT_SHADER = 0x8B30, GL_VERTEX_SHADER = 0x8B31,
    GL_COMPILE_STATUS = 0x8B81, GL_LINK_STATUS = 0x8B82, GL_TEXTURE_2D_ARRAY = 0x8C1A,
    // Writes to an sRGB target are encoded from linear only while GL_FRAMEBUFFER_SRGB is enabled;
    // otherwise the values are stored as they are.
    GL_SRGB8_ALPHA8 = 0x8C43, GL_DEPTH_COMPONENT32F = 0x8CAC, GL_READ_FRAMEBUFFER = 0x8CA8,
    GL_DRAW_FRAMEBUFFER = 0x8CA9, GL_LOWER_LEFT = 0x8CA1, GL_FRAMEBUFFER_COMPLETE = 0x8CD5,
    // Colour attachments count up from this one: attachment 2 is 0x8CE2.
    GL_COLOR_ATTACHMENT0 = 0x8CE0, GL_DEPTH_ATTACHMENT = 0x8D00, GL_FRAMEBUFFER = 0x8D40,
    // The integer formats, such as GL_R32UI, must be transferred with the _INTEGER names. Plain
    // GL_RED with them is an invalid operation.
    GL_RED_INTEGER = 0x8D94, GL_RG_INTEGER = 0x8228, GL_FRAMEBUFFER_SRGB = 0x8DB9,
    GL_TIMESTAMP = 0x8E28, GL_COPY_READ_BUFFER = 0x8F36, GL_COPY_WRITE_BUFFER = 0x8F37,
    // While an indirect buffer is bound, the pointer argument of the indirect draws is a byte
    // offset into it. Ranges bound as shader storage must start at a multiple of the queried
    // alignment: if that is 256, offset 512 is accepted and 300 is not.
    GL_DRAW_INDIRECT_BUFFER = 0x8F3F, GL_SHADER_STORAGE_BUFFER = 0x90D2, GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT = 0x90DF, GL_DISPATCH_INDIRECT_BUFFER = 0x90EE,
    GL_TEXTURE_2D_MULTISAMPLE = 0x9100, GL_SYNC_GPU_COMMANDS_COMPLETE = 0x9117, GL_ALREADY_SIGNALED = 0x911A,
    GL_TIMEOUT_EXPIRED = 0x911B, GL_CONDITION_SATISFIED = 0x911C, GL_COMPUTE_SHADER = 0x91B9,
    GL_NUM_SAMPLE_COUNTS = 0x9380, GL_ZERO_TO_ONE = 0x935F, GL_SUBGROUP_SIZE_KHR = 0x9532,
    GL_SUBGROUP_SUPPORTED_STAGES_KHR = 0x9533, GL_SUBGROUP_SUPPORTED_FEATURES_KHR = 0x9534,
    // With the flush bit, glClientWaitSync first sends pending commands on their way. Without it,
    // a fence that was never flushed might not signal however long the wait.
    GL_COMPUTE_SHADER_BIT = 0x20, GL_SYNC_FLUSH_COMMANDS_BIT = 1,
    // Persistent and coherent mapping must be asked for twice, when glBufferStorage makes the
    // storage and again when it is mapped.
    GL_MAP_READ_BIT = 0x1, GL_MAP_PERSISTENT_BIT = 0x40, GL_MAP_COHERENT_BIT = 0x80,
    // Storage made by glBufferStorage is immutable, and glBufferSubData may write to it only when
    // it was made with GL_DYNAMIC_STORAGE_BIT.
    GL_DYNAMIC_STORAGE_BIT = 0x100, GL_CLIENT_STORAGE_BIT = 0x200,
    // 0x4000 + 0x200 + 0x100 + 0x80 makes 0x4380. It is for shader writes that the CPU or a copy
    // will read next.
    GL_HOST_BARRIER_BITS = 0x4380,  // pixel buffer, texture update, buffer update, client mapped buffer
    // 0x2000 + 0x400 + 0x40 + 0x20 + 0x8 + 0x1 makes 0x2469. It is for shader writes that a later
    // draw or dispatch will use.
    GL_PASS_BARRIER_BITS = 0x2469,  // attributes, fetches, images, commands, framebuffers, storage
};

// X receives the name, the result type and the parameter list. The list keeps its own parentheses
// so that its commas do not split the macro's arguments. Each entry but the last needs its
// trailing backslash, or the list ends early. A wrong type here still compiles and shows up only
// as a bad call at run time.
#define OGL_REQUIRED(X) \
    X(glGetString, const GLubyte *, (GLenum)) \
    X(glGetError, GLenum, (void)) \
    X(glGenBuffers, void, (GLsizei, GLuint *)) \
    X(glDeleteBuffers, void, (GLsizei, const GLuint *)) \
    X(glBindBuffer, void, (GLenum, GLuint)) \
    X(glBufferData, void, (GLenum, GLsizeiptr, const void *, GLenum)) \
    X(glBufferSubData, void, (GLenum, GLintptr, GLsizeiptr, const void *)) \
    X(glGetBufferSubData, void, (GLenum, GLintptr, GLsizeiptr, void *)) \
    X(glClearBufferData, void, (GLenum, GLenum, GLenum, GLenum, const void *)) \
    X(glClearBufferSubData, void, (GLenum, GLenum, GLintptr, GLsizeiptr, GLenum, GLenum, const void *)) \
    X(glBindBufferRange, void, (GLenum, GLuint, GLuint, GLintptr, GLsizeiptr)) \
    X(glGenTextures, void, (GLsizei, GLuint *)) \
    X(glDeleteTextures, void, (GLsizei, const GLuint *)) \
    X(glBindTexture, void, (GLenum, GLuint)) \
    X(glTexStorage2D, void, (GLenum, GLsizei, GLenum, GLsizei, GLsizei)) \
    X(glTexStorage2DMultisample, void, (GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLboolean)) \
    X(glGetInternalformativ, void, (GLenum, GLenum, GLenum, GLsizei, GLint *)) \
    X(glTexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *)) \
    X(glGetTexImage, void, (GLenum, GLint, GLenum, GLenum, void *)) \
    X(glPixelStorei, void, (GLenum, GLint)) \
    X(glActiveTexture, void, (GLenum)) \
    X(glGenSamplers, void, (GLsizei, GLuint *)) \
    X(glDeleteSamplers, void, (GLsizei, const GLuint *)) \
    X(glSamplerParameteri, void, (GLuint, GLenum, GLint)) \
    X(glBindSampler, void, (GLuint, GLuint)) \
    X(glCreateShader, GLuint, (GLenum)) \
    X(glShaderSource, void, (GLuint, GLsizei, const GLchar *const *, const GLint *)) \
    X(glCompileShader, void, (GLuint)) \
    X(glGetShaderiv, void, (GLuint, GLenum, GLint *)) \
    X(glGetShaderInfoLog, void, (GLuint, GLsizei, GLsizei *, GLchar *)) \
    X(glDeleteShader, void, (GLuint)) \
    X(glCreateProgram, GLuint, (void)) \
    X(glAttachShader, void, (GLuint, GLuint)) \
    X(glLinkProgram, void, (GLuint)) \
    X(glGetProgramiv, void, (GLuint, GLenum, GLint *)) \
    X(glGetProgramInfoLog, void, (GLuint, GLsizei, GLsizei *, GLchar *)) \
    X(glDeleteProgram, void, (GLuint)) \
    X(glUseProgram, void, (GLuint)) \
    X(glGetUniformLocation, GLint, (GLuint, const GLchar *)) \
    X(glProgramUniform1f, void, (GLuint, GLint, GLfloat)) \
    X(glProgramUniform1fv, void, (GLuint, GLint, GLsizei, const GLfloat *)) \
    X(glProgramUniform2fv, void, (GLuint, GLint, GLsizei, const GLfloat *)) \
    X(glProgramUniform3fv, void, (GLuint, GLint, GLsizei, const GLfloat *)) \
    X(glProgramUniform4fv, void, (GLuint, GLint, GLsizei, const GLfloat *)) \
    X(glProgramUniform1iv, void, (GLuint, GLint, GLsizei, const GLint *)) \
    X(glProgramUniform2iv, void, (GLuint, GLint, GLsizei, const GLint *)) \
    X(glProgramUniform3iv, void, (GLuint, GLint, GLsizei, const GLint *)) \
    X(glProgramUniform4iv, void, (GLuint, GLint, GLsizei, const GLint *)) \
    X(glProgramUniform1uiv, void, (GLuint, GLint, GLsizei, const GLuint *)) \
    X(glProgramUniform2uiv, void, (GLuint, GLint, GLsizei, const GLuint *)) \
    X(glProgramUniform3uiv, void, (GLuint, GLint, GLsizei, const GLuint *)) \
    X(glProgramUniform4uiv, void, (GLuint, GLint, GLsizei, const GLuint *)) \
    X(glProgramUniformMatrix4fv, void, (GLuint, GLint, GLsizei, GLboolean, const GLfloat *)) \
    X(glGenVertexArrays, void, (GLsizei, GLuint *)) \
    X(glDeleteVertexArrays, void, (GLsizei, const GLuint *)) \
    X(glBindVertexArray, void, (GLuint)) \
    X(glEnableVertexAttribArray, void, (GLuint)) \
    X(glVertexAttribFormat, void, (GLuint, GLint, GLenum, GLboolean, GLuint)) \
    X(glVertexAttribIFormat, void, (GLuint, GLint, GLenum, GLuint)) \
    X(glVertexAttribBinding, void, (GLuint, GLuint)) \
    X(glVertexBindingDivisor, void, (GLuint, GLuint)) \
    X(glBindVertexBuffer, void, (GLuint, GLuint, GLintptr, GLsizei)) \
    X(glGenFramebuffers, void, (GLsizei, GLuint *)) \
    X(glDeleteFramebuffers, void, (GLsizei, const GLuint *)) \
    X(glBindFramebuffer, void, (GLenum, GLuint)) \
    X(glFramebufferTexture2D, void, (GLenum, GLenum, GLenum, GLuint, GLint)) \
    X(glCheckFramebufferStatus, GLenum, (GLenum)) \
    X(glReadBuffer, void, (GLenum)) \
    X(glViewport, void, (GLint, GLint, GLsizei, GLsizei)) \
    X(glViewportIndexedf, void, (GLuint, GLfloat, GLfloat, GLfloat, GLfloat)) \
    X(glDepthRangef, void, (GLfloat, GLfloat)) \
    X(glScissor, void, (GLint, GLint, GLsizei, GLsizei)) \
    X(glClearColor, void, (GLfloat, GLfloat, GLfloat, GLfloat)) \
    X(glClear, void, (GLbitfield)) \
    X(glEnable, void, (GLenum)) \
    X(glDisable, void, (GLenum)) \
    X(glBlendFuncSeparate, void, (GLenum, GLenum, GLenum, GLenum)) \
    X(glDrawArraysInstancedBaseInstance, void, (GLenum, GLint, GLsizei, GLsizei, GLuint)) \
    X(glDispatchCompute, void, (GLuint, GLuint, GLuint)) \
    X(glMemoryBarrier, void, (GLbitfield)) \
    X(glFenceSync, GLsync, (GLenum, GLbitfield)) \
    X(glClientWaitSync, GLenum, (GLsync, GLbitfield, GLuint64)) \
    X(glDeleteSync, void, (GLsync)) \
    X(glFinish, void, (void)) \
    X(glFlush, void, (void)) \
    X(glReadPixels, void, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *)) \
    X(glGenQueries, void, (GLsizei, GLuint *)) \
    X(glDeleteQueries, void, (GLsizei, const GLuint *)) \
    X(glBeginQuery, void, (GLenum, GLuint)) \
    X(glEndQuery, void, (GLenum)) \
    X(glGetQueryObjectiv, void, (GLuint, GLenum, GLint *)) \
    X(glGetQueryObjectui64v, void, (GLuint, GLenum, GLuint64 *)) \
    X(glDepthFunc, void, (GLenum)) \
    X(glDepthMask, void, (GLboolean)) \
    X(glCullFace, void, (GLenum)) \
    X(glFrontFace, void, (GLenum)) \
    X(glDrawBuffers, void, (GLsizei, const GLenum *)) \
    X(glClearBufferfv, void, (GLenum, GLint, const GLfloat *)) \
    X(glClearBufferuiv, void, (GLenum, GLint, const GLuint *)) \
    X(glFramebufferTextureLayer, void, (GLenum, GLenum, GLuint, GLint, GLint)) \
    X(glBlitFramebuffer, void, (GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum)) \
    X(glDrawElementsInstancedBaseVertexBaseInstance, void, (GLenum, GLsizei, GLenum, const void *, GLsizei, GLint, GLuint)) \
    X(glGetIntegerv, void, (GLenum, GLint *)) \
    X(glGetStringi, const GLubyte *, (GLenum, GLuint)) \
    X(glTexStorage3D, void, (GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLsizei)) \
    X(glTexSubImage3D, void, (GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLenum, const void *)) \
    X(glCompressedTexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLsizei, const void *)) \
    X(glCompressedTexSubImage3D, void, (GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLsizei, const void *)) \
    X(glGetCompressedTexImage, void, (GLenum, GLint, void *)) \
    X(glGenerateMipmap, void, (GLenum)) \
    X(glSamplerParameterf, void, (GLuint, GLenum, GLfloat)) \
    X(glGetFloatv, void, (GLenum, GLfloat *)) \
    X(glQueryCounter, void, (GLuint, GLenum)) \
    X(glBindImageTexture, void, (GLuint, GLuint, GLint, GLboolean, GLint, GLenum, GLenum)) \
    X(glMultiDrawArraysIndirect, void, (GLenum, const void *, GLsizei, GLsizei)) \
    X(glMultiDrawElementsIndirect, void, (GLenum, GLenum, const void *, GLsizei, GLsizei)) \
    X(glDispatchComputeIndirect, void, (GLintptr)) \
    X(glGetQueryiv, void, (GLenum, GLenum, GLint *))

// A 4.3 context need not offer all of these: glBufferStorage became core in 4.4 and glClipControl
// in 4.5, and the handle functions come from ARB_bindless_texture. Such a handle must be made
// resident before a shader samples through it.
#define OGL_OPTIONAL(X) \
    X(glClipControl, void, (GLenum, GLenum)) \
    X(glBufferStorage, void, (GLenum, GLsizeiptr, const void *, GLbitfield)) \
    X(glGetTextureSamplerHandleARB, GLuint64, (GLuint, GLuint)) \
    X(glMakeTextureHandleResidentARB, void, (GLuint64)) \
    X(glMakeTextureHandleNonResidentARB, void, (GLuint64)) \
    X(glMapBufferRange, void *, (GLenum, GLintptr, GLsizeiptr, GLbitfield))

// The indirect-count draws, chosen at open (core names or the extension's).
#define OGL_CHOSEN(X) \
    X(glMultiDrawArraysIndirectCount, void, (GLenum, const void *, GLintptr, GLsizei, GLsizei)) \
    X(glMultiDrawElementsIndirectCount, void, (GLenum, GLenum, const void *, GLintptr, GLsizei, GLsizei))

// X(glFlush, void, (void)) becomes the field void(OGL_API *glFlush) (void); and so each pointer
// has the exact type of its entry point.
#define OGL_FIELD(name, ret, args) ret(OGL_API *name) args;
// The fields follow the order of the lists, so a new entry point is added to a list and not here.
struct OglFns {
    OGL_REQUIRED(OGL_FIELD)
    OGL_OPTIONAL(OGL_FIELD)
    OGL_CHOSEN(OGL_FIELD)
};
#undef OGL_FIELD
// This only declares the table; exactly one source file may define it. Its pointers must be filled
// in before the first call through them.
extern OglFns gl;
