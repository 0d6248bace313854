// What compiler code prints never reaches the protocol channel: during a
// check standard output is a capture file whose lines go to the log, and
// between checks it is the null device.
#include <gtest/gtest.h>

#include <cstdio>

#ifndef _WIN32
#include <thread>
#endif

#include "lsp_sys.h"
#include "lsp_util.h"

namespace {

TEST(LspOutput, PrintedTextGoesToTheLogNeverTheChannel) {
    std::string dir = test_dir("output");
    std::string chan = dir + "/channel";
    FILE *out = zirk_fopen(chan.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fflush(stdout);
    int saved = lsp_sys_dup(1);
    ASSERT_GE(saved, 0);
    static LspServer srv;
    lsp_server_init(&srv, -1, fileno(out));
    srv.null_fd = lsp_sys_open_null();
    srv.capture_fd = lsp_sys_open_temp();
    ASSERT_GE(srv.null_fd, 0);
    ASSERT_GE(srv.capture_fd, 0);
    lsp_sys_dup2(srv.null_fd, 1);  // as at the server's start
    printf("between checks\n");
    fflush(stdout);
    lsp_quiet_begin(&srv);
    printf("printed by compile-time code\n");
    fflush(stdout);
    lsp_sys_write_all(1, "written to descriptor 1\r\n", 25);
    lsp_quiet_end(&srv);
    // A check that prints nothing logs nothing, and the next one's output
    // is still taken whole.
    lsp_quiet_begin(&srv);
    lsp_quiet_end(&srv);
    lsp_quiet_begin(&srv);
    lsp_sys_write_all(1, "after a quiet check\n", 20);
    lsp_quiet_end(&srv);
#ifndef _WIN32
    // A thread of the machine writing after the check reaches nothing.
    std::thread t([] { lsp_sys_write_all(1, "from a thread\n", 14); });
    t.join();
#endif
    lsp_sys_dup2(saved, 1);
    lsp_sys_close(saved);
    lsp_sys_close(srv.null_fd);
    lsp_sys_close(srv.capture_fd);
    lsp_server_free(&srv);
    fclose(out);
    std::string text = read_all(chan);
    std::vector<std::string> b = bodies(text);
    ASSERT_EQ(b.size(), 3u) << text;
    EXPECT_NE(b[0].find("\"message\":\"output: printed by compile-time code\""), std::string::npos) << b[0];
    EXPECT_NE(b[1].find("\"message\":\"output: written to descriptor 1\""), std::string::npos) << b[1];
    EXPECT_NE(b[2].find("\"message\":\"output: after a quiet check\""), std::string::npos) << b[2];
    EXPECT_EQ(text.find("between checks"), std::string::npos);
    EXPECT_EQ(text.find("from a thread"), std::string::npos);
    // Every byte of the channel belongs to a frame.
    size_t framed = 0;
    for (auto &m : b) framed += m.size() + std::string("Content-Length: \r\n\r\n").size() + std::to_string(m.size()).size();
    EXPECT_EQ(framed, text.size());
}

// `@print` of compile-time code run by a check: to the log, line by line,
// and every byte of the channel still belongs to a frame.
TEST(LspOutput, CompileTimePrintGoesToTheLog) {
    std::string dir = test_dir("ctprint");
    std::string path = dir + "/main.zirk";
    std::string text =
        "@zirk { @print(\"hello from compile time\"); @println(\"!\"); @print(\"two\\nlines\"); }\n"
        "pub fn main() -> i32 { return 0; }\n";
    write_file(path, text);
    std::string uri = file_uri(path);
    Session s = run_session(init_msg() + open_msg(uri, text) + shutdown_exit());
    EXPECT_EQ(s.rc, 0);
    std::vector<std::string> b = bodies(s.out);
    size_t framed = 0;
    for (auto &m : b) framed += m.size() + std::string("Content-Length: \r\n\r\n").size() + std::to_string(m.size()).size();
    EXPECT_EQ(framed, s.out.size()) << s.out;
    EXPECT_EQ(count_of(b, "\"message\":\"output: hello from compile time\""), 1u) << s.out;
    EXPECT_EQ(count_of(b, "\"message\":\"output: two\""), 1u) << s.out;
    EXPECT_EQ(count_of(b, "\"message\":\"output: lines\""), 1u) << s.out;
    // The program checks: its diagnostics are an empty list.
    EXPECT_EQ(count_of(b, "\"diagnostics\":[]"), 1u) << s.out;
    zirk_remove(path.c_str());
}

}  // namespace
