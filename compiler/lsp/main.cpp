// zirk-lsp's entry: the protocol channel moved off descriptor 1, the
// command line, the loop.
#include <cstdio>
#include <cstdlib>

#include "front/sys.h"
#include "lsp.h"
#include "lsp_sys.h"

int main(int argc, char **argv) {
    lsp_sys_keep_heap();
    lsp_sys_binary_mode(0);
    lsp_sys_binary_mode(1);
    fflush(stdout);
    // The channel gets a descriptor of its own; descriptor 1 then points at
    // the null device, so nothing else in the process (compiler code,
    // compile-time code, a thread of the machine) can write into the stream.
    int channel = lsp_sys_dup(1);
    if (channel < 0) channel = 1;
    else lsp_sys_binary_mode(channel);
    static LspServer srv;
    lsp_server_init(&srv, 0, channel);
    srv.null_fd = lsp_sys_open_null();
    srv.capture_fd = lsp_sys_open_temp();
    if (channel != 1) {
        if (srv.null_fd >= 0) lsp_sys_dup2(srv.null_fd, 1);
        else if (srv.capture_fd >= 0) lsp_sys_dup2(srv.capture_fd, 1);
    }
    i32 n = 0;
    char **args = zirk_utf8_argv(&n);
    if (args) {
        lsp_parse_args(&srv, n, args);
        for (i32 i = 0; i < n; i++) free(args[i]);
        free(args);
    } else lsp_parse_args(&srv, argc, argv);
    int rc = lsp_serve(&srv);
    lsp_server_free(&srv);
    return rc;
}
