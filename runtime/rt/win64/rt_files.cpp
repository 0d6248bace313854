// Files, status records, directories, links, attributes, volumes, identity,
// environment, random bytes and the trap log.
#include "rt_internal.h"
#include "zirkrt.h"
#include <bcrypt.h>
#include <winioctl.h>

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
#ifndef IO_REPARSE_TAG_AF_UNIX
#define IO_REPARSE_TAG_AF_UNIX 0x80000023
#endif

namespace {

// Sharing everything, deletion included, lets other programs read, write, rename or delete a file
// while it is open here.
const DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// This is the most reparse data Windows keeps for one file, so a single read is enough.
const DWORD k_reparse_buffer = 16384;

// A converted path freed when it goes out of scope.
struct Wide {
    // A Wide must not be copied, since both copies would free the same block. Functions that
    // return early rely on the destructor for their cleanup.
    wchar_t *p = nullptr;
    ~Wide() { rt_free_if(p); }
};

// Turns a reparse tag into a kind: 2 for symbolic links and mount points, 3 for Unix sockets. Any
// other tag keeps the kind already found from the attributes, so a directory with an unlisted tag
// stays 1.
int64_t kind_of_tag(DWORD tag, int64_t kind) {
    if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) return 2;
    if (tag == IO_REPARSE_TAG_AF_UNIX) return 3;
    return kind;
}

// Fills a status record from an open handle; 0 or the mapped error.
int64_t stat_handle(HANDLE h, RtStat *st, DWORD *attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return rt_last_error();
    // Only 0 (file) and 1 (directory) are told apart here. The callers that look at reparse points
    // change the kind to 2 or 3 afterwards.
    st->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    st->size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    st->modified = rt_filetime_to_unix_nanos(((uint64_t)info.ftLastWriteTime.dwHighDateTime << 32) |
                                             info.ftLastWriteTime.dwLowDateTime);
    st->read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
    st->reserved0 = -1;
    st->reserved1 = -1;
    if (attributes) *attributes = info.dwFileAttributes;
    return 0;
}

// Opens a path just to query it. FILE_FLAG_BACKUP_SEMANTICS is needed for directories to open at
// all. With FILE_FLAG_OPEN_REPARSE_POINT in extra, the link itself is opened rather than what it
// points to.
HANDLE open_meta(const wchar_t *path, DWORD extra) {
    return CreateFileW(path, FILE_READ_ATTRIBUTES, k_share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | extra, nullptr);
}

// The query replaces the thread's last error when it fails, so callers save theirs before calling
// this.
bool is_directory(const wchar_t *path) {
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The reparse data of an open handle into a fresh 16 KiB block, or null with
// the saved error in *error.
uint8_t *read_reparse(HANDLE h, DWORD *error) {
    // On success the block belongs to the caller, who frees it. On failure it is freed here, after
    // the error has been saved.
    uint8_t *data = (uint8_t *)rt_alloc(k_reparse_buffer);
    if (!data) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    DWORD got = 0;
    if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, k_reparse_buffer, &got, nullptr)) {
        *error = GetLastError();
        rt_free_if(data);
        return nullptr;
    }
    return data;
}

// An '=' would end the name early in the environment block, and a zero byte would cut the
// converted string short.
bool env_name_valid(const uint8_t *name, int64_t len) {
    if (len <= 0 || !name) return false;
    for (int64_t i = 0; i < len; i++)
        if (name[i] == '=' || name[i] == 0) return false;
    return true;
}

// The trap-log path and the writes to it share one lock, so that a path
// replaced while a thread writes is never used after it was freed, and so that
// texts from several threads reach the file one whole text after another.
SRWLOCK g_trap_lock = SRWLOCK_INIT;
// Null means that trap texts are dropped. Read and replaced only with g_trap_lock held.
wchar_t *g_trap_path = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_open(const uint8_t *path, int64_t len, int64_t mode) {
    // The low four bits choose the access and the next four the creation. For example 0x12 is
    // access 2 (read and write) with creation 1 (open, or create when missing). Plain reading
    // accepts creation 0 alone.
    int64_t access = mode & 0x0F, creation = (mode >> 4) & 0x0F;
    if (access > 3 || creation > 3 || (access == 0 && creation != 0)) return -7;
    // The last entry leaves out FILE_WRITE_DATA: with append access alone the system puts each
    // write at the end of the file, whatever the file position is.
    static const DWORD k_access[4] = {
        GENERIC_READ | FILE_READ_ATTRIBUTES,
        GENERIC_WRITE | FILE_READ_ATTRIBUTES,
        GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES,
        SYNCHRONIZE | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
    };
    static const DWORD k_creation[4] = {OPEN_EXISTING, OPEN_ALWAYS, CREATE_NEW, CREATE_ALWAYS};
    DWORD desired = k_access[access];
    if (access == 3 && creation == 3) desired |= FILE_WRITE_DATA;
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    HANDLE h = CreateFileW(w.p, desired, k_share_all, nullptr, k_creation[creation], FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The error is saved before is_directory makes its own query. Opening a directory as a
        // file fails with a general access error, so the path is looked at again to answer -5
        // instead.
        DWORD saved = GetLastError();
        if (is_directory(w.p)) return -5;
        return rt_error_from_win32(saved);
    }
    return (int64_t)(intptr_t)h;
}

ZIRKRT_API int64_t __zirkrt_close(int64_t fd) {
    // 0 to 2 name the standard streams and are not handles, so closing them succeeds and leaves
    // them open.
    if (fd >= 0 && fd <= 2) return 0;
    if (!CloseHandle((HANDLE)(intptr_t)fd)) return rt_last_error();
    return 0;
}

ZIRKRT_API int64_t __zirkrt_seek(int64_t fd, int64_t offset, int64_t whence) {
    // The values 0, 1 and 2 equal FILE_BEGIN, FILE_CURRENT and FILE_END, which is why whence is
    // passed on unchanged. Offset 0 with whence 1 just reports the position.
    if (whence < 0 || whence > 2) return -7;
    LARGE_INTEGER distance, pos;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(rt_std_handle(fd), distance, &pos, (DWORD)whence)) return rt_last_error();
    return pos.QuadPart;
}

ZIRKRT_API int64_t __zirkrt_fstat(int64_t fd, RtStat *out) {
    if (!out) return -7;
    // The record is built in a local and copied only on success, so a failed call leaves *out as
    // it was.
    RtStat st;
    int64_t r = stat_handle(rt_std_handle(fd), &st, nullptr);
    if (r == 0) *out = st;
    return r;
}

ZIRKRT_API int64_t __zirkrt_stat(const uint8_t *path, int64_t len, RtStat *out) {
    if (!out) return -7;
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    bool reparse_only = false;
    HANDLE h = open_meta(w.p, 0);
    // The first open follows links. Some reparse points, such as Unix sockets, cannot be followed
    // and fail with this error; they are opened as themselves and reported as kind 3.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_CANT_ACCESS_FILE) {
        h = open_meta(w.p, FILE_FLAG_OPEN_REPARSE_POINT);
        reparse_only = true;
    }
    if (h == INVALID_HANDLE_VALUE) return rt_last_error();
    RtStat st;
    int64_t r = stat_handle(h, &st, nullptr);
    CloseHandle(h);
    if (r != 0) return r;
    if (reparse_only) st.kind = 3;
    *out = st;
    return 0;
}

ZIRKRT_API int64_t __zirkrt_lstat(const uint8_t *path, int64_t len, RtStat *out) {
    if (!out) return -7;
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    HANDLE h = open_meta(w.p, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return rt_last_error();
    RtStat st;
    DWORD attributes = 0;
    int64_t r = stat_handle(h, &st, &attributes);
    if (r != 0) {
        CloseHandle(h);
        return r;
    }
    // The attribute only says that there is a reparse point; its tag tells which sort. If the data
    // cannot be read, the call still succeeds with the kind taken from the attributes.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        DWORD error;
        uint8_t *data = read_reparse(h, &error);
        if (data) {
            // Reparse data begins with its 32-bit tag.
            st.kind = kind_of_tag(*(DWORD *)data, st.kind);
            rt_free_if(data);
        }
    }
    CloseHandle(h);
    *out = st;
    return 0;
}

ZIRKRT_API int64_t __zirkrt_ftruncate(int64_t fd, int64_t len) {
    if (len < 0) return -7;
    FILE_END_OF_FILE_INFO info;
    // The file is cut or extended to exactly len bytes. The handle's file position does not move.
    info.EndOfFile.QuadPart = len;
    if (!SetFileInformationByHandle(rt_std_handle(fd), FileEndOfFileInfo, &info, sizeof info)) return rt_last_error();
    return 0;
}

ZIRKRT_API int64_t __zirkrt_fsync(int64_t fd) {
    if (!FlushFileBuffers(rt_std_handle(fd))) {
        DWORD e = GetLastError();
        // Flushing needs write access. A handle opened for reading alone is refused, and that
        // counts as success because nothing was written through it.
        return e == ERROR_ACCESS_DENIED ? 0 : rt_error_from_win32(e);
    }
    return 0;
}

ZIRKRT_API int64_t __zirkrt_flock(int64_t fd, int64_t mode) {
    // The low two bits give the operation: 0 unlock, 1 shared, 2 exclusive. Adding 4 means do not
    // wait, so 6 is an exclusive lock that fails at once when the file is held elsewhere.
    if (mode < 0 || mode > 6 || mode == 3) return -7;
    HANDLE h = rt_std_handle(fd);
    OVERLAPPED ov = {};
    // The lock this handle may already hold is dropped first, because Windows does not convert
    // locks and would set a new exclusive request against the old one. Changing a lock is
    // therefore not atomic: another process can get in between, and if the new lock fails the old
    // one is already gone.
    if (!UnlockFileEx(h, 0, 0xFFFFFFFF, 0xFFFFFFFF, &ov)) {
        // Nothing locked: ERROR_NOT_LOCKED, which Wine reports as a lock violation.
        DWORD e = GetLastError();
        if (e != ERROR_NOT_LOCKED && e != ERROR_LOCK_VIOLATION) return rt_error_from_win32(e);
    }
    int64_t op = mode & 3;
    if (op == 0) return 0;
    DWORD flags = (op == 2 ? LOCKFILE_EXCLUSIVE_LOCK : 0) | ((mode & 4) ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    OVERLAPPED ov2 = {};
    // The range must be the same as in the unlock above, since Windows releases a region only when
    // it matches the one that was locked.
    if (!LockFileEx(h, flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &ov2)) {
        DWORD e = GetLastError();
        // -22 is kept for a lock held by someone else, so that a caller who chose not to wait can
        // tell it from a real error.
        return e == ERROR_LOCK_VIOLATION ? -22 : rt_error_from_win32(e);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Directories and names
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_mkdir(const uint8_t *path, int64_t len, int64_t mode) {
    // The mode is checked for range and has no further effect: with null security attributes the
    // directory takes its access rights from its parent.
    if (mode < 0 || mode > 4095) return -7;
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    if (!CreateDirectoryW(w.p, nullptr)) return rt_last_error();
    return 0;
}

ZIRKRT_API int64_t __zirkrt_rmdir(const uint8_t *path, int64_t len) {
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    if (!RemoveDirectoryW(w.p)) {
        // Saved before the attribute query below can replace it. A path that exists but is not a
        // directory gives -4.
        DWORD saved = GetLastError();
        DWORD a = GetFileAttributesW(w.p);
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return -4;
        return rt_error_from_win32(saved);
    }
    return 0;
}

ZIRKRT_API int64_t __zirkrt_unlink(const uint8_t *path, int64_t len) {
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    if (!DeleteFileW(w.p)) {
        DWORD saved = GetLastError();
        // A directory cannot be deleted this way; -5 says so in place of the system's general
        // access error.
        if (is_directory(w.p)) return -5;
        return rt_error_from_win32(saved);
    }
    return 0;
}

ZIRKRT_API int64_t __zirkrt_rename(const uint8_t *from, int64_t from_len, const uint8_t *to, int64_t to_len) {
    int64_t err;
    Wide a, b;
    if (!(a.p = rt_path_to_wide(from, from_len, &err))) return err;
    if (!(b.p = rt_path_to_wide(to, to_len, &err))) return err;
    // An existing file at the target is replaced. Without the flag that allows copying, a file is
    // not moved to another volume and the call fails.
    if (!MoveFileExW(a.p, b.p, MOVEFILE_REPLACE_EXISTING)) return rt_last_error();
    return 0;
}

ZIRKRT_API int64_t __zirkrt_getcwd(uint8_t *buf, int64_t cap) {
    // Without a buffer the call returns the size including the terminator; the second call returns
    // the length without it.
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return rt_last_error();
    Wide w;
    if (!(w.p = (wchar_t *)rt_alloc(((int64_t)size + 1) * 2))) return -255;
    DWORD got = GetCurrentDirectoryW(size + 1, w.p);
    // Another thread may change to a longer directory between the two calls. The result is then a
    // required size instead of a length, and the buffer holds no usable path.
    if (got == 0 || got >= size + 1) return -255;
    return rt_wide_to_text(w.p, got, buf, cap);
}

ZIRKRT_API int64_t __zirkrt_chdir(const uint8_t *path, int64_t len) {
    int64_t err;
    Wide w;
    if (!(w.p = rt_text_to_wide(path, len, &err))) return err;
    if (!SetCurrentDirectoryW(w.p)) {
        DWORD saved = GetLastError();
        DWORD a = GetFileAttributesW(w.p);
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return -4;
        return rt_error_from_win32(saved);
    }
    return 0;
}

ZIRKRT_API int64_t __zirkrt_exe_path(uint8_t *buf, int64_t cap) {
    // A path that does not fit is cut and the result equals size, so only got < size proves it
    // whole. The buffer doubles from 512 up to 32768 units, and each round frees its own as w
    // leaves scope.
    for (DWORD size = 512; size <= 32768; size *= 2) {
        Wide w;
        if (!(w.p = (wchar_t *)rt_alloc(((int64_t)size + 1) * 2))) return -255;
        DWORD got = GetModuleFileNameW(nullptr, w.p, size);
        if (got == 0) return rt_last_error();
        if (got < size) return rt_wide_to_text(w.p, got, buf, cap);
    }
    return -255;
}

namespace {
// Listings are registered while open (a closed or made-up value is refused);
// the magic word tells them from the library's other records.
const uint64_t k_dir_magic = 0x5A52544449524844ull;
struct RtDirHandle {
    uint64_t magic;
    HANDLE find;
    // FindFirstFileW opens the search and fetches an entry in one call. This is true while that
    // entry sits in data, not yet handed out.
    bool first_pending;
    WIN32_FIND_DATAW data;
};
}  // namespace

ZIRKRT_API int64_t __zirkrt_opendir(const uint8_t *path, int64_t len) {
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    DWORD a = GetFileAttributesW(w.p);
    if (a == INVALID_FILE_ATTRIBUTES) return rt_last_error();
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return -4;
    int64_t units = rt_wide_length(w.p);
    Wide pattern;
    // Room for a separator, the '*' and the terminator. A path of 4 units such as C:\a becomes
    // C:\a\* and fills all 7.
    if (!(pattern.p = (wchar_t *)rt_alloc((units + 3) * 2))) return -255;
    for (int64_t i = 0; i < units; i++) pattern.p[i] = w.p[i];
    int64_t at = units;
    // A path that already ends in a separator, such as a drive root, does not get a second one.
    if (units == 0 || (w.p[units - 1] != L'\\' && w.p[units - 1] != L'/')) pattern.p[at++] = L'\\';
    pattern.p[at++] = L'*';
    pattern.p[at] = 0;
    RtDirHandle *d = (RtDirHandle *)rt_alloc(sizeof(RtDirHandle));
    if (!d) return -255;
    d->find = FindFirstFileW(pattern.p, &d->data);
    // An empty directory without "." and ".." entries (a drive root, a FAT
    // volume) matches nothing: it is an empty listing, not a missing one.
    DWORD find_error = d->find == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (d->find == INVALID_HANDLE_VALUE && find_error != ERROR_FILE_NOT_FOUND) {
        rt_free_if(d);
        return rt_error_from_win32(find_error);
    }
    // For an empty listing find stays INVALID_HANDLE_VALUE and nothing is pending; reading and
    // closing both test for that.
    d->first_pending = d->find != INVALID_HANDLE_VALUE;
    d->magic = k_dir_magic;
    if (!rt_handle_add(d)) {
        FindClose(d->find);
        rt_free_if(d);
        return -255;
    }
    return (int64_t)(intptr_t)d;
}

ZIRKRT_API int64_t __zirkrt_readdir(int64_t dir, uint8_t *buf, int64_t cap, int64_t *kind) {
    RtDirHandle *d = (RtDirHandle *)(intptr_t)dir;
    // The order matters: the magic word is read only once the registry has confirmed that d is a
    // live record. A closed or invented value is refused without being dereferenced.
    if (dir <= 0 || !kind || !rt_handle_known(d) || d->magic != k_dir_magic) return -7;
    if (d->find == INVALID_HANDLE_VALUE) return 0;  // an empty listing
    for (;;) {
        // The entry fetched when the listing was opened is used first. Calling FindNextFileW
        // straight away would lose it.
        if (d->first_pending) {
            d->first_pending = false;
        } else if (!FindNextFileW(d->find, &d->data)) {
            DWORD e = GetLastError();
            return e == ERROR_NO_MORE_FILES ? 0 : rt_error_from_win32(e);
        }
        const wchar_t *n = d->data.cFileName;
        // The entries "." and ".." are skipped; names that merely begin with a dot are kept.
        if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
        break;
    }
    DWORD a = d->data.dwFileAttributes;
    DWORD tag = d->data.dwReserved0;
    int64_t k = (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    // dwReserved0 holds a reparse tag only when this attribute is set, so it is ignored otherwise.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) k = kind_of_tag(tag, k);
    *kind = k;
    const wchar_t *name = d->data.cFileName;
    // The name is measured before it is copied, so one too long for cap gives -7 instead of a
    // partial name. The end of the listing is 0, which no entry returns because names are not
    // empty.
    int64_t need = rt_wide_to_text(name, rt_wide_length(name), nullptr, 0);
    if (need < 0) return need;
    if (need > cap || (need > 0 && !buf)) return -7;
    return rt_wide_to_text(name, rt_wide_length(name), buf, cap);
}

ZIRKRT_API int64_t __zirkrt_closedir(int64_t dir) {
    RtDirHandle *d = (RtDirHandle *)(intptr_t)dir;
    if (dir <= 0 || !rt_handle_known(d) || d->magic != k_dir_magic) return -7;
    // Taken out of the registry before it is freed, so that a second close or a later read with
    // the same value is refused.
    rt_handle_remove(d);
    d->magic = 0;
    if (d->find != INVALID_HANDLE_VALUE) FindClose(d->find);
    rt_free_if(d);
    return 0;
}

// ---------------------------------------------------------------------------
// Links and attributes
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_readlink(const uint8_t *path, int64_t len, uint8_t *buf, int64_t cap) {
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    HANDLE h = open_meta(w.p, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return rt_last_error();
    DWORD error = 0;
    uint8_t *data = read_reparse(h, &error);
    CloseHandle(h);
    if (!data) {
        // Lack of memory and a path that is not a link are told apart from other failures; the
        // latter gives -7.
        if (error == ERROR_NOT_ENOUGH_MEMORY) return -255;
        return error == ERROR_NOT_A_REPARSE_POINT ? -7 : rt_error_from_win32(error);
    }
    DWORD tag = *(DWORD *)data;
    size_t names;
    // The offset at which the names begin. Both layouts have an 8-byte header and four 16-bit
    // fields, 16 bytes in all; symbolic links add 32 bits of flags, which makes 20.
    if (tag == IO_REPARSE_TAG_MOUNT_POINT) names = 16;
    else if (tag == IO_REPARSE_TAG_SYMLINK) names = 20;
    else {
        rt_free_if(data);
        return -7;
    }
    // Offsets and lengths are in bytes, and the offsets count from the start of the names, not of
    // the block.
    uint16_t sub_off = *(uint16_t *)(data + 8), sub_len = *(uint16_t *)(data + 10);
    uint16_t print_off = *(uint16_t *)(data + 12), print_len = *(uint16_t *)(data + 14);
    uint32_t off = print_off, bytes = print_len;
    // The print name is the readable form of the target. It may be empty, and then the substitute
    // name, the one the system itself follows, is used.
    if (bytes == 0) {
        off = sub_off;
        bytes = sub_len;
    }
    // The names must lie within the data the system returned.
    if (names + off + bytes > k_reparse_buffer) {
        rt_free_if(data);
        return -7;
    }
    const wchar_t *name = (const wchar_t *)(data + names + off);
    int64_t units = bytes / 2;
    if (print_len == 0 && bytes >= 8 && name[0] == L'\\' && name[1] == L'?' && name[2] == L'?' && name[3] == L'\\') {
        name += 4;
        units -= 4;
    }
    int64_t r = rt_wide_to_text(name, units, buf, cap);
    rt_free_if(data);
    return r;
}

ZIRKRT_API int64_t __zirkrt_symlink(const uint8_t *target, int64_t target_len, const uint8_t *link, int64_t link_len,
                                    int64_t is_dir) {
    if (target_len <= 0) return -7;
    int64_t err;
    Wide t, l;
    if (!(t.p = rt_text_to_wide(target, target_len, &err))) return err;
    // The target is stored in the link as text, and Windows does not accept forward slashes when
    // it later follows a relative one.
    for (wchar_t *c = t.p; *c; c++)
        if (*c == L'/') *c = L'\\';
    if (!(l.p = rt_path_to_wide(link, link_len, &err))) return err;
    // Windows fixes at creation whether a link is for a file or a directory, and the target need
    // not exist yet, so the caller has to say which.
    DWORD dir = is_dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (CreateSymbolicLinkW(l.p, t.p, dir | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) return 0;
    // Systems that do not know the unprivileged flag reject it as an invalid parameter, so the
    // link is tried once more without it.
    if (GetLastError() == ERROR_INVALID_PARAMETER && CreateSymbolicLinkW(l.p, t.p, dir)) return 0;
    return rt_last_error();
}

ZIRKRT_API int64_t __zirkrt_set_readonly(const uint8_t *path, int64_t len, int64_t flag) {
    int64_t err;
    Wide w;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    DWORD a = GetFileAttributesW(w.p);
    if (a == INVALID_FILE_ATTRIBUTES) return rt_last_error();
    // Only attributes that can be set are kept; others, such as the directory bit, are dropped.
    // The read-only bit is dropped too, so that flag alone decides it.
    a &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
         FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (flag) a |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL is valid only by itself and stands for having no other attribute.
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(w.p, a)) return rt_last_error();
    return 0;
}

ZIRKRT_API int64_t __zirkrt_set_mode(const uint8_t *path, int64_t len, int64_t mode) {
    if (mode < 0 || mode > 4095) return -7;
    // Of the whole mode only the owner's write bit counts: 0644 has it and makes the file
    // writable, 0444 lacks it and makes it read-only.
    return __zirkrt_set_readonly(path, len, (mode & 0200) == 0);
}

ZIRKRT_API int64_t __zirkrt_chown(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_sync(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_uid(void) { return -12; }

ZIRKRT_API int64_t __zirkrt_fs_space(const uint8_t *path, int64_t len, RtVolumeSpace *out) {
    if (!out) return -7;
    int64_t err;
    Wide w, root;
    if (!(w.p = rt_path_to_wide(path, len, &err))) return err;
    DWORD a = GetFileAttributesW(w.p);
    if (a == INVALID_FILE_ATTRIBUTES) return rt_last_error();
    const wchar_t *measure = w.p;
    // The space query wants a directory, so for a file the root of its volume is measured instead.
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!(root.p = (wchar_t *)rt_alloc(32768 * 2))) return -255;
        if (!GetVolumePathNameW(w.p, root.p, 32768)) return rt_last_error();
        measure = root.p;
    }
    ULARGE_INTEGER avail, total, free;
    if (!GetDiskFreeSpaceExW(measure, &avail, &total, &free)) return rt_last_error();
    out->total = total.QuadPart;
    out->free = free.QuadPart;
    // This is what the calling user may still use. With disk quotas it can be less than free.
    out->available = avail.QuadPart;
    return 0;
}

// ---------------------------------------------------------------------------
// Identity and environment
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_hostname(uint8_t *buf, int64_t cap) {
    DWORD size = 0;
    // This call is expected to fail. It is made for the size it stores, which includes the
    // terminator, so only a size of 0 is an error.
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return rt_last_error();
    Wide w;
    if (!(w.p = (wchar_t *)rt_alloc(((int64_t)size + 1) * 2))) return -255;
    DWORD n = size;
    if (!GetComputerNameExW(ComputerNameDnsHostname, w.p, &n)) return rt_last_error();
    return rt_wide_to_text(w.p, n, buf, cap);
}

ZIRKRT_API int64_t __zirkrt_user_name(uint8_t *buf, int64_t cap) {
    DWORD size = 257;
    for (;;) {
        Wide w;
        if (!(w.p = (wchar_t *)rt_alloc(((int64_t)size + 1) * 2))) return -255;
        DWORD n = size;
        if (GetUserNameW(w.p, &n)) return rt_wide_to_text(w.p, rt_wide_length(w.p), buf, cap);
        DWORD e = GetLastError();
        // When the buffer is too small, n holds the size needed. Going round again only if that is
        // larger than before makes sure the loop ends.
        if (e != ERROR_INSUFFICIENT_BUFFER || n <= size) return rt_error_from_win32(e);
        size = n;
    }
}

ZIRKRT_API int64_t __zirkrt_ui_language(uint8_t *buf, int64_t cap) {
    ULONG count = 0, size = 0;
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
        Wide w;
        if (!(w.p = (wchar_t *)rt_alloc(((int64_t)size + 1) * 2))) return -255;
        ULONG n = size;
        if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, w.p, &n) && count > 0) {
            // The call returns a list of names in order of preference, each ended by a zero.
            // Measuring up to the first zero picks the preferred one.
            int64_t r = rt_wide_to_text(w.p, rt_wide_length(w.p), buf, cap);
            // A conversion error is returned as it is; an empty result falls through to the
            // default language below.
            if (r != 0) return r;
        }
    }
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    int got = LCIDToLocaleName(GetUserDefaultUILanguage(), name, LOCALE_NAME_MAX_LENGTH, 0);
    // The count includes the terminator, so 1 would be an empty name and 0 is a failure.
    if (got > 1) return rt_wide_to_text(name, got - 1, buf, cap);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_isatty(int64_t fd) {
    DWORD mode;
    // The mode can be read only from a console, so files, pipes and invalid handles all give 0.
    return GetConsoleMode(rt_std_handle(fd), &mode) ? 1 : 0;
}

ZIRKRT_API int64_t __zirkrt_getenv(const uint8_t *name, int64_t name_len, uint8_t *buf, int64_t cap) {
    // A name that cannot exist reads as a variable that is not set, -1, whereas __zirkrt_setenv
    // refuses it with -7.
    if (!env_name_valid(name, name_len)) return -1;
    int64_t err;
    Wide n, value;
    if (!(n.p = rt_text_to_wide(name, name_len, &err))) return -1;
    // Values are limited to 32767 units, so this holds the longest one with its terminator and no
    // size query is needed.
    if (!(value.p = (wchar_t *)rt_alloc(32768 * 2))) return -255;
    // A result of 0 means either an empty value or a missing variable. Clearing the error first
    // keeps a leftover code from an earlier call from deciding which.
    SetLastError(0);
    DWORD got = GetEnvironmentVariableW(n.p, value.p, 32768);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return -1;
    if (got >= 32768) return -255;
    return rt_wide_to_text(value.p, got, buf, cap);
}

ZIRKRT_API int64_t __zirkrt_setenv(const uint8_t *name, int64_t name_len, const uint8_t *value, int64_t value_len) {
    if (!env_name_valid(name, name_len)) return -7;
    int64_t err;
    Wide n, v;
    if (!(n.p = rt_text_to_wide(name, name_len, &err))) return err;
    if (value_len > 0) {
        if (!(v.p = rt_text_to_wide(value, value_len, &err))) return err;
    }
    // A null value would delete the variable, so an empty one is passed as an empty string and the
    // variable stays defined.
    if (!SetEnvironmentVariableW(n.p, v.p ? v.p : L"")) return rt_last_error();
    return 0;
}

// ---------------------------------------------------------------------------
// Random bytes and the trap log
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_random(void *buf, int64_t len) {
    if (len <= 0) return 0;
    if (!buf) return -7;
    uint8_t *p = (uint8_t *)buf;
    while (len > 0) {
        // The generator takes a 32-bit length, so large requests go in pieces of at most 1 GiB: 5
        // GiB takes five rounds.
        ULONG piece = (ULONG)(len < 1073741824 ? len : 1073741824);
        // The null algorithm handle is valid only together with this flag. After a failure, the
        // pieces already written remain in the buffer, and the caller must not use it as random
        // data.
        if (BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return -255;
        p += piece;
        len -= piece;
    }
    return 0;
}

ZIRKRT_API int64_t __zirkrt_set_trap_log(const uint8_t *path, int64_t len) {
    wchar_t *w = nullptr;
    // An empty or null path leaves w null, which turns the log off. The conversion is done before
    // the lock is taken, so that writers wait only for the swap.
    if (len > 0 && path) {
        int64_t err;
        // Absolute here means a leading slash or backslash, or a drive with a separator such as
        // C:\x. C:x counts as relative, because it depends on the drive's current directory.
        bool absolute = path[0] == '/' || path[0] == '\\' ||
                        (len >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\'));
        w = absolute ? rt_path_to_wide(path, len, &err) : rt_text_to_wide(path, len, &err);
    }
    AcquireSRWLockExclusive(&g_trap_lock);
    wchar_t *old = g_trap_path;
    g_trap_path = w;
    ReleaseSRWLockExclusive(&g_trap_lock);
    // Freeing after the unlock is enough: writers use the path only under the lock, so none can
    // still hold the old one.
    rt_free_if(old);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_trap_log(const uint8_t *bytes, int64_t len) {
    uint32_t n = (uint32_t)len;
    if (n && !bytes) return 0;
    AcquireSRWLockExclusive(&g_trap_lock);
    if (g_trap_path) {
        // The file is opened anew for each text, so a replaced path takes effect with the next
        // one. Append access adds to what is there, and a missing file is created.
        HANDLE h = CreateFileW(g_trap_path, FILE_APPEND_DATA, k_share_all, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // The whole text goes out: a short write continues with the rest.
            uint32_t done = 0;
            while (done < n) {
                DWORD wrote = 0;
                // A write that succeeds but moves nothing also ends the loop, which would
                // otherwise never finish.
                if (!WriteFile(h, bytes + done, n - done, &wrote, nullptr) || wrote == 0) break;
                done += wrote;
            }
            CloseHandle(h);
        }
    }
    ReleaseSRWLockExclusive(&g_trap_lock);
    return 0;
}
