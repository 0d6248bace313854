// Files, directories, links, attributes, identity, environment, random bytes
// and the trap log.
#include "rt_test.h"
#include <algorithm>
#include <set>
#include <thread>

namespace {

// Each test works below a directory taken in SetUp and reaches it through at(). Several tests rely
// on its being empty at the start: creating "list", for example, must succeed the first time. The
// helpers go through the library's own exports, so a fault in open, read, write or close shows up
// in most tests here.
struct Files : testing::Test {
    std::string dir;
    void SetUp() override { dir = rt_tmp_dir(); }
    std::string at(const std::string &name) const { return dir + "\\" + name; }
    // The mode is passed on unchecked, so tests can also send bad ones. The result is a handle the
    // caller must close, or a negative code.
    int64_t open(const std::string &path, int64_t mode) { return RT(__zirkrt_open)(u8(path), n8(path), mode); }
    // An ASSERT in here leaves only this helper and not the test that called it, so the test goes
    // on and fails again later. Look at the first failure in the output.
    void make_file(const std::string &path, const std::string &bytes) {
        int64_t h = open(path, 0x31);
        // The values 0, 1 and 2 stand for the standard streams, so a real handle must lie above
        // them.
        ASSERT_GT(h, 2) << path;
        ASSERT_EQ(RT(__zirkrt_write)(h, bytes.data(), bytes.size()), (int64_t)bytes.size());
        RT(__zirkrt_close)(h);
    }
    // A file that cannot be opened gives its code as text, "<-1>" for a missing one. Tests can so
    // compare contents and absence with the same call.
    std::string read_all(const std::string &path) {
        int64_t h = open(path, 0x00);
        if (h < 0) return "<" + std::to_string(h) + ">";
        std::string out;
        char buf[4096];
        int64_t n;
        while ((n = RT(__zirkrt_read)(h, buf, sizeof buf)) > 0) out.append(buf, n);
        RT(__zirkrt_close)(h);
        return out;
    }
};

TEST_F(Files, OpenModesAreCheckedBeforeThePath) {
    // Each of these modes either has a low hex digit above 3 or combines the low digit 0 with a
    // nonzero high digit. An empty path alone would give -1, so -7 shows which check comes first.
    for (int64_t mode : {0x04, 0x10, 0x40, 0x20, 0x30, 0x14, 0x0F, 0x34})
        EXPECT_EQ(open("", mode), -7) << mode;  // -7 even though the path is empty
    std::string f = at("a.txt");
    EXPECT_EQ(open(f, 0x00), -1);
    make_file(f, "hello");
    // Mode 0x21 insists on creating the file, so one that exists gives -3 and keeps its contents.
    EXPECT_EQ(open(f, 0x21), -3);
    EXPECT_EQ(open(dir, 0x00), -5);
    // 0x131 & 0xFF is 0x31, the mode make_file uses. The five bytes of "hello" are gone afterwards
    // and only "xy" is left.
    int64_t h = open(f, 0x131);  // only the low byte counts: append, truncating
    ASSERT_GT(h, 2);
    EXPECT_EQ(RT(__zirkrt_write)(h, "xy", 2), 2);
    RT(__zirkrt_close)(h);
    EXPECT_EQ(read_all(f), "xy");
    h = open(f, 0x03);  // append without truncation
    ASSERT_GT(h, 2);
    EXPECT_EQ(RT(__zirkrt_write)(h, "z", 1), 1);
    RT(__zirkrt_close)(h);
    EXPECT_EQ(read_all(f), "xyz");
    const uint8_t bad[] = {'a', 0xC3, 0x28};
    EXPECT_EQ(RT(__zirkrt_open)(bad, 3, 0), -7);
}

// The steps build on one another: the handle's position after the seeks is checked again after the
// truncation, so a seek added in between changes the later numbers.
TEST_F(Files, SeekTruncateAndStatusOfAHandle) {
    std::string f = at("s.bin");
    make_file(f, "0123456789");
    int64_t h = open(f, 0x02);
    ASSERT_GT(h, 2);
    auto seek = RT(__zirkrt_seek);
    EXPECT_EQ(seek(h, 0, 3), -7);
    EXPECT_EQ(seek(h, -1, 0), -7);
    // The third argument picks the origin: 0 the start, 1 the current position, 2 the end. From 4,
    // two more give 6, and one before the end of ten bytes gives 9. The refused calls above must
    // not have moved the position.
    EXPECT_EQ(seek(h, 4, 0), 4);
    EXPECT_EQ(seek(h, 2, 1), 6);
    EXPECT_EQ(seek(h, -1, 2), 9);
    EXPECT_EQ(RT(__zirkrt_ftruncate)(h, -1), -7);
    EXPECT_EQ(RT(__zirkrt_ftruncate)(h, 3), 0);
    // The position stays at 9 although the file is now three bytes long, so it lies past the end.
    // A caller that wants to write at the new end has to seek first.
    EXPECT_EQ(seek(h, 0, 1), 9);  // the position does not move
    RtStat st;
    // The filler shows any field the call forgets to set. The reserved fields are part of that:
    // they must come back as -1, not as whatever was in memory.
    memset(&st, 0x55, sizeof st);
    EXPECT_EQ(RT(__zirkrt_fstat)(h, &st), 0);
    EXPECT_EQ(st.kind, 0);
    EXPECT_EQ(st.size, 3u);
    EXPECT_EQ(st.read_only, 0);
    EXPECT_EQ(st.reserved0, -1);
    EXPECT_EQ(st.reserved1, -1);
    EXPECT_EQ(RT(__zirkrt_fsync)(h), 0);
    int64_t ro = open(f, 0x00);
    EXPECT_EQ(RT(__zirkrt_fsync)(ro), 0);  // a read-only handle: refused by the system, 0 all the same
    RT(__zirkrt_close)(ro);
    EXPECT_EQ(RT(__zirkrt_close)(h), 0);
    // A closed handle is an error, and the record stays untouched.
    RtStat untouched;
    memset(&untouched, 0x55, sizeof untouched);
    EXPECT_LT(RT(__zirkrt_fstat)(h, &untouched), 0);
    EXPECT_EQ(untouched.kind, 0x5555555555555555);
    EXPECT_LT(RT(__zirkrt_close)(h), 0);
    // The handle is closed as well, yet the answer is exactly -7: the null record is noticed
    // before the handle is used.
    EXPECT_EQ(RT(__zirkrt_fstat)(h, nullptr), -7);
}

TEST_F(Files, StandardStreamsAreNotClosed) {
    // Closing a standard stream reports success and does nothing. A real close would leave the
    // rest of the test program without output, and the system could hand out the same handle value
    // again for something else.
    for (int64_t fd : {0, 1, 2}) EXPECT_EQ(RT(__zirkrt_close)(fd), 0);
    EXPECT_NE(GetStdHandle(STD_ERROR_HANDLE), nullptr);
    EXPECT_EQ(RT(__zirkrt_write)(2, "", 0), 0);
}

TEST_F(Files, StatOfPaths) {
    std::string f = at("st.txt");
    make_file(f, "abcd");
    RtStat st;
    ASSERT_EQ(RT(__zirkrt_stat)(u8(f), n8(f), &st), 0);
    EXPECT_EQ(st.kind, 0);
    EXPECT_EQ(st.size, 4u);
    int64_t now = RT(__zirkrt_unix_nanos)();
    // The modification time is in nanoseconds since 1970, the unit of __zirkrt_unix_nanos. The two
    // minutes of slack allow for a file system whose clock differs from the local one.
    EXPECT_LE(llabs(now - st.modified), 120ll * 1000000000);
    EXPECT_EQ(st.reserved0, -1);
    ASSERT_EQ(RT(__zirkrt_lstat)(u8(dir), n8(dir), &st), 0);
    EXPECT_EQ(st.kind, 1);
    EXPECT_EQ(st.reserved1, -1);
    std::string missing = at("none");
    RtStat untouched;
    // One record serves both failing calls, so neither may write to it, not even partly.
    memset(&untouched, 0x55, sizeof untouched);
    EXPECT_EQ(RT(__zirkrt_stat)(u8(missing), n8(missing), &untouched), -1);
    EXPECT_EQ(RT(__zirkrt_lstat)(u8(missing), n8(missing), &untouched), -1);
    EXPECT_EQ(untouched.size, 0x5555555555555555u);
}

// The test follows one directory through its whole life: refused modes, creation, an empty
// listing, a full one, stale handles and removal. The order matters, as each step relies on the
// entries left by the one before.
TEST_F(Files, DirectoriesAreListedWithoutDotEntries) {
    std::string d = at("list");
    auto mkdir_ = RT(__zirkrt_mkdir);
    // 4096 is one more than octal 7777, the largest mode. The refusal must come before anything is
    // created, otherwise the call with mode 0 below would find the directory and give -3.
    EXPECT_EQ(mkdir_(u8(d), n8(d), 4096), -7);
    EXPECT_EQ(mkdir_(u8(d), n8(d), -1), -7);
    EXPECT_EQ(mkdir_(u8(d), n8(d), 0), 0);
    EXPECT_EQ(mkdir_(u8(d), n8(d), 0755), -3);
    std::string deep = at("no\\such\\x");
    EXPECT_EQ(mkdir_(u8(deep), n8(deep), 0), -1);
    auto opendir = RT(__zirkrt_opendir);
    auto readdir = RT(__zirkrt_readdir);
    auto closedir = RT(__zirkrt_closedir);
    int64_t h = opendir(u8(d), n8(d));
    ASSERT_GT(h, 0);
    uint8_t name[800];
    int64_t kind = -9;
    EXPECT_EQ(readdir(h, name, sizeof name, &kind), 0);  // a fresh directory: nothing but . and ..
    // The end of a listing is stable: asking again gives 0 again and does not start over.
    EXPECT_EQ(readdir(h, name, sizeof name, &kind), 0);
    EXPECT_EQ(closedir(h), 0);
    make_file(d + "\\one.txt", "1");
    make_file(d + "\\h\xC3\xA9.txt", "2");
    std::string sub = d + "\\sub";
    ASSERT_EQ(mkdir_(u8(sub), n8(sub), 0), 0);
    h = opendir(u8(d), n8(d));
    ASSERT_GT(h, 0);
    // The system promises no order of entries, so they are collected in a set, each with its kind:
    // 0 for a file, 1 for a directory.
    std::set<std::string> seen;
    int64_t n;
    while ((n = readdir(h, name, sizeof name, &kind)) > 0)
        seen.insert(std::string((char *)name, n) + ":" + std::to_string(kind));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(seen, (std::set<std::string>{"one.txt:0", "h\xC3\xA9.txt:0", "sub:1"}));
    closedir(h);
    // A capacity of 0 refuses and consumes each entry.
    h = opendir(u8(d + "/"), n8(d) + 1);
    // This handle was opened with a trailing slash on the path, which must make no difference to
    // the listing.
    ASSERT_GT(h, 0);
    int refused = 0;
    while ((n = readdir(h, nullptr, 0, &kind)) == -7) refused++;
    // The loop leaves on any answer but -7, so this makes sure it was the end of the listing and
    // not another error. An entry that was refused without being consumed would keep the loop
    // running forever.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(closedir(h), 0);
    EXPECT_EQ(closedir(h), -7);  // closed: refused, not followed
    EXPECT_EQ(readdir(h, name, sizeof name, &kind), -7);
    // The last value is the address of a live variable, which could be read without a fault. A
    // handle therefore has to be recognised before it is used; surviving the access is not enough.
    for (int64_t made_up : {1LL, 0x1000LL, 0x12345678LL, (int64_t)&kind})
        EXPECT_EQ(readdir(made_up, name, sizeof name, &kind), -7) << made_up;
    std::string file = d + "\\one.txt";
    EXPECT_EQ(opendir(u8(file), n8(file)), -4);
    EXPECT_EQ(opendir(u8(deep), n8(deep)), -1);
    // Removal: not empty, not a directory, is a directory.
    auto rmdir_ = RT(__zirkrt_rmdir);
    auto unlink_ = RT(__zirkrt_unlink);
    // The directory still holds three entries here, which gives -6. The sub directory and one file
    // are removed after this, so the check cannot move further down without losing its meaning.
    EXPECT_EQ(rmdir_(u8(d), n8(d)), -6);
    EXPECT_EQ(rmdir_(u8(file), n8(file)), -4);
    EXPECT_EQ(unlink_(u8(sub), n8(sub)), -5);
    EXPECT_EQ(rmdir_(u8(sub), n8(sub)), 0);
    EXPECT_EQ(unlink_(u8(file), n8(file)), 0);
    EXPECT_EQ(unlink_(u8(file), n8(file)), -1);
}

// Paths past the old 260-unit limit go through the \\?\ form; Wine accepts
// them either way, so this shows the whole way through the exports works.
TEST_F(Files, LongPathsThroughTheExports) {
    std::string p = dir;
    // Four levels of 81 characters add 324 to the base path. The early levels are short and the
    // later ones cross the border where the prefix begins, so mkdir is tried on both sides of it.
    // Each name stays far below the limit for a single component.
    for (int i = 0; i < 4; i++) {
        p += "\\" + std::string(80, (char)('a' + i));
        ASSERT_EQ(RT(__zirkrt_mkdir)(u8(p), n8(p), 0), 0) << p.size();
    }
    ASSERT_GT(p.size(), 300u);
    std::string f = p + "\\file.txt";
    make_file(f, "long");
    EXPECT_EQ(read_all(f), "long");
    RtStat st;
    ASSERT_EQ(RT(__zirkrt_stat)(u8(f), n8(f), &st), 0);
    EXPECT_EQ(st.size, 4u);
    int64_t d = RT(__zirkrt_opendir)(u8(p), n8(p));
    ASSERT_GT(d, 0);
    uint8_t name[64];
    int64_t kind;
    // The directory holds just one entry, and "file.txt" is eight bytes long. The long path of the
    // directory must not leak into the name.
    EXPECT_EQ(RT(__zirkrt_readdir)(d, name, sizeof name, &kind), 8);
    RT(__zirkrt_closedir)(d);
    EXPECT_EQ(RT(__zirkrt_unlink)(u8(f), n8(f)), 0);
}

TEST_F(Files, RenameReplacesAndCwdFollows) {
    std::string a = at("a"), b = at("b");
    make_file(a, "new");
    make_file(b, "old");
    EXPECT_EQ(RT(__zirkrt_rename)(u8(a), n8(a), u8(b), n8(b)), 0);
    EXPECT_EQ(read_all(b), "new");
    EXPECT_EQ(RT(__zirkrt_rename)(u8(a), n8(a), u8(b), 0), -1);
    EXPECT_EQ(RT(__zirkrt_chdir)(u8(b), n8(b)), -4);
    // The current directory belongs to the whole process, so it is saved and put back for the
    // tests that follow.
    wchar_t old[4096];
    GetCurrentDirectoryW(4096, old);
    ASSERT_EQ(RT(__zirkrt_chdir)(u8(dir), n8(dir)), 0);
    uint8_t buf[4096];
    int64_t n = RT(__zirkrt_getcwd)(buf, sizeof buf);
    // The comparison is exact, so the directory from rt_tmp_dir must be in the form the system
    // itself reports, with backslashes and none at the end.
    EXPECT_EQ(std::string((char *)buf, n), dir);
    SetCurrentDirectoryW(old);
    n = RT(__zirkrt_exe_path)(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string exe((char *)buf, n);
    EXPECT_NE(exe.find("rt_tests.exe"), std::string::npos) << exe;
    // Three bytes cannot hold the path, and the answer is still the full length, by the same rule
    // as for the other text results.
    EXPECT_EQ(RT(__zirkrt_exe_path)(buf, 3), n);
}

TEST_F(Files, ReadOnlyAndModes) {
    std::string f = at("ro");
    make_file(f, "x");
    RtStat st;
    // Octal 444 has no write bit and makes the file read-only; 644 has the owner's write bit and
    // clears the attribute again.
    EXPECT_EQ(RT(__zirkrt_set_mode)(u8(f), n8(f), 292), 0);  // 0444
    ASSERT_EQ(RT(__zirkrt_stat)(u8(f), n8(f), &st), 0);
    EXPECT_EQ(st.read_only, 1);
    EXPECT_EQ(RT(__zirkrt_set_mode)(u8(f), n8(f), 420), 0);  // 0644
    ASSERT_EQ(RT(__zirkrt_stat)(u8(f), n8(f), &st), 0);
    EXPECT_EQ(st.read_only, 0);
    EXPECT_EQ(RT(__zirkrt_set_mode)(u8(f), n8(f), 4096), -7);
    EXPECT_EQ(RT(__zirkrt_set_readonly)(u8(f), n8(f), 1), 0);
    ASSERT_EQ(RT(__zirkrt_stat)(u8(f), n8(f), &st), 0);
    EXPECT_EQ(st.read_only, 1);
    // The attribute is cleared at the end because Windows refuses to delete a read-only file,
    // which would get in the way of removing the test directory.
    RT(__zirkrt_set_readonly)(u8(f), n8(f), 0);
    EXPECT_EQ(RT(__zirkrt_chown)(), -12);
    EXPECT_EQ(RT(__zirkrt_sync)(), -12);
    EXPECT_EQ(RT(__zirkrt_uid)(), -12);
}

TEST_F(Files, LocksOfWholeFiles) {
    std::string f = at("lock");
    make_file(f, "data");
    // Locks belong to a handle, not to the process, so two handles on one file are enough to play
    // two competing owners.
    int64_t a = open(f, 0x02), b = open(f, 0x02);
    ASSERT_GT(a, 2);
    ASSERT_GT(b, 2);
    auto flock = RT(__zirkrt_flock);
    // The operation is a set of bits: 1 shared, 2 exclusive, 4 do not wait. 3 and 7 ask for shared
    // and exclusive at once, which makes no sense and is refused.
    EXPECT_EQ(flock(a, 3), -7);
    EXPECT_EQ(flock(a, 7), -7);
    EXPECT_EQ(flock(a, -1), -7);
    EXPECT_EQ(flock(a, 2), 0);
    // Both attempts include the bit 4. Without it, b would wait for a lock that this same thread
    // holds, and the test would hang.
    EXPECT_EQ(flock(b, 5), -22);
    EXPECT_EQ(flock(b, 6), -22);
    EXPECT_EQ(flock(a, 4), 0);  // only unlocks
    EXPECT_EQ(flock(b, 5), 0);
    EXPECT_EQ(flock(a, 5), 0);  // shared locks together
    EXPECT_EQ(flock(a, 0), 0);
    EXPECT_EQ(flock(a, 0), 0);  // unlocking an unlocked file
    RT(__zirkrt_close)(a);
    RT(__zirkrt_close)(b);
}

TEST_F(Files, LinksThroughTheSystem) {
    std::string f = at("target.txt"), l = at("link.txt");
    make_file(f, "abc");
    uint8_t buf[1024];
    EXPECT_EQ(RT(__zirkrt_readlink)(u8(f), n8(f), buf, sizeof buf), -7);
    // An empty target gives -7, while an empty path elsewhere gives -1: the target is text to be
    // stored and not a file to be found.
    EXPECT_EQ(RT(__zirkrt_symlink)(u8(f), 0, u8(l), n8(l), 0), -7);
    int64_t r = RT(__zirkrt_symlink)(u8(f), n8(f), u8(l), n8(l), 0);
    RtStat st;
    if (r == 0 && RT(__zirkrt_lstat)(u8(l), n8(l), &st) != 0) {
        // Wine answers CreateSymbolicLinkW with success without making a link
        // in some versions: what can be checked is that nothing broke.
        printf("note: the link was reported made but does not exist (Wine)\n");
        return;
    }
    // Making a link may need a privilege the account lacks. That error, 1314, maps to -2, and a
    // system without links gives -12; either way there is nothing left to check.
    if (r == -2 || r == -12) {
        printf("note: no symbolic links here (%lld)\n", (long long)r);
        return;
    }
    ASSERT_EQ(r, 0);
    ASSERT_EQ(RT(__zirkrt_lstat)(u8(l), n8(l), &st), 0);
    // lstat describes the link itself, kind 2, while stat follows it and reports the three-byte
    // file behind it.
    EXPECT_EQ(st.kind, 2);
    ASSERT_EQ(RT(__zirkrt_stat)(u8(l), n8(l), &st), 0);
    EXPECT_EQ(st.kind, 0);
    EXPECT_EQ(st.size, 3u);
    int64_t n = RT(__zirkrt_readlink)(u8(l), n8(l), buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string target((char *)buf, n);
    // Only the file name is looked for, since the system may give the rest of the target in
    // another form than the one it was made with.
    EXPECT_NE(target.find("target.txt"), std::string::npos) << target;
    EXPECT_EQ(RT(__zirkrt_readlink)(u8(l), n8(l), buf, n - 1), n);
    RtStat ls;
    EXPECT_EQ(RT(__zirkrt_lstat)(u8(l), n8(l), &ls), 0);
    EXPECT_EQ(RT(__zirkrt_unlink)(u8(l), n8(l)), 0);
}

// A junction made through the system's reparse call, with an empty print
// name: lstat reports a link, readlink the substitute name without "\??\".
TEST_F(Files, JunctionsAreLinks) {
    std::string target = at("jtarget"), junction = at("junction");
    ASSERT_EQ(RT(__zirkrt_mkdir)(u8(target), n8(target), 0), 0);
    ASSERT_EQ(RT(__zirkrt_mkdir)(u8(junction), n8(junction), 0), 0);
    std::wstring sub = L"\\??\\" + widen(target);
    // Eight bytes of header, eight for the four name fields, then the name and two NULs of two
    // bytes each. For a name of 20 units that is 16 + 44 = 60 bytes: the length field holds 52 and
    // the print name starts at offset 42, counted from byte 16.
    std::vector<uint8_t> data(8 + 8 + (sub.size() + 2) * 2, 0);
    // Writes a 16-bit value low byte first, the order the system expects.
    auto put16 = [&](size_t at, size_t v) { data[at] = (uint8_t)v, data[at + 1] = (uint8_t)(v >> 8); };
    const uint32_t tag = 0xA0000003;  // mount point
    memcpy(data.data(), &tag, 4);
    put16(4, data.size() - 8);
    put16(8, 0);                   // substitute name at 0
    put16(10, sub.size() * 2);     // its bytes
    put16(12, sub.size() * 2 + 2); // print name after the substitute's NUL
    put16(14, 0);                  // empty print name
    memcpy(data.data() + 16, sub.data(), sub.size() * 2);
    // A directory can be opened as a handle only with the backup flag. The other flag opens the
    // directory itself even if it is already a link. It must also still be empty, or the system
    // will not turn it into a junction.
    HANDLE h = CreateFileW(widen(junction).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    BOOL made = DeviceIoControl(h, 0x000900A4 /* FSCTL_SET_REPARSE_POINT */, data.data(), (DWORD)data.size(), nullptr,
                                0, &got, nullptr);
    // The error is taken before CloseHandle, which may replace it.
    DWORD error = GetLastError();
    CloseHandle(h);
    RtStat st;
    if (!made) {
        // Wine refuses some reparse data: what can be checked is that the
        // directory stays a plain one.
        printf("note: the system made no junction (error %lu)\n", (unsigned long)error);
        ASSERT_EQ(RT(__zirkrt_lstat)(u8(junction), n8(junction), &st), 0);
        EXPECT_EQ(st.kind, 1);
        return;
    }
    ASSERT_EQ(RT(__zirkrt_lstat)(u8(junction), n8(junction), &st), 0);
    EXPECT_EQ(st.kind, 2);
    ASSERT_EQ(RT(__zirkrt_stat)(u8(junction), n8(junction), &st), 0);
    EXPECT_EQ(st.kind, 1);  // followed to the target directory
    uint8_t buf[1024];
    int64_t n = RT(__zirkrt_readlink)(u8(junction), n8(junction), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string((char *)buf, n), target);
    // The listing reports the junction as a link too.
    int64_t d = RT(__zirkrt_opendir)(u8(dir), n8(dir));
    ASSERT_GT(d, 0);
    int64_t kind = -1, len;
    std::set<std::string> seen;
    while ((len = RT(__zirkrt_readdir)(d, buf, sizeof buf, &kind)) > 0)
        seen.insert(std::string((char *)buf, len) + ":" + std::to_string(kind));
    RT(__zirkrt_closedir)(d);
    EXPECT_TRUE(seen.count("junction:2")) << "listing";
    EXPECT_TRUE(seen.count("jtarget:1")) << "listing";
}

// A local socket bound to a path leaves a socket file: lstat reports kind 3.
TEST_F(Files, LocalSocketFilesAreKindThree) {
    int64_t s = RT(__zirkrt_sock_open)(3, 1);
    if (s < 0) {
        printf("note: no local sockets here (%lld)\n", (long long)s);
        return;
    }
    std::string path = at("sock");
    RtNetAddr a = {};
    a.bytes[0] = 3;
    const char *p = path.c_str();
    int64_t len = n8(path);
    // Bytes 4 to 11 hold a pointer to the path and 12 to 19 its length. The bytes are copied
    // because offset 12 is not aligned for an eight-byte value. The record only points at the
    // text, so path has to live until the bind is done.
    memcpy(a.bytes + 4, &p, 8);
    memcpy(a.bytes + 12, &len, 8);
    int64_t b = RT(__zirkrt_sock_bind)(s, &a);
    ASSERT_EQ(b, 0);
    RtStat st;
    int64_t r = RT(__zirkrt_lstat)(u8(path), n8(path), &st);
    // A failure is excused on Wine only. Anywhere else the status must be readable and the kind
    // right.
    if (on_wine() && r != 0) {
        // Wine keeps the socket file as a Unix socket, which it cannot open.
        printf("note: the socket file cannot be opened for its status (%lld, Wine)\n", (long long)r);
    } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(st.kind, 3);
    }
    RT(__zirkrt_sock_close)(s);
}

TEST_F(Files, VolumeSpace) {
    std::string f = at("v");
    make_file(f, "x");
    RtVolumeSpace a, b;
    ASSERT_EQ(RT(__zirkrt_fs_space)(u8(dir), n8(dir), &a), 0);
    EXPECT_GT(a.total, 0u);
    EXPECT_LE(a.free, a.total);
    EXPECT_LE(a.available, a.total);
    // A path to a file is as good as one to a directory. Only the totals are compared, because
    // free space can change between the two calls.
    ASSERT_EQ(RT(__zirkrt_fs_space)(u8(f), n8(f), &b), 0);
    EXPECT_EQ(b.total, a.total);
    std::string missing = at("none");
    memset(&b, 0x55, sizeof b);
    EXPECT_EQ(RT(__zirkrt_fs_space)(u8(missing), n8(missing), &b), -1);
    EXPECT_EQ(b.total, 0x5555555555555555u);
}

TEST_F(Files, IdentityTexts) {
    uint8_t buf[1024];
    // The three exports share one signature and one contract, so they run through the same steps:
    // ask for the size, try one byte too few, then enough.
    for (auto fn : {RT(__zirkrt_hostname), RT(__zirkrt_user_name), RT(__zirkrt_ui_language)}) {
        int64_t n = fn(nullptr, 0);
        ASSERT_GT(n, 0);
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(fn(buf, n - 1), n);
        EXPECT_EQ(buf[0], '#');
        EXPECT_EQ(fn(buf, sizeof buf), n);
        EXPECT_NE(buf[0], '#');
    }
    HANDLE r, w;
    CreatePipe(&r, &w, nullptr, 0);
    EXPECT_EQ(RT(__zirkrt_isatty)((int64_t)r), 0);
    CloseHandle(r);
    CloseHandle(w);
}

TEST_F(Files, EnvironmentVariables) {
    auto getenv_ = RT(__zirkrt_getenv);
    auto setenv_ = RT(__zirkrt_setenv);
    uint8_t buf[64];
    // Reading and setting judge a bad name differently. For getenv a name with "=" or no name at
    // all is simply not set, -1, while setenv refuses the same names with -7.
    EXPECT_EQ(getenv_(u8("A=B"), 3, buf, sizeof buf), -1);
    EXPECT_EQ(getenv_(u8(""), 0, buf, sizeof buf), -1);
    EXPECT_EQ(getenv_(u8("RT_NO_SUCH_VAR"), 14, buf, sizeof buf), -1);
    EXPECT_EQ(setenv_(u8(""), 0, u8("x"), 1), -7);
    EXPECT_EQ(setenv_(u8("A=B"), 3, u8("x"), 1), -7);
    // An empty value sets the variable to nothing and does not remove it. The read below therefore
    // gives 0, a length, and not -1.
    EXPECT_EQ(setenv_(u8("RT_E1"), 5, u8("x"), 0), 0);
    EXPECT_EQ(getenv_(u8("RT_E1"), 5, buf, sizeof buf), 0);
    EXPECT_EQ(setenv_(u8("RT_E1"), 5, u8("v\xC3\xA9"), 3), 0);
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(getenv_(u8("RT_E1"), 5, buf, 2), 3);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(getenv_(u8("RT_E1"), 5, buf, 3), 3);
    EXPECT_EQ(std::string((char *)buf, 3), "v\xC3\xA9");
    const uint8_t bad[] = {0xFF};
    EXPECT_EQ(setenv_(u8("RT_E1"), 5, bad, 1), -7);
    EXPECT_EQ(getenv_(bad, 1, buf, sizeof buf), -1);
}

TEST_F(Files, RandomBytes) {
    auto random = RT(__zirkrt_random);
    EXPECT_EQ(random(nullptr, 0), 0);
    EXPECT_EQ(random(nullptr, -3), 0);
    std::vector<uint8_t> a(4096), b(4096);
    EXPECT_EQ(random(a.data(), 4096), 0);
    EXPECT_EQ(random(b.data(), 4096), 0);
    // Two blocks of 4096 random bytes are equal with a probability too small to matter, so a match
    // means the buffers were not filled.
    EXPECT_NE(a, b);
    EXPECT_NE(std::count(a.begin(), a.end(), 0), 4096);
}

TEST_F(Files, TrapLogAppendsToAbsoluteAndRelativePaths) {
    auto set = RT(__zirkrt_set_trap_log);
    auto trap = RT(__zirkrt_trap_log);
    std::string log = at("trap.txt");
    // A length of zero means no log. Texts are then dropped, yet the call still reports success,
    // and no file appears.
    EXPECT_EQ(set(u8(log), 0), 0);
    EXPECT_EQ(trap(u8("lost\n"), 5), 0);
    EXPECT_EQ(read_all(log), "<-1>");
    std::string fwd = log;
    std::replace(fwd.begin(), fwd.end(), '\\', '/');  // C:/... form
    EXPECT_EQ(set(u8(fwd), n8(fwd)), 0);
    EXPECT_EQ(trap(u8("trap: one at a.zirk:1:2\n"), 24), 0);
    EXPECT_EQ(trap(u8("trap: two at a.zirk:3:4\n"), 24), 0);
    EXPECT_EQ(trap(nullptr, 9), 0);  // a bad text is skipped
    EXPECT_EQ(read_all(log), "trap: one at a.zirk:1:2\ntrap: two at a.zirk:3:4\n");
    // A relative path is resolved at each write.
    std::string d1 = at("d1"), d2 = at("d2");
    RT(__zirkrt_mkdir)(u8(d1), n8(d1), 0);
    RT(__zirkrt_mkdir)(u8(d2), n8(d2), 0);
    // The 5 is the length of "\logs", added to the length of the parent's path.
    RT(__zirkrt_mkdir)(u8(d1 + "\\logs"), n8(d1) + 5, 0);
    RT(__zirkrt_mkdir)(u8(d2 + "\\logs"), n8(d2) + 5, 0);
    wchar_t old[4096];
    GetCurrentDirectoryW(4096, old);
    EXPECT_EQ(set(u8("logs/trap.txt"), 13), 0);
    SetCurrentDirectoryW(widen(d1).c_str());
    trap(u8("first\n"), 6);
    SetCurrentDirectoryW(widen(d2).c_str());
    trap(u8("second\n"), 7);
    // The old directory is restored before the results are checked, so a failure cannot leave
    // later tests in the wrong place.
    SetCurrentDirectoryW(old);
    EXPECT_EQ(read_all(d1 + "\\logs\\trap.txt"), "first\n");
    EXPECT_EQ(read_all(d2 + "\\logs\\trap.txt"), "second\n");
    // A path that does not convert leaves no log set.
    const uint8_t bad[] = {'/', 0xC3, 0x28};
    // The conversion fails, yet the call returns 0, so a caller cannot learn from the result that
    // logging is now off.
    EXPECT_EQ(set(bad, 3), 0);
    trap(u8("nowhere\n"), 8);
    // The log path is state shared by the whole process. It is cleared here so that later tests do
    // not write into this directory.
    EXPECT_EQ(set(nullptr, 0), 0);
}

// Many threads trapping at once, while another replaces the path: every text
// reaches a file whole, exactly once.
TEST_F(Files, TrapLogKeepsTextsWholeUnderManyThreads) {
    auto set = RT(__zirkrt_set_trap_log);
    auto trap = RT(__zirkrt_trap_log);
    std::string a = at("ta.txt"), b = at("tb.txt");
    set(u8(a), n8(a));
    const int threads = 8, per = 150;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per; i++) {
                std::string text = "trap: t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                                   std::string(1 + (i * 37 + t) % 300, 'x') + "\n";
                trap(u8(text), n8(text));
            }
        });
    volatile LONG done = 0;
    std::thread swapper([&] {
        for (int i = 0; !done; i++) {
            const std::string &p = (i % 2) ? a : b;
            set(u8(p), n8(p));
            Sleep(0);
        }
    });
    // The writers are joined before the swapper is told to stop, so the path keeps changing until
    // the last text is written.
    for (auto &t : pool) t.join();
    InterlockedExchange(&done, 1);
    swapper.join();
    set(nullptr, 0);
    std::string all;
    for (const std::string &p : {a, b})
        if (GetFileAttributesW(widen(p).c_str()) != INVALID_FILE_ATTRIBUTES) all += read_all(p);
    // A multiset keeps duplicates, so a text written twice is seen as well as one that was lost.
    std::multiset<std::string> lines;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        // Each text ends in a newline, so a rest without one means that a text was cut off. This
        // also makes it harmless to join the two files end to end.
        ASSERT_NE(end, std::string::npos);
        lines.insert(all.substr(pos, end - pos));
        pos = end + 1;
    }
    // 8 threads with 150 texts each make 1200 lines. The count also catches torn lines, which the
    // search for known texts below would not notice as extras.
    EXPECT_EQ(lines.size(), (size_t)threads * per);
    for (int t = 0; t < threads; t++)
        for (int i = 0; i < per; i++) {
            std::string text = "trap: t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                               std::string(1 + (i * 37 + t) % 300, 'x');
            EXPECT_EQ(lines.count(text), 1u) << text;
        }
}

}  // namespace
