// While the server runs, machines load no C library: a call that needs one
// fails as a library that cannot be loaded.
#include <gtest/gtest.h>

#include <string>

#include "lsp_util.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm/vm_build.h"

namespace {

// Builds by hand a module whose one function calls the C library's labs, runs it on -42 in a fresh
// machine and returns the error text, empty when there is none. The test does this with library
// loading on, then again after lsp_server_init, when the call must fail.
std::string run_labs(i64 *out) {
    TB t;
#ifdef _WIN32
    u32 e = t.add_extern("labs", "msvcrt");
#else
    u32 e = t.add_extern("labs", "c");
#endif
    u32 w = t.add_fn("w", 1, 2);
    u32 b = t.block(w);
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(w, b, TAC_CALL, 1, I(e), N(), 1);
    t.e(w, b, TAC_RET, TAC_NONE, R(1));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    u64 arg = static_cast<u64>(-42);
    *out = static_cast<i64>(zirk_vm_call(vm, w, &arg, 1));
    std::string err = vm->error ? vm->error : "";
    zirk_vm_destroy(vm);
    return err;
}

TEST(LspVmLibs, ServerTurnsLibraryLoadingOff) {
    i64 r = 0;
    zirk_vm_set_native_libs(true);
    std::string before = run_labs(&r);
    // Only remembered here, so the refusal below is still checked where labs cannot be loaded; the
    // skip comes last.
    bool loads = before.empty() && r == 42;
    static LspServer srv;
    lsp_server_init(&srv, -1, -1);
    EXPECT_EQ(run_labs(&r), "cannot load library");
    lsp_server_free(&srv);
    zirk_vm_set_native_libs(true);
    if (!loads) GTEST_SKIP() << "the C library's labs cannot be loaded here: " << before;
}

}  // namespace
