// Processes and pipes: refusals, the quoting rule judged by a child's C
// runtime, environment overlays, exit codes, waits, kills, the two-thread
// drain, and anonymous and named pipes in both directions.
#include "rt_test.h"
#include "rt_internal.h"
#include <thread>

namespace {

struct Spawn {
    std::string program = RT_CHILD;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
    int64_t in = -1, out = -1, err = -1, flags = 0;
    std::string arg_block, env_block;

    RtSpawnRequest request() {
        arg_block.clear();
        env_block.clear();
        for (const std::string &a : args) arg_block += a + '\0';
        for (const std::string &e : env) env_block += e + '\0';
        RtSpawnRequest r = {};
        r.program = u8(program);
        r.program_len = n8(program);
        r.args = u8(arg_block);
        r.args_len = n8(arg_block);
        r.arg_count = (int64_t)args.size();
        r.env = u8(env_block);
        r.env_len = n8(env_block);
        r.env_count = (int64_t)env.size();
        r.cwd = u8(cwd);
        r.cwd_len = n8(cwd);
        r.std_in = in;
        r.std_out = out;
        r.std_err = err;
        r.flags = flags;
        return r;
    }
};

struct Outcome {
    int64_t started;
    int64_t exit_code = -1;
    std::string out, err;
};

// Starts the child with its output (and error) on pipes, drains both and waits.
Outcome run(Spawn s) {
    RtPipePair o, e;
    RT(__zirkrt_pipe)(&o);
    RT(__zirkrt_pipe)(&e);
    s.out = o.write_end;
    s.err = e.write_end;
    RtSpawnRequest r = s.request();
    int64_t pid = -1;
    Outcome res;
    res.started = RT(__zirkrt_proc_spawn)(&r, &pid);
    RT(__zirkrt_close)(o.write_end);
    RT(__zirkrt_close)(e.write_end);
    if (res.started > 0) {
        EXPECT_GT(pid, 0);
        RtDrainRequest dq = {o.read_end, e.read_end};
        RtDrainResult dr = {};
        EXPECT_EQ(RT(__zirkrt_proc_drain)(&dq, &dr), 0);
        res.out.assign((char *)dr.out, dr.out_len);
        res.err.assign((char *)dr.err, dr.err_len);
        EXPECT_EQ(dr.out == nullptr, dr.out_len == 0);
        EXPECT_EQ(dr.err == nullptr, dr.err_len == 0);
        RT(__zirkrt_free)(dr.out);
        RT(__zirkrt_free)(dr.err);
        RtWaitResult w = {-1, -1};
        EXPECT_EQ(RT(__zirkrt_proc_wait)(res.started, -1, &w), 1);
        EXPECT_EQ(w.zero, 0);
        res.exit_code = w.exit_code;
        RT(__zirkrt_proc_close)(res.started);
    }
    RT(__zirkrt_close)(o.read_end);
    RT(__zirkrt_close)(e.read_end);
    return res;
}

TEST(RtProc, ProgramsAreRefusedBeforeAnySystemCall) {
    int64_t pid = 12345;
    for (const char *prog : {"run.bat", "RUN.BAT", "x\\y.Cmd", "a.cMd", "tool.bat.", "tool.cmd  ", "a\"b.exe", "\"q\""}) {
        Spawn s;
        s.program = prog;
        RtSpawnRequest r = s.request();
        EXPECT_EQ(RT(__zirkrt_proc_spawn)(&r, &pid), -7) << prog;
    }
    Spawn s;
    s.program = "";
    RtSpawnRequest r = s.request();
    EXPECT_EQ(RT(__zirkrt_proc_spawn)(&r, &pid), -1);
    EXPECT_EQ(pid, 12345);  // written only on success
    EXPECT_EQ(RT(__zirkrt_proc_spawn)(nullptr, &pid), -7);
    // An argument block that does not hold the arguments it counts.
    s.program = RT_CHILD;
    r = s.request();
    r.arg_count = 2;
    r.args = u8("abc");
    r.args_len = 3;
    EXPECT_EQ(RT(__zirkrt_proc_spawn)(&r, &pid), -7);
    // A count whose room for separators and quotes wraps around in 64 bits
    // (3 x count = 2 modulo 2^64): a block of a million empty arguments would
    // need three bytes each of a buffer sized as if they needed none.
    std::string empties(1000000, '\0');
    r.args = u8(empties);
    r.args_len = n8(empties);
    r.arg_count = 6148914691236517206LL;
    EXPECT_EQ(RT(__zirkrt_proc_spawn)(&r, &pid), -7);
    r.arg_count = n8(empties) + 1;  // more arguments than the block has bytes
    EXPECT_EQ(RT(__zirkrt_proc_spawn)(&r, &pid), -7);
    r.arg_count = 3;
    r.args_len = INT64_MAX / 2 + 1;  // twice the length wraps around
    EXPECT_EQ(RT(__zirkrt_proc_spawn)(&r, &pid), -7);
    EXPECT_EQ(pid, 12345);
    // No arguments: the block and its length are not looked at.
    Spawn none;
    none.env = {"RT_CHILD=exit", "RT_EXIT=5"};
    r = none.request();
    r.args = nullptr;
    r.args_len = -9;
    r.arg_count = -3;
    int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
    ASSERT_GT(h, 0);
    RtWaitResult w;
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, -1, &w), 1);
    EXPECT_EQ(w.exit_code, 5);
    RT(__zirkrt_proc_close)(h);
}

TEST(RtProc, QuotingRuleExamples) {
    struct Case {
        std::string arg, quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\b c", "\"a\\\\b c\""},
        {"cr\rff\f", "cr\rff\f"},
        {"tab\there", "\"tab\there\""},
        {"lf\nvt\v", "\"lf\nvt\v\""},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(2 * c.arg.size() + 2);
        int64_t n = rt_quote_arg(u8(c.arg), n8(c.arg), out.data());
        EXPECT_EQ(std::string((char *)out.data(), n), c.quoted) << c.arg;
    }
}

// The arguments a child receives are exactly those given, whatever they hold:
// its C runtime and the library's own splitting both judge.
TEST(RtProc, ArgumentsArriveUnchanged) {
    Spawn s;
    s.env = {"RT_CHILD=argv", "RT_DLL=" + std::string(ZIRKRT_DLL)};
    s.args = {"plain", "", "a b", "C:\\dir\\", "C:\\my dir\\", "say \"hi\"", "a\\\"b", "a\\\\b c",
              "\\\\\"", "\"", "\\", "trail\\\\", "cr\rff\f", "tab\tx", "lf\nvt\v", "h\xC3\xA9 \xF0\x9F\x98\x80",
              "\" & calc \"", "x\" y \"z"};
    Outcome o = run(s);
    ASSERT_GT(o.started, 0) << o.started;
    EXPECT_EQ(o.exit_code, 0);
    size_t mark = o.out.find('\1');
    ASSERT_NE(mark, std::string::npos);
    std::vector<std::string> crt = split_nul(o.out.substr(0, mark));
    std::vector<std::string> lib = split_nul(o.out.substr(mark + 1));
    ASSERT_FALSE(crt.empty());
    EXPECT_EQ(std::vector<std::string>(crt.begin() + 1, crt.end()), s.args);
    ASSERT_FALSE(lib.empty());
    EXPECT_EQ(std::vector<std::string>(lib.begin() + 1, lib.end()), s.args);
    // No arguments: the command line is the quoted program alone.
    s.args.clear();
    o = run(s);
    mark = o.out.find('\1');
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(split_nul(o.out.substr(0, mark)).size(), 1u);
}

TEST(RtProc, EnvironmentOverlayIsUndone) {
    SetEnvironmentVariableW(L"RT_KEEP", L"parent");
    SetEnvironmentVariableW(L"RT_NEW", nullptr);
    Spawn s;
    s.env = {"RT_CHILD=env", "RT_NAMES=RT_KEEP,RT_NEW,RT_EMPTY,RT_EQ,RT_TWICE,RT_NONE", "RT_KEEP=child",
             "RT_NEW=fresh", "RT_EMPTY=", "RT_EQ=a=b=c", "RT_TWICE=one", "RT_TWICE=two", "noequals", "=x"};
    Outcome o = run(s);
    ASSERT_GT(o.started, 0);
    std::vector<std::string> got = split_nul(o.out);
    EXPECT_EQ(got, (std::vector<std::string>{"RT_KEEP=child", "RT_NEW=fresh", "RT_EMPTY=", "RT_EQ=a=b=c",
                                             "RT_TWICE=two", "RT_NONE!"}));
    wchar_t buf[64];
    EXPECT_EQ(GetEnvironmentVariableW(L"RT_KEEP", buf, 64), 6u);
    EXPECT_EQ(std::wstring(buf), L"parent");
    EXPECT_EQ(GetEnvironmentVariableW(L"RT_NEW", buf, 64), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(L"RT_TWICE", buf, 64), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(L"RT_CHILD", buf, 64), 0u);
}

// An entry count whose save list size wraps around in 64 bits (16 x count =
// 16 modulo 2^64) over a block of many entries: the list holds as many slots
// as the block can have entries, never fewer than are used.
TEST(RtProc, EnvironmentCountsBeyondTheBlockAreSafe) {
    std::string block;
    for (int i = 0; i < 5000; i++) block += "RT_OV" + std::to_string(i) + "=v" + '\0';
    Spawn s;
    s.env = {"RT_CHILD=exit", "RT_EXIT=4"};
    RtSpawnRequest r = s.request();
    std::string env = s.env_block + block;
    r.env = u8(env);
    r.env_len = n8(env);
    r.env_count = ((int64_t)1 << 60) + 1;
    int64_t pid;
    int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
    ASSERT_GT(h, 0);
    RtWaitResult w;
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, -1, &w), 1);
    EXPECT_EQ(w.exit_code, 4);
    RT(__zirkrt_proc_close)(h);
    wchar_t buf[8];
    EXPECT_EQ(GetEnvironmentVariableW(L"RT_OV0", buf, 8), 0u);  // undone
    EXPECT_EQ(GetEnvironmentVariableW(L"RT_OV4999", buf, 8), 0u);
}

TEST(RtProc, ExitCodesWaitsAndKills) {
    for (uint32_t code : {0u, 7u, 255u, 0xC0000005u}) {
        Spawn s;
        s.env = {"RT_CHILD=exit", "RT_EXIT=" + std::to_string(code)};
        Outcome o = run(s);
        ASSERT_GT(o.started, 0);
        EXPECT_EQ(o.exit_code, (int64_t)code);  // zero-extended
    }
    Spawn group;
    group.env = {"RT_CHILD=exit", "RT_EXIT=3"};
    group.flags = 2 | 4 | 8;  // a new process group; the other bits are ignored
    Outcome og = run(group);
    ASSERT_GT(og.started, 0);
    EXPECT_EQ(og.exit_code, 3);
    Spawn s;
    s.env = {"RT_CHILD=sleep"};
    RtSpawnRequest r = s.request();
    int64_t pid;
    int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
    ASSERT_GT(h, 0);
    RtWaitResult w = {-5, -5};
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, 0, &w), 0);
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, 1, &w), 0);  // 1 ns: one millisecond
    EXPECT_EQ(w.zero, -5);                            // not written on a time-out
    EXPECT_EQ(RT(__zirkrt_proc_kill)(h), 0);
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, -1, &w), 1);
    EXPECT_EQ(w.exit_code, 1);
    EXPECT_EQ(RT(__zirkrt_proc_kill)(h), 0);  // already ended
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, -7, &w), 1);
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, 0, nullptr), -7);
    EXPECT_EQ(RT(__zirkrt_proc_close)(h), 0);
    EXPECT_LT(RT(__zirkrt_proc_wait)(h, 0, &w), 0);  // a closed handle
    EXPECT_LT(RT(__zirkrt_proc_kill)(h), 0);
    // The system's stand-ins for the calling process (-1) and thread (-2) are
    // no process handles: refused, not killed or waited on.
    for (int64_t bad : {0LL, -1LL, -2LL, -7LL}) {
        EXPECT_EQ(RT(__zirkrt_proc_wait)(bad, 0, &w), -7) << bad;
        EXPECT_EQ(RT(__zirkrt_proc_kill)(bad), -7) << bad;
    }
}

TEST(RtProc, ProgramPathsAndWorkingDirectory) {
    std::string dir = rt_tmp_dir();
    Spawn s;
    s.env = {"RT_CHILD=cwd"};
    s.cwd = dir;
    Outcome o = run(s);
    ASSERT_GT(o.started, 0);
    EXPECT_EQ(o.out, dir);
    // A separator and no extension: ".exe" is added.
    std::string bare = std::string(RT_CHILD).substr(0, strlen(RT_CHILD) - 4);
    s.program = bare;
    o = run(s);
    EXPECT_GT(o.started, 0) << bare;
    s.program = dir + "\\missing.exe";
    EXPECT_EQ(run(s).started, -1);
    s.program = "bin/no_such_tool";
    EXPECT_EQ(run(s).started, -1);
    s.program = "rt_no_such_program_anywhere";
    EXPECT_EQ(run(s).started, -1);
    s.program = RT_CHILD;
    s.cwd = dir + "\\nowhere";
    EXPECT_LT(run(s).started, 0);
    s.cwd = std::string("\xC3\x28", 2);
    EXPECT_EQ(run(s).started, -7);
    // A file that is no program for this machine.
    s.cwd.clear();
    s.program = dir + "\\text.exe";
    HANDLE f = CreateFileW(widen(s.program).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(f, "not a program", 13, &n, nullptr);
    CloseHandle(f);
    EXPECT_EQ(run(s).started, -7);
}

// A relative program with a separator is made absolute against the parent's
// current directory, not the working directory asked for the child.
TEST(RtProc, RelativeProgramsFollowTheParentsDirectory) {
    std::string child = RT_CHILD;
    size_t slash = child.find_last_of("\\/");
    std::string child_dir = child.substr(0, slash), stem = child.substr(slash + 1, child.size() - slash - 5);
    std::string other = rt_tmp_dir();
    wchar_t old[4096];
    DWORD n = GetCurrentDirectoryW(4096, old);
    ASSERT_GT(n, 0u);
    Spawn s;
    s.env = {"RT_CHILD=cwd"};
    s.program = "./" + stem;  // no extension: ".exe" is added
    ASSERT_TRUE(SetCurrentDirectoryW(widen(child_dir).c_str()));
    s.cwd = other;
    Outcome o = run(s);
    EXPECT_GT(o.started, 0);
    EXPECT_EQ(o.out, other);
    ASSERT_TRUE(SetCurrentDirectoryW(widen(other).c_str()));
    s.cwd = child_dir;
    o = run(s);
    EXPECT_EQ(o.started, -1);  // not looked for in the child's directory
    SetCurrentDirectoryW(old);
}

TEST(RtProc, DrainReadsBothPipesAtOnce) {
    // More than a pipe holds on each stream, interleaved: reading one after
    // the other would stall the child.
    Spawn s;
    s.env = {"RT_CHILD=out", "RT_OUT_N=300000", "RT_ERR_N=250000"};
    Outcome o = run(s);
    ASSERT_GT(o.started, 0);
    EXPECT_EQ(o.out, std::string(300000, 'o'));
    EXPECT_EQ(o.err, std::string(250000, 'e'));
    s.env = {"RT_CHILD=out", "RT_OUT_N=0", "RT_ERR_N=0"};
    o = run(s);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    RtDrainRequest none = {-1, -1};
    RtDrainResult dr = {(uint8_t *)1, 9, (uint8_t *)1, 9};
    EXPECT_EQ(RT(__zirkrt_proc_drain)(&none, &dr), 0);
    EXPECT_EQ(dr.out, nullptr);
    EXPECT_EQ(dr.out_len, 0);
    EXPECT_EQ(dr.err, nullptr);
}

TEST(RtProc, AnonymousPipesCarryStandardInput) {
    RtPipePair in, out;
    ASSERT_EQ(RT(__zirkrt_pipe)(&in), 0);
    ASSERT_EQ(RT(__zirkrt_pipe)(&out), 0);
    Spawn s;
    s.env = {"RT_CHILD=echo"};
    s.in = in.read_end;
    s.out = out.write_end;
    RtSpawnRequest r = s.request();
    int64_t pid;
    int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
    ASSERT_GT(h, 0);
    RT(__zirkrt_close)(in.read_end);
    RT(__zirkrt_close)(out.write_end);
    std::string text = "through the child\n";
    EXPECT_EQ(RT(__zirkrt_write)(in.write_end, text.data(), text.size()), (int64_t)text.size());
    RT(__zirkrt_close)(in.write_end);
    std::string got;
    char buf[256];
    int64_t n;
    while ((n = RT(__zirkrt_read)(out.read_end, buf, sizeof buf)) > 0) got.append(buf, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, text);
    RtWaitResult w;
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, -1, &w), 1);
    RT(__zirkrt_proc_close)(h);
    RT(__zirkrt_close)(out.read_end);
    EXPECT_EQ(RT(__zirkrt_pipe)(nullptr), -7);
}

// The standard streams 0 and 1 of a child, its puts and its exit through the
// library; the exit code keeps the low 32 bits.
TEST(RtProc, StandardStreamsAndExitOfAChild) {
    RtPipePair in, out;
    ASSERT_EQ(RT(__zirkrt_pipe)(&in), 0);
    ASSERT_EQ(RT(__zirkrt_pipe)(&out), 0);
    Spawn s;
    s.env = {"RT_CHILD=rtecho", "RT_DLL=" + std::string(ZIRKRT_DLL), "RT_OUT=[puts]", "RT_EXIT=0x100000007"};
    s.in = in.read_end;
    s.out = out.write_end;
    s.err = 0x7FFF0000;  // names no handle: the child gets none, the start goes on
    RtSpawnRequest r = s.request();
    int64_t pid;
    int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
    ASSERT_GT(h, 0);
    RT(__zirkrt_close)(in.read_end);
    RT(__zirkrt_close)(out.write_end);
    EXPECT_EQ(RT(__zirkrt_write)(in.write_end, "abc\n", 4), 4);
    RT(__zirkrt_close)(in.write_end);
    RtDrainRequest dq = {out.read_end, -1};
    RtDrainResult dr;
    ASSERT_EQ(RT(__zirkrt_proc_drain)(&dq, &dr), 0);
    EXPECT_EQ(std::string((char *)dr.out, dr.out_len), "abc\n[puts]");
    EXPECT_EQ(dr.err, nullptr);
    RT(__zirkrt_free)(dr.out);
    RtWaitResult w;
    EXPECT_EQ(RT(__zirkrt_proc_wait)(h, -1, &w), 1);
    EXPECT_EQ(w.exit_code, 7);
    RT(__zirkrt_proc_close)(h);
    RT(__zirkrt_close)(out.read_end);
}

// Standard handles of a child with a new console: its own console's when all
// three fields are negative, else all three set (negative ones the parent's);
// a field naming no handle gives the child a null handle.
TEST(RtProc, StandardHandlesWithANewConsole) {
    Spawn s;
    s.env = {"RT_CHILD=console"};
    s.flags = 1;
    RtSpawnRequest r = s.request();
    int64_t pid;
    int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
    ASSERT_GT(h, 0);
    RtWaitResult w;
    ASSERT_EQ(RT(__zirkrt_proc_wait)(h, 60000000000LL, &w), 1);
    RT(__zirkrt_proc_close)(h);
    if (on_wine() && !(w.exit_code & 1)) {
        // Wine without a display gives the new console no console handles.
        printf("note: the new console's output is no console here (code %lld, Wine)\n", (long long)w.exit_code);
        EXPECT_EQ(w.exit_code & 6, 0);
    } else {
        EXPECT_EQ(w.exit_code, 1);  // the console's own handles
    }
    // One field set: the output reaches the pipe although the child has its
    // own console.
    Outcome o = run(s);
    ASSERT_GT(o.started, 0);
    EXPECT_EQ(o.out, "out");
    EXPECT_EQ(o.exit_code & 7, 0);
    // A field naming no handle: that handle is null, the start goes on.
    s.flags = 0;
    RtPipePair p;
    ASSERT_EQ(RT(__zirkrt_pipe)(&p), 0);
    s.out = p.write_end;
    s.err = 0x7FFF0000;
    r = s.request();
    h = RT(__zirkrt_proc_spawn)(&r, &pid);
    ASSERT_GT(h, 0);
    RT(__zirkrt_close)(p.write_end);
    ASSERT_EQ(RT(__zirkrt_proc_wait)(h, 60000000000LL, &w), 1);
    RT(__zirkrt_proc_close)(h);
    EXPECT_EQ(w.exit_code & 6, 4);  // output set, error null
    char buf[16];
    EXPECT_EQ(RT(__zirkrt_read)(p.read_end, buf, sizeof buf), 3);
    RT(__zirkrt_close)(p.read_end);
}

TEST(RtProc, NamedPipesBothWays) {
    std::string name = "\\\\.\\pipe\\zirkrt-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64());
    auto listen = RT(__zirkrt_pipe_listen);
    auto accept = RT(__zirkrt_pipe_accept);
    auto connect = RT(__zirkrt_pipe_connect);
    auto read = RT(__zirkrt_pipe_read);
    auto write = RT(__zirkrt_pipe_write);
    auto close = RT(__zirkrt_pipe_close);
    EXPECT_EQ(listen(u8(name), 0), -1);
    EXPECT_EQ(connect(u8(name), n8(name), 0), -1);  // nobody serves it
    int64_t l = listen(u8(name), n8(name));
    ASSERT_GT(l, 0);
    int64_t second = listen(u8(name), n8(name));
    if (on_wine() && second > 0) {
        // Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE: a second server of the
        // name is not refused there.
        printf("note: Wine lets a second listener take the name\n");
        close(second);
    } else {
        EXPECT_EQ(second, -17);
    }
    EXPECT_EQ(accept(l, 0), -21);  // no client: at once
    int64_t c = connect(u8(name), n8(name), 1000);
    ASSERT_GT(c, 0);
    char scratch_byte;
    EXPECT_EQ(read(l, &scratch_byte, 1, 0), -7);  // a listener is no connected end
    EXPECT_EQ(write(l, "x", 1), -7);
    int64_t a = accept(l, 5000);  // finishes the connect left pending
    ASSERT_GT(a, 0);
    char buf[64];
    EXPECT_EQ(read(a, buf, 0, 0), 0);
    EXPECT_EQ(write(a, "x", 0), 0);
    EXPECT_EQ(read(a, buf, sizeof buf, 0), -21);  // nothing arrived
    EXPECT_EQ(write(c, "ping", 4), 4);
    EXPECT_EQ(read(a, buf, sizeof buf, 5000), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(write(a, "pong!", 5), 5);
    EXPECT_EQ(read(c, buf, sizeof buf, -1), 5);
    EXPECT_EQ(std::string(buf, 5), "pong!");
    // A second client on a fresh instance, served from another thread.
    int64_t c2 = 0;
    std::thread t([&] { c2 = connect(u8(name), n8(name), 5000); });
    int64_t a2 = accept(l, 5000);
    t.join();
    ASSERT_GT(a2, 0);
    ASSERT_GT(c2, 0);
    EXPECT_EQ(write(c2, "two", 3), 3);
    EXPECT_EQ(read(a2, buf, sizeof buf, 5000), 3);
    // The peer has gone: reads give 0, writes fail.
    EXPECT_EQ(close(c), 0);
    EXPECT_EQ(read(a, buf, sizeof buf, 5000), 0);
    EXPECT_LT(write(a, "late", 4), 0);
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(read(a, buf, sizeof buf, 0), -7);  // a closed object is refused
    EXPECT_EQ(close(a2), 0);
    EXPECT_EQ(close(c2), 0);
    // Every instance taken: a connect with time-out 0 gives up at once.
    int64_t c3 = connect(u8(name), n8(name), 0);
    ASSERT_GT(c3, 0);  // takes the listener's fresh instance
    int64_t c4 = connect(u8(name), n8(name), 0);
    if (c4 > 0) {
        printf("note: a connect to a busy name succeeded (%s)\n", on_wine() ? "Wine" : "system");
        close(c4);
    } else {
        EXPECT_EQ(c4, -21);
    }
    close(c3);
    EXPECT_EQ(close(l), 0);
    EXPECT_EQ(close(0), 0);
    const uint8_t bad[] = {'\\', 0xC3, 0x28};
    EXPECT_EQ(listen(bad, 3), -7);
    EXPECT_EQ(accept(0, 0), -7);
    char scratch[16];
    for (int64_t made_up : {1LL, 0x1000LL, (int64_t)scratch}) {
        EXPECT_EQ(read(made_up, buf, sizeof buf, 0), -7);
        EXPECT_EQ(write(made_up, "x", 1), -7);
        EXPECT_EQ(accept(made_up, 0), -7);
        EXPECT_EQ(close(made_up), 0);
    }
}

std::string pipe_name(const char *what) {
    return "\\\\.\\pipe\\zirkrt-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64());
}

// A listener of a fresh name and a client connected to it, not yet accepted.
struct PipePair {
    std::string name;
    int64_t listener = 0, client = 0;
    explicit PipePair(const char *what) : name(pipe_name(what)) {
        listener = RT(__zirkrt_pipe_listen)(u8(name), n8(name));
        if (listener > 0) client = RT(__zirkrt_pipe_connect)(u8(name), n8(name), 1000);
    }
};

// Connect opens local pipes only: a file, a device, a remote pipe or a name
// that leaves the pipe namespace is refused before anything is opened.
TEST(RtProc, PipeConnectOpensOnlyLocalPipes) {
    auto connect = RT(__zirkrt_pipe_connect);
    std::string file = rt_tmp_dir() + "\\victim.txt";
    HANDLE h = CreateFileW(widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "keep", 4, &n, nullptr);
    CloseHandle(h);
    for (std::string name : {file, std::string("\\\\.\\pipe\\..\\..\\") + file, std::string("\\\\.\\pipe\\x\\..\\..\\C:\\"),
                             std::string("\\\\.\\pipe\\"), std::string("\\\\.\\pipe\\.\\x"), std::string("//./pipe/x"),
                             std::string("\\\\.\\pipe/x"), std::string("\\\\server\\pipe\\x"), std::string("\\\\?\\pipe\\x"),
                             std::string("\\\\.\\NUL"), std::string("\\\\.\\pip\\x")}) {
        EXPECT_EQ(connect(u8(name), n8(name), 0), -7) << name;
    }
    h = CreateFileW(widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16];
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    EXPECT_EQ(std::string(buf, n), "keep");
    // A local name nobody serves, in either case of the prefix.
    for (std::string name : {pipe_name("none"), "\\\\.\\PIPE\\" + pipe_name("none").substr(9)})
        EXPECT_EQ(connect(u8(name), n8(name), 0), -1) << name;
}

// The client lets the server identify it but not act as it.
TEST(RtProc, PipeClientAllowsIdentificationOnly) {
    PipePair p("sqos");
    int64_t l = p.listener, c = p.client;
    ASSERT_GT(l, 0);
    ASSERT_GT(c, 0);
    int64_t a = RT(__zirkrt_pipe_accept)(l, 5000);
    ASSERT_GT(a, 0);
    EXPECT_EQ(RT(__zirkrt_pipe_write)(c, "x", 1), 1);
    char b;
    EXPECT_EQ(RT(__zirkrt_pipe_read)(a, &b, 1, 5000), 1);
    // The accepted object's first word is its magic, the second its handle.
    HANDLE server = ((HANDLE *)(intptr_t)a)[1];
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    bool seen = false;
    if (ImpersonateNamedPipeClient(server)) {
        HANDLE token;
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
            DWORD got = 0;
            seen = GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &got);
            CloseHandle(token);
        }
        RevertToSelf();
    }
    RT(__zirkrt_pipe_close)(a);
    RT(__zirkrt_pipe_close)(c);
    RT(__zirkrt_pipe_close)(l);
    if (!seen) GTEST_SKIP() << "the system shows no impersonation level of a pipe client";
    if (on_wine() && level != SecurityIdentification)
        GTEST_SKIP() << "Wine gives a pipe client's token the same level whatever the client asked";
    EXPECT_EQ(level, SecurityIdentification);
}

// A client that connects, writes and leaves before the server accepts: its
// bytes are delivered by the accept, then the end reads 0.
TEST(RtProc, ClientThatLeftBeforeAcceptIsDelivered) {
    PipePair p("gone");
    const std::string &name = p.name;
    int64_t l = p.listener, c = p.client;
    ASSERT_GT(l, 0);
    ASSERT_GT(c, 0);
    EXPECT_EQ(RT(__zirkrt_pipe_write)(c, "bye now", 7), 7);
    EXPECT_EQ(RT(__zirkrt_pipe_close)(c), 0);
    int64_t a = RT(__zirkrt_pipe_accept)(l, 2000);
    ASSERT_GT(a, 0) << a;
    char buf[16];
    EXPECT_EQ(RT(__zirkrt_pipe_read)(a, buf, sizeof buf, 2000), 7);
    EXPECT_EQ(std::string(buf, 7), "bye now");
    EXPECT_EQ(RT(__zirkrt_pipe_read)(a, buf, sizeof buf, 2000), 0);
    RT(__zirkrt_pipe_close)(a);
    // One that left without writing has nothing to deliver: the listener
    // waits for the next client.
    c = RT(__zirkrt_pipe_connect)(u8(name), n8(name), 1000);
    ASSERT_GT(c, 0);
    RT(__zirkrt_pipe_close)(c);
    EXPECT_EQ(RT(__zirkrt_pipe_accept)(l, 0), -21);
    RT(__zirkrt_pipe_close)(l);
}

// A command line the system cannot take whole (32,767 UTF-16 units with its
// terminator) is refused before anything starts; one unit less starts.
TEST(RtProc, OverlongCommandLinesAreRefused) {
    Spawn s;
    s.env = {"RT_CHILD=exit", "RT_EXIT=3"};
    int64_t base = 2 + (int64_t)s.program.size() + 1;  // the quoted program and a space
    // U+00E9 is two bytes in UTF-8 and one unit in UTF-16: the limit counts units.
    for (int64_t units : {(int64_t)32766, (int64_t)32767, (int64_t)40000}) {
        std::string arg;
        for (int64_t i = base; i < units; i++) arg += (i % 2) ? "\xC3\xA9" : "a";
        s.args = {arg};
        RtSpawnRequest r = s.request();
        int64_t pid = 0;
        int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
        if (units > 32766) {
            EXPECT_EQ(h, -7) << units;
            EXPECT_EQ(pid, 0);
            continue;
        }
        ASSERT_GT(h, 0) << h;
        RtWaitResult w;
        EXPECT_EQ(RT(__zirkrt_proc_wait)(h, -1, &w), 1);
        EXPECT_EQ(w.exit_code, 3);
        RT(__zirkrt_proc_close)(h);
    }
}

}  // namespace
