// Memory, streams, arguments, clocks, text conversion and the error tables.
#include "rt_test.h"
#include "rt_internal.h"
#include <stddef.h>
#include <time.h>

namespace {

// Every export of the library, as the virtual machine binds them by name.
const char *const k_exports[] = {
    "__zirkrt_alloc", "__zirkrt_free", "__zirkrt_io_init", "__zirkrt_write", "__zirkrt_read", "__zirkrt_exit",
    "__zirkrt_puts", "__zirkrt_pid", "__zirkrt_cpu_count", "__zirkrt_args_count", "__zirkrt_arg_get",
    "__zirkrt_nanos", "__zirkrt_unix_nanos", "__zirkrt_local_offset", "__zirkrt_sleep_ns",
    "__zirkrt_open", "__zirkrt_close", "__zirkrt_seek", "__zirkrt_fstat", "__zirkrt_stat", "__zirkrt_lstat",
    "__zirkrt_ftruncate", "__zirkrt_fsync", "__zirkrt_flock", "__zirkrt_mkdir", "__zirkrt_rmdir",
    "__zirkrt_unlink", "__zirkrt_rename", "__zirkrt_getcwd", "__zirkrt_chdir", "__zirkrt_exe_path",
    "__zirkrt_opendir", "__zirkrt_readdir", "__zirkrt_closedir", "__zirkrt_readlink", "__zirkrt_symlink",
    "__zirkrt_set_readonly", "__zirkrt_set_mode", "__zirkrt_chown", "__zirkrt_sync", "__zirkrt_uid",
    "__zirkrt_fs_space", "__zirkrt_hostname", "__zirkrt_user_name", "__zirkrt_ui_language", "__zirkrt_isatty",
    "__zirkrt_getenv", "__zirkrt_setenv", "__zirkrt_random", "__zirkrt_set_trap_log", "__zirkrt_trap_log",
    "__zirkrt_proc_spawn", "__zirkrt_proc_wait", "__zirkrt_proc_kill", "__zirkrt_proc_close",
    "__zirkrt_proc_drain", "__zirkrt_pipe", "__zirkrt_pipe_listen", "__zirkrt_pipe_accept",
    "__zirkrt_pipe_connect", "__zirkrt_pipe_read", "__zirkrt_pipe_write", "__zirkrt_pipe_close",
    "__zirkrt_sock_open", "__zirkrt_sock_open_nb", "__zirkrt_sock_connect", "__zirkrt_sock_bind",
    "__zirkrt_sock_listen", "__zirkrt_sock_accept", "__zirkrt_sock_accept_nb", "__zirkrt_sock_send",
    "__zirkrt_sock_recv", "__zirkrt_sock_send_to", "__zirkrt_sock_recv_from", "__zirkrt_sock_shutdown",
    "__zirkrt_sock_close", "__zirkrt_sock_set", "__zirkrt_sock_error", "__zirkrt_sock_name",
    "__zirkrt_sock_poll", "__zirkrt_resolve", "__zirkrt_interfaces", "__zirkrt_system_roots",
    "__zirkrt_poll_new", "__zirkrt_poll_ctl", "__zirkrt_poll_wait", "__zirkrt_poll_wake", "__zirkrt_poll_close",
    "__zirkrt_sock_pair", "__zirkrt_hot_poll", "__zirkrt_threads", "__zirkrt_thread_spawn",
    "__zirkrt_on_zirk_thread", "__zirkrt_thread_mark", "__zirkrt_lock_new", "__zirkrt_lock", "__zirkrt_unlock",
    "__zirkrt_cond_new", "__zirkrt_cond_wait", "__zirkrt_cond_wake", "__zirkrt_wake_handle",
    "__zirkrt_wake_signal", "__zirkrt_wake_clear", "__zirkrt_tls_new", "__zirkrt_tls_get", "__zirkrt_tls_set",
    "__zirkrt_prof_self", "__zirkrt_prof_sample", "__zirkrt_signals_open", "__zirkrt_signals_next",
    "__zirkrt_signals_close",
};

// A failed load stops the test at once, with the path it tried in the message, because the lookups
// below would say nothing about the library without its handle. Missing names are reported one by
// one, so a single run shows them all.
TEST(RtCore, EveryExportIsThereByName) {
    ASSERT_NE(rt_dll(), nullptr) << ZIRKRT_DLL;
    for (const char *name : k_exports) EXPECT_NE(GetProcAddress(rt_dll(), name), nullptr) << name;
}

// The caller-visible records: their sizes and field offsets are the
// library's interface, shared with compiled programs.
static_assert(sizeof(RtStat) == 48 && offsetof(RtStat, size) == 8 && offsetof(RtStat, modified) == 16 &&
              offsetof(RtStat, read_only) == 24 && offsetof(RtStat, reserved0) == 32 &&
              offsetof(RtStat, reserved1) == 40);
// Sizes are pinned along with offsets so that a field added at the end is caught too, even though
// it moves none of the others.
static_assert(sizeof(RtVolumeSpace) == 24 && offsetof(RtVolumeSpace, free) == 8 &&
              offsetof(RtVolumeSpace, available) == 16);
// The request is fourteen eight-byte slots, 14 * 8 = 112. A field that shrank to four bytes could
// keep its neighbours in place through padding, so a change of width can pass these checks.
static_assert(sizeof(RtSpawnRequest) == 112 && offsetof(RtSpawnRequest, program_len) == 8 &&
              offsetof(RtSpawnRequest, args) == 16 && offsetof(RtSpawnRequest, args_len) == 24 &&
              offsetof(RtSpawnRequest, arg_count) == 32 && offsetof(RtSpawnRequest, env) == 40 &&
              offsetof(RtSpawnRequest, env_len) == 48 && offsetof(RtSpawnRequest, env_count) == 56 &&
              offsetof(RtSpawnRequest, cwd) == 64 && offsetof(RtSpawnRequest, cwd_len) == 72 &&
              offsetof(RtSpawnRequest, std_in) == 80 && offsetof(RtSpawnRequest, std_out) == 88 &&
              offsetof(RtSpawnRequest, std_err) == 96 && offsetof(RtSpawnRequest, flags) == 104);
static_assert(sizeof(RtWaitResult) == 16 && offsetof(RtWaitResult, exit_code) == 8);
static_assert(sizeof(RtDrainRequest) == 16 && offsetof(RtDrainRequest, err_fd) == 8);
static_assert(sizeof(RtDrainResult) == 32 && offsetof(RtDrainResult, out_len) == 8 &&
              offsetof(RtDrainResult, err) == 16 && offsetof(RtDrainResult, err_len) == 24);
static_assert(sizeof(RtPipePair) == 16 && offsetof(RtPipePair, write_end) == 8);
// Only the size is pinned here. LocalSocketFilesAreKindThree fills the record by hand up to byte
// 19, so it depends on these 24 bytes.
static_assert(sizeof(RtNetAddr) == 24);
// The signals mode of the child program declares this same layout by hand, an eight-byte socket
// and two 32-bit masks. A change here has to be made there as well.
static_assert(sizeof(RtPollEntry) == 16 && offsetof(RtPollEntry, requested) == 8 &&
              offsetof(RtPollEntry, reported) == 12);
static_assert(sizeof(RtStackRange) == 16 && offsetof(RtStackRange, high) == 8);

// Several system codes share one library code, so the mapping cannot be reversed. Whatever has no
// entry of its own becomes -255, and that includes 0: the function must be called only after a
// failure, since success does not map to success.
TEST(RtCore, Win32ErrorsMapToTheTable) {
    struct Case {
        DWORD win32;
        int64_t code;
    };
    // ERROR_ENVVAR_NOT_FOUND (203) is among the codes that end at -255, while __zirkrt_getenv is
    // expected to answer -1 for an unset variable. That answer therefore needs a case of its own
    // and cannot come from this table.
    const Case cases[] = {
        {2, -1},    {3, -1},    {15, -1},  {21, -1},  {53, -1},    {67, -1},   {5, -2},    {19, -2},
        {32, -2},   {33, -2},   {1314, -2}, {80, -3}, {183, -3},   {267, -4},  {145, -6},  {87, -7},
        {123, -7},  {131, -7},  {161, -7}, {206, -7}, {1113, -7},  {38, -8},   {109, -9},  {232, -9},
        {995, -10}, {39, -11},  {112, -11}, {50, -12}, {120, -12}, {0, -255},  {1, -255},  {6, -255},
        {8, -255},  {122, -255}, {203, -255}, {1920, -255}, {0xFFFFFFFF, -255},
    };
    for (const Case &c : cases) EXPECT_EQ(rt_error_from_win32(c.win32), c.code) << c.win32;
}

// Socket errors share the numbering of the Win32 table: 10058 gives -9 as 109 does, and 10004
// gives -10 as 995 does. A caller can thus treat files, pipes and sockets alike.
TEST(RtCore, SocketErrorsMapToTheTable) {
    struct Case {
        int wsa;
        int64_t code;
    };
    // Neighbours do not always go together: 11001 and 11004 give -23, 11002 gives -21 like the
    // timeout 10060, and 11003 falls through to -255. A range check in place of single entries
    // would break this.
    const Case cases[] = {
        {10004, -10}, {10009, -7},  {10014, -7},  {10022, -7},  {10038, -7},  {10040, -7},  {10056, -7},
        {10013, -2},  {10035, -22}, {10036, -22}, {10037, -22}, {10043, -12}, {10044, -12}, {10047, -12},
        {10048, -17}, {10049, -18}, {10050, -19}, {10051, -19}, {10053, -15}, {10054, -14}, {10057, -16},
        {10058, -9},  {10060, -21}, {10061, -13}, {10064, -20}, {10065, -20}, {11001, -23}, {11004, -23},
        {11002, -21}, {0, -255},    {10055, -255}, {10093, -255}, {11003, -255}, {-1, -255},
    };
    for (const Case &c : cases) EXPECT_EQ(rt_error_from_wsa(c.wsa), c.code) << c.wsa;
}

// Two refusals are told apart: a length of zero or less gives -1, the code of a missing file, and
// text that cannot be converted gives -7. In both cases the result is null and the code arrives
// through err.
TEST(RtCore, TextArgumentsAreCheckedStrictly) {
    int64_t err = 0;
    EXPECT_EQ(rt_text_to_wide(u8("abc"), 0, &err), nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(rt_text_to_wide(u8("abc"), -4, &err), nullptr);
    EXPECT_EQ(err, -1);
    // The result is a NUL-terminated wide string, so an inner NUL would silently cut it short:
    // "a\0b" would name the file "a".
    EXPECT_EQ(rt_text_to_wide((const uint8_t *)"a\0b", 3, &err), nullptr);
    EXPECT_EQ(err, -7);
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and not a continuation byte.
    const uint8_t bad[] = {0xC3, 0x28};
    EXPECT_EQ(rt_text_to_wide(bad, 2, &err), nullptr);
    EXPECT_EQ(err, -7);
    // 0xE2 announces three bytes and only two are left, so the check must not read past the given
    // length to finish the character.
    const uint8_t truncated[] = {'a', 0xE2, 0x82};
    EXPECT_EQ(rt_text_to_wide(truncated, 3, &err), nullptr);
    EXPECT_EQ(err, -7);
    EXPECT_EQ(rt_text_to_wide(nullptr, 5, &err), nullptr);  // a null pointer with a length
    EXPECT_EQ(err, -7);
    // A length the system conversion cannot take is refused before any byte is read.
    EXPECT_EQ(rt_text_to_wide(u8("abc"), 0x80000000LL, &err), nullptr);
    EXPECT_EQ(err, -7);
    const uint8_t overlong[] = {0xC0, 0xAF};           // an overlong '/'
    const uint8_t surrogate[] = {0xED, 0xA0, 0x80};    // an encoded surrogate
    for (auto bytes : {std::string((const char *)overlong, 2), std::string((const char *)surrogate, 3)}) {
        EXPECT_EQ(rt_text_to_wide(u8(bytes), n8(bytes), &err), nullptr);
        EXPECT_EQ(err, -7);
    }
    // The seven bytes are one for h, two for the accented letter and four for the emoji. They
    // become four wide units, because the emoji needs a surrogate pair. The caller owns the result
    // and releases it with rt_free_if.
    wchar_t *w = rt_text_to_wide(u8("h\xC3\xA9\xF0\x9F\x98\x80"), 7, &err);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::wstring(w), std::wstring(L"h\u00e9\U0001F600"));
    rt_free_if(w);
    // The same rules through an export: mkdir takes a path argument.
    auto mkdir_ = RT(__zirkrt_mkdir);
    EXPECT_EQ(mkdir_(u8("x"), 0, 0), -1);
    EXPECT_EQ(mkdir_((const uint8_t *)"a\0b", 3, 0), -7);
    EXPECT_EQ(mkdir_(bad, 2, 0), -7);
    EXPECT_EQ(mkdir_(nullptr, 9, 0), -7);
}

// The border lies between 247 and 248 units. A prefixed path is taken literally by Windows, so
// everything the system would normally tidy up, such as forward slashes or a relative start, has
// to be resolved before the prefix goes on.
TEST(RtCore, LongPathsGetThePrefixAtTheirLength) {
    int64_t err;
    // A failed conversion turns into the text "<null>", so it shows up as an ordinary mismatch
    // instead of a null pointer being read. The wide string is freed here on every call.
    auto conv = [&](const std::string &s) {
        wchar_t *w = rt_path_to_wide(u8(s), n8(s), &err);
        std::wstring r = w ? w : L"<null>";
        rt_free_if(w);
        return r;
    };
    // Three units for the drive and 244 letters make 247, the longest path that passes through
    // unchanged. One more letter, p248 below, brings the prefix.
    std::string p247 = "C:\\" + std::string(244, 'a');
    EXPECT_EQ(conv(p247), widen(p247));
    std::string p248 = "C:\\" + std::string(245, 'a');
    EXPECT_EQ(conv(p248), L"\\\\?\\" + widen(p248));
    std::string fwd = "C:/d/" + std::string(245, 'b');  // made absolute: the slashes become backslashes
    EXPECT_EQ(conv(fwd), L"\\\\?\\C:\\d\\" + widen(std::string(245, 'b')));
    std::string unc = "\\\\server\\share\\" + std::string(240, 'c');
    EXPECT_EQ(conv(unc), L"\\\\?\\UNC\\server\\share\\" + widen(std::string(240, 'c')));
    // These are 257 units long, well past the border, but already have a device prefix. They must
    // come back untouched, forward slashes included, since a second prefix would make them
    // invalid.
    for (const char *prefix : {"\\\\?\\C:\\", "\\\\.\\C:\\", "//?/C:/"}) {
        std::string p = prefix + std::string(250, 'd');
        EXPECT_EQ(conv(p), widen(p)) << prefix;
    }
    std::string rel = std::string(250, 'r');  // relative: against the current directory
    wchar_t cwd[4096];
    DWORD n = GetCurrentDirectoryW(4096, cwd);
    std::wstring base(cwd, n);
    // The root of a drive already ends in a backslash, other directories do not. Without this
    // check the expected path would be wrong when the tests run from a root.
    if (base.back() != L'\\') base += L'\\';
    EXPECT_EQ(conv(rel), L"\\\\?\\" + base + widen(rel));
}

// The return value is the number of bytes needed, whether or not they were written. A caller
// compares it with its capacity to learn which of the two happened, and can ask for the size first
// with a null buffer.
TEST(RtCore, TextResultsAreWrittenOnlyWhenTheyFit) {
    const wchar_t *w = L"h\u00e9llo";  // 6 UTF-8 bytes
    uint8_t buf[16];
    // The filler makes stray writes visible: a refused call must leave even the first byte alone,
    // and a successful one must stop after byte 5.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(rt_wide_to_text(w, 5, buf, 5), 6);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(rt_wide_to_text(w, 5, nullptr, 100), 6);  // a null buffer is never written
    EXPECT_EQ(rt_wide_to_text(w, 5, buf, 6), 6);
    EXPECT_EQ(std::string((char *)buf, 6), "h\xC3\xA9llo");
    EXPECT_EQ(buf[6], '#');  // no terminator
    EXPECT_EQ(rt_wide_to_text(w, 0, buf, 16), 0);
    // An unpaired surrogate becomes U+FFFD.
    const wchar_t lone[] = {L'a', 0xD800, L'b'};
    memset(buf, 0, sizeof buf);
    // The lone surrogate becomes the three bytes EF BF BD, so the total is 1 + 3 + 1 = 5. Bad wide
    // text is replaced and not refused, unlike bad UTF-8 on the way in.
    EXPECT_EQ(rt_wide_to_text(lone, 3, buf, 16), 5);
    EXPECT_EQ(std::string((char *)buf, 5), "a\xEF\xBF\xBD" "b");
    // Through an export: the current directory.
    auto getcwd_ = RT(__zirkrt_getcwd);
    int64_t need = getcwd_(nullptr, 0);
    ASSERT_GT(need, 0);
    // One byte more than needed serves as a guard: it must still be '#' after the call that fits
    // exactly, which proves that no terminator is added.
    std::string s(need + 1, '#');
    EXPECT_EQ(getcwd_((uint8_t *)s.data(), need - 1), need);
    EXPECT_EQ(s, std::string(need + 1, '#'));
    EXPECT_EQ(getcwd_((uint8_t *)s.data(), need), need);
    EXPECT_EQ(s.back(), '#');
    wchar_t cwd[4096];
    DWORD n = GetCurrentDirectoryW(4096, cwd);
    EXPECT_EQ(s.substr(0, need), narrow(std::wstring(cwd, n)));
}

struct SplitCase {
    const wchar_t *line;
    std::vector<std::string> args;
};

// Two tests share this table, one calling the parser directly and one going through a real
// process. A case added here must therefore also hold for the C runtime, unless its line is empty
// or begins with a space.
const std::vector<SplitCase> &split_cases() {
    // Backslashes count only before a quote. In a\\\"b the three become one backslash and a
    // literal quote; in a\\"b c" the two become one and the quote opens a quoted part, giving a\b
    // c. In a\b nothing changes. A doubled quote inside quotes yields one quote, and a leading
    // space yields an empty program name.
    static const std::vector<SplitCase> cases = {
        {L"prog a \"b c\" d", {"prog", "a", "b c", "d"}},
        {L"prog \"\"", {"prog", ""}},
        {L"prog \"a\"\"b\"", {"prog", "a\"b"}},
        {L"prog a\\\\\\\"b\\\\\\\"c", {"prog", "a\\\"b\\\"c"}},
        {L"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
        {L"prog a\\b", {"prog", "a\\b"}},
        {L"\"C:\\Program Files\\x.exe\" y", {"C:\\Program Files\\x.exe", "y"}},
        {L"", {""}},
        {L"prog   a\t\tb  ", {"prog", "a", "b"}},
        {L" lead", {"", "lead"}},
        {L"\"p q\" r", {"p q", "r"}},
        {L"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {L"prog a\\\\\\\\\"b\"", {"prog", "a\\\\b"}},
        {L"prog h\u00e9 \U0001F600", {"prog", "h\xC3\xA9", "\xF0\x9F\x98\x80"}},
    };
    return cases;
}

TEST(RtCore, CommandLineSplittingFollowsTheRule) {
    for (const SplitCase &c : split_cases()) {
        std::wstring line = c.line;
        // Index -1 matches no argument, so the call only counts, and the null outputs are allowed.
        // The same parser then runs once for each index.
        int64_t count = rt_parse_command_line(c.line, -1, nullptr, nullptr);
        ASSERT_EQ(count, (int64_t)c.args.size()) << narrow(line);
        for (int64_t i = 0; i < count; i++) {
            // Splitting only ever drops characters, so no argument is longer than the line. The
            // extra unit leaves room for a terminator and keeps the buffer from being empty for
            // the empty line.
            std::vector<wchar_t> out(line.size() + 1);
            int64_t len = -1;
            rt_parse_command_line(c.line, i, out.data(), &len);
            EXPECT_EQ(narrow(std::wstring(out.data(), len)), c.args[i]) << narrow(line) << " #" << i;
        }
    }
}

// The exports split the child's real command line; the C runtime of the same
// child judges the cases where its rules are the system's.
TEST(RtCore, ArgumentsOfARealProcessAgreeWithTheCRuntime) {
    for (const SplitCase &c : split_cases()) {
        // The child writes the C runtime's arguments, a byte 1, then the library's. No argument in
        // the table contains that byte, so the first one found is the divider.
        std::string out = run_child_raw(c.line, "argv");
        size_t mark = out.find('\1');
        ASSERT_NE(mark, std::string::npos) << narrow(c.line);
        std::vector<std::string> crt = split_nul(out.substr(0, mark));
        std::vector<std::string> lib = split_nul(out.substr(mark + 1));
        if (c.line[0] == 0) {
            // An empty line: the system (Wine, too) hands the child the program
            // path in its place, so only the count can be checked.
            EXPECT_EQ(lib.size(), 1u);
            continue;
        }
        EXPECT_EQ(lib, c.args) << narrow(c.line);
        if (c.line[0] != L' ') {
            // The C runtime's argv[0] is the program name by the same rule; it
            // differs only for a line that begins with a space.
            EXPECT_EQ(crt, c.args) << narrow(c.line) << " (C runtime)";
        }
    }
}

TEST(RtCore, ArgGetRefusesIndicesOutsideTheCount) {
    auto count = RT(__zirkrt_args_count);
    auto get = RT(__zirkrt_arg_get);
    int64_t n = count();
    ASSERT_GE(n, 1);
    // Valid indices run from 0 to n - 1, so -1 and n are the nearest wrong ones on either side.
    // Each string handed out is a block of its own that the caller gives back through
    // __zirkrt_free.
    EXPECT_EQ(get(-1), nullptr);
    EXPECT_EQ(get(n), nullptr);
    char *a0 = get(0);
    ASSERT_NE(a0, nullptr);
    EXPECT_GT(strlen(a0), 0u);
    RT(__zirkrt_free)(a0);
}

TEST(RtCore, MemoryIsZeroedAndBadSizesGiveNull) {
    auto alloc = RT(__zirkrt_alloc);
    auto release = RT(__zirkrt_free);
    uint8_t *p = (uint8_t *)alloc(4096);
    ASSERT_NE(p, nullptr);
    // ASSERT ends the test at the first byte that is not zero, which avoids up to 4096 failures
    // for one fault.
    for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(release(p), 0);
    EXPECT_EQ(release(nullptr), 0);
    // Size 0 is the heap's zero-byte block (callers take null for failure).
    void *z = alloc(0);
    EXPECT_NE(z, nullptr);
    EXPECT_EQ(release(z), 0);
    // Taken as an unsigned size, -1 would be the largest possible request. Both calls must come
    // back with null.
    EXPECT_EQ(alloc(-1), nullptr);
    EXPECT_EQ(alloc(INT64_MAX), nullptr);
}

TEST(RtCore, StreamsReadAndWriteThroughHandles) {
    auto write = RT(__zirkrt_write);
    auto read = RT(__zirkrt_read);
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    EXPECT_EQ(write((int64_t)w, "hello", 5), 5);
    // A null buffer with a length is refused before it reaches the pipe, so the read below finds
    // just the five bytes of "hello". That read also shows that a short answer is normal: 16 bytes
    // were asked for.
    EXPECT_EQ(write((int64_t)w, nullptr, 3), -7);
    char buf[16] = {};
    EXPECT_EQ(read((int64_t)r, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    CloseHandle(w);
    EXPECT_EQ(read((int64_t)r, buf, sizeof buf), 0);  // the writer has closed
    CloseHandle(r);
    // Only the sign is checked here; the test does not depend on which code the system's error
    // maps to.
    EXPECT_LT(write((int64_t)r, "x", 1), 0);  // a closed handle is an error, not a crash
    EXPECT_EQ(RT(__zirkrt_puts)(nullptr), 0);
    EXPECT_EQ(RT(__zirkrt_io_init)(), 0);
}

TEST(RtCore, OneWriteMovesAtMostOneGibibyte) {
    // The size is one page above the limit, so a write that passed the whole length on would
    // return more than 1073741824. The result must still be positive, as a caller loops over the
    // rest by what each call reports.
    const uint64_t big = 1073741824ull + 4096;
    void *mem = VirtualAlloc(nullptr, big, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(mem, nullptr);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    int64_t n = RT(__zirkrt_write)((int64_t)nul, mem, big);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 1073741824);
    CloseHandle(nul);
    VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(RtCore, IdentityAndClocks) {
    EXPECT_EQ(RT(__zirkrt_pid)(), (int64_t)GetCurrentProcessId());
    EXPECT_GE(RT(__zirkrt_cpu_count)(), 1);
    auto nanos = RT(__zirkrt_nanos);
    int64_t a = nanos(), b = nanos();
    // Two readings may be equal when the clock has not ticked in between, so only going backwards
    // is a failure. The wall clock below is a separate source, compared in whole seconds with some
    // slack.
    EXPECT_LE(a, b);
    int64_t wall = RT(__zirkrt_unix_nanos)() / 1000000000;
    EXPECT_LE(llabs(wall - (int64_t)time(nullptr)), 5);
}

TEST(RtCore, LocalOffsetBounds) {
    auto off = RT(__zirkrt_local_offset);
    // These two values lie one second outside the range on either side, and the first and last
    // entries of the list below are the borders themselves. The answer 0 is also a real offset, so
    // a caller cannot tell "out of range" from UTC.
    EXPECT_EQ(off(-11644473601LL), 0);
    EXPECT_EQ(off(900000000001LL), 0);
    // Inside the range the offset is computed: whole quarter hours within a day.
    for (int64_t s : {-11644473600LL, 0LL, 1700000000LL, 900000000000LL}) {
        int64_t o = off(s);
        EXPECT_EQ(o % 900, 0) << s;
        EXPECT_LE(llabs(o), 14 * 3600) << s;
    }
}

TEST(RtCore, SleepsLastAtLeastTheirDuration) {
    auto sleep = RT(__zirkrt_sleep_ns);
    auto nanos = RT(__zirkrt_nanos);
    EXPECT_EQ(sleep(0), 0);
    EXPECT_EQ(sleep(-5), 0);
    int64_t t0 = nanos();
    EXPECT_EQ(sleep(1), 0);
    int64_t t1 = nanos();
    // Even one nanosecond has to become a real wait and not round down to nothing. There is no
    // upper bound, since the system may wake a thread late.
    EXPECT_GE(t1 - t0, 100);
    EXPECT_EQ(sleep(3000000), 0);
    EXPECT_GE(nanos() - t1, 3000000);
}

}  // namespace
