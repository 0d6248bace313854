// The shader emitter: fills the GLSL, MSL, layout and SPIR-V texts of each
// `#shader` stage constant of a module by running the standard library's
// `gpu_shader` module (through a small driver program compiled with it) in
// the virtual machine, once per stage, on the stage's JSON description.
#pragma once

#include "module.h"

// Receives the stage descriptions of the type checks that run while it is
// installed (per stage function, its JSON text in the checker's arena).
void shader_collect_begin(ZirkArena *arena);
void shader_collect_end(void);
// True when the module has no stage with a description or every stage got
// its texts; false after the reports.
bool zirk_shader_emit_module(ZirkArena *arena, AstModule *module, const char *const *include_dirs, u32 include_count,
                             DiagFn diag, void *user);

// One answer of the emitter: "OK <glsl> <msl> <layout> <spirv>\n" and the
// texts, or "ER <line> <col> <message>". Every length is taken against the
// answer's own length, so a header that claims more bytes than follow is
// refused instead of read past.
enum ShaderAnswerKind : u32 { SHADER_OK = 0, SHADER_ERROR = 1, SHADER_MALFORMED = 2 };
struct ShaderAnswer {
    u32 kind;
    const char *texts[4];  // OK: into the answer
    u64 lens[4];
    long line, col;        // ERROR
    const char *message;   // ERROR: into the answer, to its end
    u64 message_len;
};
ShaderAnswer shader_read_answer(const char *answer, u64 len);
