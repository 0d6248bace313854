// Framing, protocol errors and the lifecycle, each run as a whole session.
#include <gtest/gtest.h>

#include "lsp_sys.h"
#include "lsp_util.h"

namespace {

// The quiet wait of the check queue: bytes on the pipe are reported, an
// empty pipe after the wait is 0, so is a pipe whose writer closed (the
// queued checks then run before the end is read), a file is -1.
TEST(LspProtocol, WaitForInputTellsPipesFromFiles) {
    int fds[2] = {-1, -1};
#ifdef _WIN32
    ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
    ASSERT_EQ(_write(fds[1], "abc", 3), 3);
#else
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
#endif
    // Waiting only reports the bytes and takes none: the same three are read next, and only then
    // is the pipe empty.
    EXPECT_EQ(lsp_sys_wait_input(fds[0], 5), 3);
    char buf[4];
    EXPECT_EQ(lsp_sys_read(fds[0], buf, 3), 3);
    // The writer is still open here, so this 0 comes from the wait running out. The 0 after the
    // close below comes from a closed pipe.
    EXPECT_EQ(lsp_sys_wait_input(fds[0], 1), 0);
    lsp_sys_close(fds[1]);
    EXPECT_EQ(lsp_sys_wait_input(fds[0], 5), 0);
    lsp_sys_close(fds[0]);
    std::string dir = test_dir("wait");
    write_file(dir + "/f", "xyz");
    FILE *f = zirk_fopen((dir + "/f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(lsp_sys_wait_input(fileno(f), 5), -1);
    fclose(f);
}

// A shutdown with id 7 serves as a probe: if kAnswer7 comes back, the server was still reading
// frames correctly after whatever stood before it.
const std::string kShutdown = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"shutdown\"}";
const std::string kAnswer7 = "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":null}";

// The id is inserted as raw JSON, so a caller passes "3" for a number, "null" for none, and a
// string id with its own quotes. Tests compare the whole body, including the order of its members.
std::string err(const char *id, int code, const char *message) {
    return std::string("{\"jsonrpc\":\"2.0\",\"id\":") + id + ",\"error\":{\"code\":" + std::to_string(code) +
           ",\"message\":\"" + message + "\"}}";
}

// Each bad frame is answered with its error and the frame after it still is.
TEST(LspProtocol, BadFramesAreAnsweredAndTheNextFrameServed) {
    // Inputs without frame() carry hand-made headers. A body with a result but no method is taken
    // as a client's answer and gets no reply, while one with only an id is an error. The tabbed
    // case shows that the header name ignores case and that tabs may stand before the number.
    struct Case {
        const char *name;
        std::string input;
        std::string first;  // the answer to the bad frame; empty: none
    } cases[] = {
        {"batch", frame("[{\"jsonrpc\":\"2.0\"}]"), err("null", -32600, "Invalid Request: batches are not supported")},
        {"string body", frame("\"text\""), err("null", -32600, "Invalid Request")},
        {"not json", frame("{"), err("null", -32700, "Parse error")},
        {"length 0", "Content-Length: 0\r\n\r\n", err("null", -32700, "Parse error: empty or oversized message")},
        {"no method", frame("{\"jsonrpc\":\"2.0\",\"id\":3}"), err("3", -32600, "Invalid Request: no method")},
        {"unknown method", frame("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"zirk/none\"}"),
         err("4", -32601, "Method not found")},
        {"long header line", "X-Padding: " + std::string(3000, 'p') + "\r\n" + frame(kShutdown), ""},
        {"client answer", frame("{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}"), ""},
        {"header without length", "Content-Type: x\r\n\r\n", ""},
        {"tabbed header", "content-LENGTH:\t\t" + std::to_string(kShutdown.size()) + "\r\n\r\n" + kShutdown, ""},
    };
    for (const Case &c : cases) {
        std::string input = init_msg() + c.input;
        // A case whose own frame is the shutdown needs no second one.
        if (c.input.find(kShutdown) == std::string::npos) input += frame(kShutdown);
        // Exit comes last and after a shutdown in every case, which is why rc must be 0 even after
        // a bad frame.
        input += frame("{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
        Session s = run_session(input);
        std::vector<std::string> a = answers(s.out);
        ASSERT_GE(a.size(), 2u) << c.name;
        // Answer 0 belongs to initialize. The probe's answer is therefore at 1 when the bad frame
        // is passed over silently, and at 2 when an error comes first.
        size_t next = 1;
        if (!c.first.empty()) {
            ASSERT_GE(a.size(), 3u) << c.name;
            EXPECT_EQ(a[1], c.first) << c.name;
            next = 2;
        }
        EXPECT_EQ(a[next], kAnswer7) << c.name;
        EXPECT_EQ(s.rc, 0) << c.name;
    }
}

TEST(LspProtocol, ExtraBytesInABodyArePushedBack) {
    // The announced 4 bytes are '{}', a blank and 'C': 'C' starts the next header line.
    std::string rest = "ontent-Length: " + std::to_string(kShutdown.size()) + "\r\n\r\n" + kShutdown;
    // The body takes "{}", the blank and the "C". Only when that "C" is given back does the
    // remaining "ontent-Length: " form a header again, and without it the shutdown would be lost.
    Session s = run_session(init_msg() + "Content-Length: 4\r\n\r\n{} C" + rest + frame("{\"method\":\"exit\"}"));
    std::vector<std::string> a = answers(s.out);
    // Exactly two answers, for initialize and shutdown: neither the extra byte nor the empty
    // object leads to an error reply.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], kAnswer7);
    EXPECT_EQ(s.rc, 0);
}

// The unknown method sent before initialize has no id, so it is a notification and gets no answer.
// That leaves four answers for five messages before the exit. A request that comes too early gets
// -32002, one after shutdown -32600.
TEST(LspProtocol, RequestsBeforeInitializeAndAfterShutdown) {
    std::string input = frame("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"textDocument/hover\",\"params\":{}}") +
                        frame("{\"jsonrpc\":\"2.0\",\"method\":\"zirk/none\"}") + init_msg(2) + frame(kShutdown) +
                        frame("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"textDocument/hover\"}") +
                        frame("{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
    Session s = run_session(input);
    std::vector<std::string> a = answers(s.out);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], err("1", -32002, "Server not initialized"));
    EXPECT_NE(a[1].find("\"id\":2,\"result\":{\"capabilities\""), std::string::npos);
    EXPECT_EQ(a[2], kAnswer7);
    EXPECT_EQ(a[3], err("8", -32600, "Server is shut down"));
    EXPECT_EQ(s.rc, 0);
}

TEST(LspProtocol, ExitCodes) {
    EXPECT_EQ(run_session(frame("{\"method\":\"exit\"}")).rc, 1);         // exit before initialize
    // The input ends without a shutdown, and that counts as a failure just like an early exit.
    EXPECT_EQ(run_session(init_msg()).rc, 1);                              // end of input
    EXPECT_EQ(run_session(init_msg() + shutdown_exit()).rc, 0);
    // shutdown without an id is answered with a null id and still counts.
    Session s = run_session(init_msg() + frame("{\"method\":\"shutdown\"}") + frame("{\"method\":\"exit\"}"));
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(answers(s.out).back(), "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":null}");
}

// The id 1.50 must not return as 1.5, so the text of a number has to be kept beside its value. The
// messages have no "jsonrpc" member and are served all the same.
TEST(LspProtocol, IdsComeBackAsTheClientWroteThem) {
    std::string input = init_msg() + frame("{\"id\":\"a\\\"b\",\"method\":\"zirk/none\"}") +
                        frame("{\"id\":1.50,\"method\":\"zirk/none\"}") + frame("{\"id\":true,\"method\":\"zirk/none\"}");
    std::vector<std::string> a = answers(run_session(input).out);
    ASSERT_EQ(a.size(), 3u);  // the boolean id makes a notification: no answer
    EXPECT_EQ(a[1], err("\"a\\\"b\"", -32601, "Method not found"));
    EXPECT_EQ(a[2], err("1.50", -32601, "Method not found"));
}

// The client's order decides: the first encoding in its list that the server knows is chosen, so
// utf-32 wins over a later utf-8. Unknown names such as latin-1 and entries that are not strings
// are passed over, and with nothing left the default is utf-16.
TEST(LspProtocol, InitializeChoosesTheEncoding) {
    struct Case {
        const char *caps;
        const char *encoding;
    } cases[] = {
        {"{}", "utf-16"},
        {"{\"general\":{\"positionEncodings\":[\"utf-32\",\"utf-8\"]}}", "utf-32"},
        {"{\"general\":{\"positionEncodings\":[\"latin-1\",\"utf-8\"]}}", "utf-8"},
        {"{\"general\":{\"positionEncodings\":[3]}}", "utf-16"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> a = answers(run_session(init_msg(1, c.caps)).out);
        // The input ends right after initialize, so its answer is the only one.
        ASSERT_EQ(a.size(), 1u);
        EXPECT_NE(a[0].find(std::string("{\"capabilities\":{\"positionEncoding\":\"") + c.encoding + "\","),
                  std::string::npos)
            << c.caps;
    }
}

TEST(LspProtocol, WatcherIsRegisteredWhenTheClientCan) {
    std::string caps = "{\"workspace\":{\"didChangeWatchedFiles\":{\"dynamicRegistration\":true}}}";
    std::vector<std::string> a = answers(run_session(init_msg(1, caps) + frame("{\"method\":\"initialized\"}")).out);
    // The second body is a request from the server to the client, and answers() keeps it because
    // it drops only log messages.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NE(a[1].find("\"method\":\"client/registerCapability\""), std::string::npos);
    EXPECT_NE(a[1].find("\"globPattern\":\"**/*.zirk\""), std::string::npos);
    a = answers(run_session(init_msg() + frame("{\"method\":\"initialized\"}")).out);
    EXPECT_EQ(a.size(), 1u);
}

// Backslashes become slashes and a trailing slash is cut, except when the path is "/" alone. The
// last of several options wins, and one without a value leaves the home empty.
TEST(LspProtocol, HomeOption) {
    struct Case {
        std::vector<const char *> args;
        const char *home;
    } cases[] = {
        {{"zirk-lsp", "--home=C:\\x\\y\\"}, "C:/x/y"},
        {{"zirk-lsp", "--home="}, ""},
        {{"zirk-lsp", "--home", "/a", "--home=/b"}, "/b"},
        {{"zirk-lsp", "--home"}, ""},
        {{"zirk-lsp", "--home=/"}, "/"},
    };
    for (const Case &c : cases) {
        static LspServer srv;
        // The object is static and shared by the cases, so without clearing it a home from one
        // case would show up in the next.
        memset(&srv, 0, sizeof srv);
        lsp_parse_args(&srv, (int)c.args.size(), (char **)c.args.data());
        EXPECT_STREQ(srv.home, c.home);
    }
    // A path of 1,024 characters is dropped as a whole and not shortened, because a cut path would
    // name a different directory.
    std::string big = "--home=" + std::string(1024, 'h');
    const char *args[] = {"zirk-lsp", big.c_str()};
    static LspServer srv;
    memset(&srv, 0, sizeof srv);
    lsp_parse_args(&srv, 2, (char **)args);
    EXPECT_STREQ(srv.home, "");
}

// The log file gets every line, the incoming bodies and the outgoing ones.
TEST(LspProtocol, LogLinesAreCutAtWholeCharacters) {
    std::string long_line(2046, 'x');
    long_line += "\xE2\x82\xAC";  // crosses byte 2,047
    std::string input = init_msg() + frame("{\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":" +
                                           json_quote(long_line) + "}}}");
    // This needs bodies() and not answers(), which would filter out the very log messages under
    // test.
    std::vector<std::string> b = bodies(run_session(input).out);
    bool seen = false;
    for (auto &m : b)
        if (m.find("didOpen: xxx") != std::string::npos) {
            seen = true;
            // Not even the first two bytes of the three-byte character may remain, since a partial
            // character would make the message invalid UTF-8. The next check wants the text to end
            // in plain x's right before the closing quote.
            EXPECT_EQ(m.find("\xE2\x82"), std::string::npos);
            EXPECT_NE(m.find("xxxx\"}}"), std::string::npos);
        }
    // Without this flag the test would pass when no such log line was written at all.
    EXPECT_TRUE(seen);
}

}  // namespace

namespace {

// ZIRK_LSP_LOG names a file that gets the log lines, every incoming body
// (after "<<< ") and every outgoing one except the log lines' own copies.
TEST(LspProtocol, LogFileGetsLinesAndBodies) {
    std::string dir = test_dir("logfile");
    std::string log = dir + "/server.log";
    // A log left in the directory would break the check that the text begins with the start line.
    zirk_remove(log.c_str());
#ifdef _WIN32
    _putenv_s("ZIRK_LSP_LOG", log.c_str());
#else
    setenv("ZIRK_LSP_LOG", log.c_str(), 1);
#endif
    // Three things end up in the log here: incoming bodies, an answer with id 2, and the note
    // about a header that has no length.
    Session s = run_session(init_msg() + frame("{\"method\":\"shutdown\",\"id\":2}") + "Content-Type: x\r\n\r\n");
#ifdef _WIN32
    _putenv_s("ZIRK_LSP_LOG", "");
#else
    // The variable is cleared before any expectation runs, so later sessions in this process do
    // not write to this file, whatever the outcome here.
    unsetenv("ZIRK_LSP_LOG");
#endif
    std::string text;
    for (char c : read_all(log))  // a text-mode file on Windows ends its lines with CR LF
        if (c != '\r') text += c;
    EXPECT_EQ(text.find("zirk-lsp started\n"), 0u) << text;
    // The leading newline in the pattern makes sure that the entry starts its own line.
    EXPECT_NE(text.find("\n<<< {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\""), std::string::npos);
    EXPECT_NE(text.find("\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":null}\n"), std::string::npos);
    EXPECT_NE(text.find("\nheader without Content-Length: skipped\n"), std::string::npos);
    EXPECT_EQ(text.find("window/logMessage"), std::string::npos);
    zirk_remove(log.c_str());
}

}  // namespace
