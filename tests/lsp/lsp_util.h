// Test helpers of the language server's suites: frames, a whole session run
// in this process over files or a pipe, and the bodies it wrote.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
// Client messages are built as strings, played to a server inside the test process, and the
// written channel is split back into message bodies. A test joins init_msg, open_msg and the like
// into one input, passes it to run_session and reads the result through bodies or answers.
// run_session reuses one server object and resets state that outlives a session, so sessions must
// run one after another. The unnamed namespace gives each including source file its own copy of
// the functions and of their static variables.
#define LSP_TEST_PID _getpid()
#else
#include <unistd.h>
#define LSP_TEST_PID getpid()
#endif

#include "front/sys.h"
#include "lsp.h"

namespace {

// The length counts bytes, not characters, as the protocol requires: a body of "{}" is announced
// as 2.
inline std::string frame(const std::string &body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A fresh directory of this test in the temporary directory ('/' separators).
inline std::string test_dir(const char *name) {
    char tmp[1024];
    if (!zirk_temp_dir(tmp, sizeof tmp)) return "";
    // The process id keeps test programs that run at the same time apart.
    std::string d = std::string(tmp) + "zirk-lsp-" + name + "-" + std::to_string(LSP_TEST_PID);
    for (char &c : d)
        if (c == '\\') c = '/';
    // The result is ignored because the directory may already exist: run_session asks for the same
    // one every time.
    zirk_mkdir(d.c_str());
    return d;
}

inline void write_file(const std::string &path, const std::string &text) {
    // Binary mode keeps line ends as given. Translation on Windows would change the CR LF of the
    // headers and the announced lengths.
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string file_uri(const std::string &path) {
    // path_to_uri is given no size, so the buffer has to have the full LSP_URI_MAX.
    char uri[LSP_URI_MAX];
    path_to_uri(path.c_str(), uri);
    return uri;
}

// A JSON string literal of the text.
inline std::string json_quote(const std::string &text) {
    StrBuf b;
    strbuf_init(&b, 64);
    strbuf_append(&b, "\"");
    // Mode 0 replaces invalid UTF-8, so such bytes do not reach the server as they were.
    lsp_json_text(&b, text.data(), text.size(), 0);
    strbuf_append(&b, "\"");
    std::string s(b.data, b.length);
    strbuf_free(&b);
    return s;
}

// If the pipe cannot be set up, rc is -1 and out holds a short note in angle brackets instead of
// channel data.
struct Session {
    std::string out;  // everything written to the channel
    int rc;
    u64 checks;
};

inline std::string repo_dir() { return std::string(ZIRK_TEST_DATA) + "/.."; }

// Runs the server over the input: from a file (no pipe: queued checks run
// before each read) or from a pipe the whole input was written to and
// closed (checks wait for quiet input).
inline Session run_session(const std::string &input, bool through_pipe = false) {
    static unsigned serial = 0;
    std::string dir = test_dir("session");
    std::string in_path = dir + "/in" + std::to_string(++serial);
    std::string out_path = dir + "/out" + std::to_string(serial);
    write_file(in_path, input);
    write_file(out_path, "");
    FILE *in = zirk_fopen(in_path.c_str(), "rb");
    FILE *out = zirk_fopen(out_path.c_str(), "wb");
    int in_fd = in ? fileno(in) : -1;
    // The -1 marks that no pipe was made, and the close after the session tests for it.
    int fds[2] = {-1, -1};
    if (through_pipe) {
#ifdef _WIN32
        if (_pipe(fds, 1 << 20, _O_BINARY) != 0) return {"<no pipe>", -1, 0};
        _write(fds[1], input.data(), (unsigned)input.size());
        _close(fds[1]);
#else
        if (pipe(fds) != 0) return {"<no pipe>", -1, 0};
        // The whole input is written before the server starts reading in this same thread, so it
        // must fit into the pipe's buffer.
        if (write(fds[1], input.data(), input.size()) != (ssize_t)input.size()) return {"<short pipe>", -1, 0};
        close(fds[1]);
#endif
        in_fd = fds[0];
    }
    static LspServer srv;
    // The input buffer and the position encoding live outside the server object. Without these
    // resets a session that negotiated utf-32 would leave it to the next one.
    lsp_input_reset();
    lsp_set_position_encoding(POS_UTF16);
    lsp_server_init(&srv, in_fd, out ? fileno(out) : -1);
    const char *argv[] = {"zirk-lsp", "--home", nullptr};
    std::string home = repo_dir();
    // The argument points into `home`, so that string must stay alive while the arguments are
    // parsed.
    argv[2] = home.c_str();
    lsp_parse_args(&srv, 3, (char **)argv);
    int rc = lsp_serve(&srv);
    // The count is taken before the server is freed.
    u64 checks = srv.checks_run;
    lsp_server_free(&srv);
    if (fds[0] >= 0) {
#ifdef _WIN32
        _close(fds[0]);
#else
        close(fds[0]);
#endif
    }
    if (in) fclose(in);
    if (out) fclose(out);
    // The channel file is closed before it is read back, and read before it is removed. Windows
    // would not normally delete a file that is still open.
    Session s = {read_all(out_path), rc, checks};
    zirk_remove(in_path.c_str());
    zirk_remove(out_path.c_str());
    return s;
}

// The bodies of the frames the server wrote, in order.
inline std::vector<std::string> bodies(const std::string &out) {
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t h = out.find("Content-Length: ", pos);
        size_t e = out.find("\r\n\r\n", pos);
        // Trailing bytes without a complete header end the walk silently. A test that cares about
        // stray bytes has to compare the framed total with the size of the output.
        if (h == std::string::npos || e == std::string::npos) break;
        // "Content-Length: " is 16 characters long. For a first frame with the body "{}", h is 0
        // and e is 17, so the number is "2" and the next search starts at 17 + 4 + 2 = 23.
        size_t n = std::stoul(out.substr(h + 16, e - h - 16));
        v.push_back(out.substr(e + 4, n));
        pos = e + 4 + n;
    }
    return v;
}

// The bodies that are not window/logMessage notifications.
inline std::vector<std::string> answers(const std::string &out) {
    std::vector<std::string> v;
    for (auto &b : bodies(out))
        if (b.find("\"window/logMessage\"") == std::string::npos) v.push_back(b);
    return v;
}

inline std::string init_msg(int id = 1, const std::string &caps = "{}") {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                 ",\"method\":\"initialize\",\"params\":{\"capabilities\":" + caps + "}}");
}

inline std::string open_msg(const std::string &uri, const std::string &text, int version = 1) {
    return frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":" +
                 json_quote(uri) + ",\"languageId\":\"zirk\",\"version\":" + std::to_string(version) +
                 ",\"text\":" + json_quote(text) + "}}}");
}

// A change without a range replaces the whole document, so text must be complete.
inline std::string change_msg(const std::string &uri, const std::string &text, int version) {
    return frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":" +
                 json_quote(uri) + ",\"version\":" + std::to_string(version) + "},\"contentChanges\":[{\"text\":" +
                 json_quote(text) + "}]}}");
}

// The order matters for the exit code: an exit without a shutdown before it ends in 1.
inline std::string shutdown_exit(int id = 99) {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"shutdown\"}") +
           frame("{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
}

// Counts the strings that hold the needle, not its occurrences, so two in one body count once.
inline size_t count_of(const std::vector<std::string> &v, const std::string &needle) {
    size_t n = 0;
    for (auto &s : v) n += s.find(needle) != std::string::npos;
    return n;
}

}  // namespace
