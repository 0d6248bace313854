// vexo link thunks: the body of a function imported from a vexo shared
// object. The first call loads the library (system call 23), runs its
// initialiser once, finds the function by name hash and length, binds the
// import slot and jumps there; later calls jump through the slot at once.
// The slot is read through r11, and rax is kept across the binding, so a
// variadic call's vector count in al reaches the function.
#include <cstdio>
#include <initializer_list>

#include "x64.h"

static void put(CodegenResult *cb, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) emit8(cb, b);
}

static void rip_fixup(X64Context *ctx, u32 kind, u32 target) {
    CodegenResult *r = ctx->result;
    u32 at = r->code_len;
    emit32(r, 0);
    if (r->fixup_count < r->fixup_cap) r->fixups[r->fixup_count++] = CodegenFixup{kind, at, target};
    else add_fixup(ctx, kind, at, target);
}

static void thunk_trap(X64Context *ctx, u32 msg, u32 len) {
    CodegenResult *cb = ctx->code;
    put(cb, {0x48, 0xC7, 0xC7, 0x02, 0x00, 0x00, 0x00});  // mov rdi,2
    put(cb, {0x48, 0x8D, 0x35});                          // lea rsi,[rip+msg]
    rip_fixup(ctx, FIXUP_STRING, msg);
    put(cb, {0x48, 0xC7, 0xC2}), emit32(cb, len);          // mov rdx,len
    put(cb, {0x48, 0xC7, 0xC0, 0x05, 0x00, 0x00, 0x00});  // mov rax,5
    u8 t[2];
    x64_vexo_trap_bytes(t);
    emit_bytes(cb, t, 2);
    put(cb, {0x48, 0xC7, 0xC7, 0x65, 0x00, 0x00, 0x00});  // mov rdi,101
    put(cb, {0x48, 0xC7, 0xC0, 0x00, 0x00, 0x00, 0x00});  // mov rax,0
    emit_bytes(cb, t, 2);
}

static u32 fmt_string(X64Context *ctx, u32 *len, const char *fmt, const char *a, u32 an, const char *b, u32 bn) {
    char buf[512];
    int n = b ? snprintf(buf, sizeof buf, fmt, static_cast<int>(an), a, static_cast<int>(bn), b)
              : snprintf(buf, sizeof buf, fmt, static_cast<int>(an), a);
    if (n <= 0 || n > 511) n = 0;  // too long a message: the trap writes nothing
    *len = static_cast<u32>(n);
    return x_add_string(ctx, buf, *len);
}

u32 emit_link_thunk(X64Context *ctx, u32 slot, const char *sym, u32 sym_len, const char *path, u32 path_len, bool check_abi) {
    CodegenResult *cb = ctx->code;
    u32 start = cb->code_len;
    u32 path_s = x_add_string(ctx, path, path_len);
    u32 load_len, fn_len, abi_len = 0;
    u32 load_s = fmt_string(ctx, &load_len, "trap: cannot load the library %.*s\n", path, path_len, nullptr, 0);
    u32 fn_s = fmt_string(ctx, &fn_len, "trap: the library %.*s has no function %.*s\n", path, path_len, sym, sym_len);
    u32 abi_s = 0;
    if (check_abi)
        abi_s = fmt_string(ctx, &abi_len,
                           "trap: the library %.*s was built for another zirk ABI than this program (ABI 1): rebuild one of them\n",
                           path, path_len, nullptr, 0);
    u64 h = 0xCBF29CE484222325ull;
    for (u32 i = 0; i < sym_len; i++) h = (h ^ static_cast<u8>(sym[i])) * 0x100000001B3ull;
    u8 trap[2];
    x64_vexo_trap_bytes(trap);

    put(cb, {0x4C, 0x8B, 0x1D});  // mov r11,[rip+slot]
    rip_fixup(ctx, FIXUP_GLOBAL, slot);
    put(cb, {0x4D, 0x85, 0xDB});  // test r11,r11
    u32 to_resolve = x_jcc32(cb, CC_E);
    put(cb, {0x41, 0xFF, 0xE3});  // jmp r11
    patch_rel32(cb, to_resolve, cb->code_len);
    // Keep rax and the six argument registers; 80 bytes hold the result area.
    put(cb, {0x50, 0x41, 0x51, 0x41, 0x50, 0x51, 0x52, 0x56, 0x57});
    put(cb, {0x48, 0x81, 0xEC, 0x50, 0x00, 0x00, 0x00});  // sub rsp,80
    put(cb, {0x48, 0x8D, 0x3D});                          // lea rdi,[rip+path]
    rip_fixup(ctx, FIXUP_STRING, path_s);
    put(cb, {0x48, 0x8D, 0x34, 0x24});                    // lea rsi,[rsp]
    put(cb, {0x48, 0x31, 0xD2, 0x4D, 0x31, 0xD2, 0x4D, 0x31, 0xC0, 0x4D, 0x31, 0xC9});
    put(cb, {0x48, 0xC7, 0xC0, 0x17, 0x00, 0x00, 0x00});  // mov rax,23
    emit_bytes(cb, trap, 2);
    put(cb, {0x48, 0x85, 0xC0});
    u32 fail_load = x_jcc32(cb, CC_S);
    put(cb, {0x4C, 0x8B, 0x5C, 0x24, 0x30});  // mov r11,[rsp+48]
    u32 loop = cb->code_len;
    put(cb, {0x49, 0x8B, 0x4B, 0x10, 0x48, 0x83, 0xF9, 0x02});
    u32 to_find = x_jcc32(cb, CC_E);
    put(cb, {0x48, 0x85, 0xC9});
    u32 to_wait = x_jcc32(cb, CC_NE);
    // Claim the initialisation with this thread's frame pointer as the
    // running state (rbp | 1: never 0 or 2), so that a call back into the
    // library from its own initialiser can tell it is on the claiming thread.
    put(cb, {0x31, 0xC0, 0x48, 0x89, 0xE9, 0x48, 0x83, 0xC9, 0x01, 0xF0, 0x49, 0x0F, 0xB1, 0x4B, 0x10});
    patch_rel32(cb, x_jcc32(cb, CC_NE), loop);
    put(cb, {0x49, 0x8B, 0x43, 0x18, 0x48, 0x85, 0xC0});
    u32 to_mark = x_jcc32(cb, CC_E);
    put(cb, {0x41, 0x53, 0x41, 0x53, 0x48, 0x81, 0xEC, 0x80, 0x00, 0x00, 0x00});
    for (u32 i = 0; i < 8; i++) put(cb, {0xF3, 0x0F, 0x7F, static_cast<u8>(0x44 + 8 * i), 0x24, static_cast<u8>(16 * i)});
    put(cb, {0x48, 0xFF, 0xD0});
    for (u32 i = 0; i < 8; i++) put(cb, {0xF3, 0x0F, 0x6F, static_cast<u8>(0x44 + 8 * i), 0x24, static_cast<u8>(16 * i)});
    put(cb, {0x48, 0x81, 0xC4, 0x80, 0x00, 0x00, 0x00, 0x41, 0x5B, 0x41, 0x5B});
    patch_rel32(cb, to_mark, cb->code_len);
    put(cb, {0x49, 0xC7, 0x43, 0x10, 0x02, 0x00, 0x00, 0x00});
    u32 to_find2 = emit_jmp_rel32(cb);
    // Another call is initialising the library. If its claiming frame is on
    // this thread's frame chain, the initialiser itself (or something it
    // called) has come back here: waiting would never end, so the call goes
    // on to the look-up. Otherwise wait for the other thread. The chain walk
    // stops at a null, misaligned or non-rising link.
    patch_rel32(cb, to_wait, cb->code_len);
    put(cb, {0x48, 0x89, 0xE8});        // mov rax,rbp
    u32 walk = cb->code_len;
    put(cb, {0x48, 0x85, 0xC0});        // test rax,rax
    u32 spin1 = x_jcc32(cb, CC_E);
    put(cb, {0xA8, 0x07});              // test al,7
    u32 spin2 = x_jcc32(cb, CC_NE);
    put(cb, {0x48, 0x89, 0xC2, 0x48, 0x83, 0xCA, 0x01, 0x48, 0x39, 0xCA});  // mov rdx,rax; or rdx,1; cmp rdx,rcx
    u32 reentered = x_jcc32(cb, CC_E);
    put(cb, {0x48, 0x8B, 0x10, 0x48, 0x39, 0xC2});  // mov rdx,[rax]; cmp rdx,rax
    u32 spin3 = x_jcc32(cb, CC_BE);
    put(cb, {0x48, 0x89, 0xD0});        // mov rax,rdx
    x_jmp_back(cb, walk);
    patch_rel32(cb, spin1, cb->code_len);
    patch_rel32(cb, spin2, cb->code_len);
    patch_rel32(cb, spin3, cb->code_len);
    put(cb, {0xF3, 0x90});
    x_jmp_back(cb, loop);
    patch_rel32(cb, to_find, cb->code_len);
    patch_rel32(cb, to_find2, cb->code_len);
    patch_rel32(cb, reentered, cb->code_len);
    u32 fail_abi = 0;
    if (check_abi) {
        put(cb, {0x49, 0x81, 0x7B, 0x20, 0x01, 0x00, 0x00, 0x00});
        fail_abi = x_jcc32(cb, CC_NE);
    }
    put(cb, {0x49, 0x8B, 0x4B, 0x08, 0x49, 0x8D, 0x53, 0x28});
    put(cb, {0x49, 0xB8}), emit64(cb, h);
    put(cb, {0x49, 0xC7, 0xC1}), emit32(cb, sym_len);
    u32 scan = cb->code_len;
    put(cb, {0x48, 0x85, 0xC9});
    u32 fail_fn = x_jcc32(cb, CC_E);
    put(cb, {0x4C, 0x39, 0x02});
    u32 next1 = x_jcc32(cb, CC_NE);
    put(cb, {0x4C, 0x39, 0x4A, 0x08});
    u32 next2 = x_jcc32(cb, CC_NE);
    put(cb, {0x48, 0x8B, 0x42, 0x10});  // mov rax,[rdx+16]
    put(cb, {0x48, 0x89, 0x05});        // mov [rip+slot],rax
    rip_fixup(ctx, FIXUP_GLOBAL, slot);
    put(cb, {0x49, 0x89, 0xC3});        // mov r11,rax
    put(cb, {0x48, 0x81, 0xC4, 0x50, 0x00, 0x00, 0x00});
    put(cb, {0x5F, 0x5E, 0x5A, 0x59, 0x41, 0x58, 0x41, 0x59, 0x58});
    put(cb, {0x41, 0xFF, 0xE3});        // jmp r11: the call goes on with its own arguments
    patch_rel32(cb, next1, cb->code_len);
    patch_rel32(cb, next2, cb->code_len);
    put(cb, {0x48, 0x83, 0xC2, 0x18, 0x48, 0xFF, 0xC9});
    x_jmp_back(cb, scan);
    patch_rel32(cb, fail_fn, cb->code_len);
    thunk_trap(ctx, fn_s, fn_len);
    patch_rel32(cb, fail_load, cb->code_len);
    thunk_trap(ctx, load_s, load_len);
    if (check_abi) {
        patch_rel32(cb, fail_abi, cb->code_len);
        thunk_trap(ctx, abi_s, abi_len);
    }
    return cb->code_len - start;
}
