// Child processes (start, wait, kill, release, draining their output) and
// pipes: anonymous pairs and local named pipes with time-outs.
#include "rt_internal.h"
#include "zirkrt.h"

namespace {

const int64_t k_io_cap = 1073741824;

// Process starts are serialised: the environment overlay changes the whole
// process's environment, and the inheritable duplicates of one start must not
// leak into a child that another thread starts at the same moment.
SRWLOCK g_spawn_lock = SRWLOCK_INIT;

struct Wide {
    wchar_t *p = nullptr;
    ~Wide() { rt_free_if(p); }
};

bool ends_with_script(const uint8_t *p, int64_t len) {
    // The system drops trailing dots and spaces from a file name, so "x.bat."
    // would still run the script: they are ignored for the test.
    while (len > 0 && (p[len - 1] == '.' || p[len - 1] == ' ')) len--;
    if (len < 4) return false;
    char tail[4];
    for (int i = 0; i < 4; i++) {
        uint8_t c = p[len - 4 + i];
        tail[i] = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return memcmp(tail, ".bat", 4) == 0 || memcmp(tail, ".cmd", 4) == 0;
}

struct SavedVar {
    wchar_t *name;
    wchar_t *value;  // null: the variable did not exist (or could not be saved)
};

// Applies the environment additions; returns the save list (or null).
SavedVar *overlay_apply(const uint8_t *block, int64_t block_len, int64_t count, int64_t *saved_count) {
    *saved_count = 0;
    if (count <= 0 || !block) return nullptr;
    // The block is walked by the entry count; an entry never runs past the
    // block's stated length when that is given, so no more entries than its
    // bytes can be used. A list too large to have (its size would not even
    // fit in 64 bits) is a failed allocation: no overlay.
    int64_t limit = block_len > 0 ? block_len : INT64_MAX;
    int64_t slots = count < limit ? count : limit;
    if (slots > ((int64_t)1 << 40)) return nullptr;
    SavedVar *saved = (SavedVar *)rt_alloc(slots * (int64_t)sizeof(SavedVar));
    if (!saved) return nullptr;
    int64_t at = 0;
    for (int64_t i = 0; i < slots && at < limit; i++) {
        const uint8_t *entry = block + at;
        int64_t len = 0;
        while (at + len < limit && entry[len]) len++;
        at += len + 1;
        int64_t eq = 0;
        while (eq < len && entry[eq] != '=') eq++;
        if (eq == len || eq == 0) continue;  // no '=' or an empty name: skipped
        int64_t err;
        wchar_t *name = rt_text_to_wide(entry, eq, &err);
        if (!name) continue;
        SavedVar &s = saved[(*saved_count)++];
        s.name = name;
        s.value = nullptr;
        DWORD need = GetEnvironmentVariableW(name, nullptr, 0);
        if (need > 0) {
            s.value = (wchar_t *)rt_alloc(((int64_t)need + 1) * 2);
            if (s.value) {
                DWORD got = GetEnvironmentVariableW(name, s.value, need + 1);
                if (got >= need + 1) s.value[0] = 0;
            }
        }
        wchar_t *value = len - eq - 1 > 0 ? rt_text_to_wide(entry + eq + 1, len - eq - 1, &err) : nullptr;
        SetEnvironmentVariableW(name, value ? value : L"");
        rt_free_if(value);
    }
    return saved;
}

void overlay_undo(SavedVar *saved, int64_t count) {
    for (int64_t i = count - 1; i >= 0; i--) {
        SetEnvironmentVariableW(saved[i].name, saved[i].value);
        rt_free_if(saved[i].name);
        rt_free_if(saved[i].value);
    }
    rt_free_if(saved);
}

struct Reader {
    int64_t fd;
    uint8_t *buf;
    int64_t len, cap, error;
};

void drain_one(Reader *r) {
    HANDLE h = rt_std_handle(r->fd);
    for (;;) {
        if (r->cap - r->len < 65536) {
            int64_t grown = r->cap * 2 > r->len + 65536 ? r->cap * 2 : r->len + 65536;
            uint8_t *b = (uint8_t *)rt_alloc(grown);
            if (!b) {
                r->error = -255;
                return;
            }
            if (r->len) memcpy(b, r->buf, (size_t)r->len);
            rt_free_if(r->buf);
            r->buf = b;
            r->cap = grown;
        }
        int64_t room = r->cap - r->len;
        DWORD got = 0;
        if (!ReadFile(h, r->buf + r->len, (DWORD)(room < k_io_cap ? room : k_io_cap), &got, nullptr)) {
            DWORD e = GetLastError();
            if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) r->error = rt_error_from_win32(e);
            return;
        }
        if (got == 0) return;
        r->len += got;
    }
}

DWORD WINAPI drain_thread(void *p) {
    drain_one((Reader *)p);
    return 0;
}

// Named-pipe ends, registered while open (a closed or made-up value is
// refused); the magic word tells them from the library's other records.
const uint64_t k_pipe_magic = 0x5A525450495045ull;

struct RtPipeObject {
    uint64_t magic;
    HANDLE handle;
    HANDLE event;
    wchar_t *name;  // listeners only
    bool connect_pending;
    OVERLAPPED ov;
};

RtPipeObject *pipe_of(int64_t v) {
    RtPipeObject *p = (RtPipeObject *)(intptr_t)v;
    if (v <= 0 || !rt_handle_known(p) || p->magic != k_pipe_magic) return nullptr;
    return p;
}

void prepare(RtPipeObject *p) {
    memset(&p->ov, 0, sizeof p->ov);
    p->ov.hEvent = p->event;
    ResetEvent(p->event);
}

DWORD wait_ms(int64_t timeout_ms) {
    if (timeout_ms < 0) return INFINITE;
    return (DWORD)(timeout_ms > 2147483647 ? 2147483647 : timeout_ms);
}

HANDLE make_instance(const wchar_t *name, bool first) {
    return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
}

// A local pipe's name: \\.\pipe\ (any case) and a rest with no "/" and
// no "." or ".." part, which the system would resolve out of the pipe
// namespace. Any other name (a file, a device, a remote pipe) is refused.
bool local_pipe_name(const wchar_t *w) {
    static const wchar_t k_prefix[] = L"\\\\.\\pipe\\";
    int64_t i = 0;
    for (; k_prefix[i]; i++) {
        wchar_t c = w[i];
        if (c >= L'A' && c <= L'Z') c = (wchar_t)(c - L'A' + L'a');
        if (c != k_prefix[i]) return false;
    }
    if (!w[i]) return false;
    for (int64_t part = i;; i++) {
        if (w[i] == L'/') return false;
        if (w[i] == L'\\' || !w[i]) {
            int64_t n = i - part;
            if ((n == 1 && w[part] == L'.') || (n == 2 && w[part] == L'.' && w[part + 1] == L'.')) return false;
            if (!w[i]) return true;
            part = i + 1;
        }
    }
}

// A client that connected, wrote and closed before the accept leaves its
// bytes in the instance: such an instance is delivered, not recycled.
bool holds_data(HANDLE h) {
    DWORD avail = 0;
    return PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) && avail > 0;
}

RtPipeObject *new_pipe(HANDLE h) {
    RtPipeObject *p = (RtPipeObject *)rt_alloc(sizeof(RtPipeObject));
    if (!p) return nullptr;
    p->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!p->event) {
        rt_free_if(p);
        return nullptr;
    }
    p->handle = h;
    p->magic = k_pipe_magic;
    if (!rt_handle_add(p)) {
        CloseHandle(p->event);
        rt_free_if(p);
        return nullptr;
    }
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// The longest command line the system starts: 32,767 UTF-16 units with its
// terminator. A longer one fails to start on Windows and is cut under Wine.
const int64_t k_cmdline_max = 32766;

ZIRKRT_API int64_t __zirkrt_proc_spawn(const RtSpawnRequest *req, int64_t *out_pid) {
    if (!req || !out_pid) return -7;
    const uint8_t *prog = req->program;
    int64_t prog_len = req->program_len;
    if (prog_len <= 0) return -1;
    if (!prog) return -7;
    for (int64_t i = 0; i < prog_len; i++)
        if (prog[i] == '"') return -7;
    if (ends_with_script(prog, prog_len)) return -7;
    int64_t count = req->arg_count > 0 ? req->arg_count : 0;
    if (count > 0 && (!req->args || req->args_len <= 0)) return -7;
    // Every argument takes at least its NUL byte of the block, and the
    // buffer's size below must not wrap around: a count above the block's
    // length, or lengths beyond any real text, are refused.
    const int64_t k_length_limit = (int64_t)1 << 56;
    if ((count > 0 && (count > req->args_len || req->args_len > k_length_limit)) || prog_len > k_length_limit) return -7;

    // The command line: the quoted program, then each argument quoted.
    int64_t cap = 2 * (count > 0 ? req->args_len : 0) + prog_len + 3 * count + 4;
    uint8_t *line = (uint8_t *)rt_alloc(cap);
    if (!line) return -255;
    int64_t at = 0;
    line[at++] = '"';
    memcpy(line + at, prog, (size_t)prog_len);
    at += prog_len;
    line[at++] = '"';
    int64_t arg_at = 0;
    for (int64_t i = 0; i < count; i++) {
        const uint8_t *arg = req->args + arg_at;
        int64_t len = 0;
        while (arg_at + len < req->args_len && arg[len]) len++;
        if (arg_at + len >= req->args_len) {  // an argument without its NUL inside the block
            rt_free_if(line);
            return -7;
        }
        line[at++] = ' ';
        at += rt_quote_arg(arg, len, line + at);
        arg_at += len + 1;
    }
    int64_t err;
    Wide cmd, cwd, program, app;
    cmd.p = rt_text_to_wide(line, at, &err);
    rt_free_if(line);
    if (!cmd.p) return err;
    if (rt_wide_length(cmd.p) > k_cmdline_max) return -7;
    if (req->cwd_len > 0 && !(cwd.p = rt_text_to_wide(req->cwd, req->cwd_len, &err))) return err;

    // The application name: none for a bare name (the system searches), else
    // the absolute path, with ".exe" added when it has no extension and does
    // not exist as written.
    bool has_sep = false, has_ext = false;
    for (int64_t i = 0; i < prog_len; i++) {
        if (prog[i] == '/' || prog[i] == '\\') {
            has_sep = true;
            has_ext = false;
        } else if (prog[i] == '.') {
            has_ext = true;
        }
    }
    if (has_sep) {
        if (!(program.p = rt_text_to_wide(prog, prog_len, &err))) return err;
        DWORD size = GetFullPathNameW(program.p, 0, nullptr, nullptr);
        if (size == 0) return rt_last_error();
        if (!(app.p = (wchar_t *)rt_alloc(((int64_t)size + 5) * 2))) return -255;
        DWORD got = GetFullPathNameW(program.p, size + 1, app.p, nullptr);
        if (got == 0 || got > size) return -255;
        if (!has_ext && GetFileAttributesW(app.p) == INVALID_FILE_ATTRIBUTES) memcpy(app.p + got, L".exe", 10);
    }

    AcquireSRWLockExclusive(&g_spawn_lock);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    HANDLE dup[3] = {nullptr, nullptr, nullptr};
    bool own_console = (req->flags & 1) && req->std_in < 0 && req->std_out < 0 && req->std_err < 0;
    if (!own_console) {
        si.dwFlags = STARTF_USESTDHANDLES;
        const int64_t fields[3] = {req->std_in, req->std_out, req->std_err};
        const DWORD kinds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; i++) {
            HANDLE src = fields[i] < 0 ? GetStdHandle(kinds[i]) : rt_std_handle(fields[i]);
            if (src && src != INVALID_HANDLE_VALUE &&
                !DuplicateHandle(GetCurrentProcess(), src, GetCurrentProcess(), &dup[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
                dup[i] = nullptr;
        }
        si.hStdInput = dup[0];
        si.hStdOutput = dup[1];
        si.hStdError = dup[2];
    }
    int64_t saved_count;
    SavedVar *saved = overlay_apply(req->env, req->env_len, req->env_count, &saved_count);
    DWORD flags = ((req->flags & 1) ? CREATE_NEW_CONSOLE : 0) | ((req->flags & 2) ? CREATE_NEW_PROCESS_GROUP : 0);
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(app.p, cmd.p, nullptr, nullptr, TRUE, flags, nullptr, cwd.p, &si, &pi);
    DWORD error = ok ? 0 : GetLastError();
    if (saved) overlay_undo(saved, saved_count);
    for (HANDLE h : dup)
        if (h) CloseHandle(h);
    ReleaseSRWLockExclusive(&g_spawn_lock);

    if (!ok) {
        if (error == ERROR_BAD_EXE_FORMAT || error == ERROR_EXE_MACHINE_TYPE_MISMATCH) return -7;
        return rt_error_from_win32(error);
    }
    CloseHandle(pi.hThread);
    *out_pid = (int64_t)pi.dwProcessId;
    return (int64_t)(intptr_t)pi.hProcess;
}

// Process handles are positive: 0 and the negative values are refused, since
// -1 and -2 stand for the calling process and thread themselves (a kill of -1
// would end the caller, a wait on -2 would never return).
ZIRKRT_API int64_t __zirkrt_proc_wait(int64_t proc, int64_t timeout_ns, RtWaitResult *out) {
    if (!out || proc <= 0) return -7;
    HANDLE h = (HANDLE)(intptr_t)proc;
    DWORD r;
    if (timeout_ns < 0) {
        r = WaitForSingleObject(h, INFINITE);
    } else {
        int64_t ms = timeout_ns / 1000000 + (timeout_ns % 1000000 ? 1 : 0);
        for (;;) {
            DWORD piece = (DWORD)(ms > 2147483647 ? 2147483647 : ms);
            r = WaitForSingleObject(h, piece);
            ms -= piece;
            if (r != WAIT_TIMEOUT || ms <= 0) break;
        }
    }
    if (r == WAIT_TIMEOUT) return 0;
    if (r != WAIT_OBJECT_0) return rt_last_error();
    DWORD code;
    if (!GetExitCodeProcess(h, &code)) return rt_last_error();
    out->zero = 0;
    out->exit_code = (int64_t)code;
    return 1;
}

ZIRKRT_API int64_t __zirkrt_proc_kill(int64_t proc) {
    if (proc <= 0) return -7;
    HANDLE h = (HANDLE)(intptr_t)proc;
    if (TerminateProcess(h, 1)) return 0;
    DWORD error = GetLastError();
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return 0;
    return rt_error_from_win32(error);
}

ZIRKRT_API int64_t __zirkrt_proc_close(int64_t proc) {
    if (proc > 2) CloseHandle((HANDLE)(intptr_t)proc);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_proc_drain(const RtDrainRequest *req, RtDrainResult *out) {
    if (!req || !out) return -7;
    Reader o = {req->out_fd, nullptr, 0, 0, 0}, e = {req->err_fd, nullptr, 0, 0, 0};
    bool has_o = req->out_fd >= 0, has_e = req->err_fd >= 0;
    if (has_o && has_e) {
        HANDLE t = CreateThread(nullptr, 0, drain_thread, &e, 0, nullptr);
        if (!t) return rt_last_error();
        drain_one(&o);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    } else if (has_o) {
        drain_one(&o);
    } else if (has_e) {
        drain_one(&e);
    }
    int64_t error = o.error ? o.error : e.error;
    if (error) {
        rt_free_if(o.buf);
        rt_free_if(e.buf);
        return error;
    }
    if (o.len == 0) {
        rt_free_if(o.buf);
        o.buf = nullptr;
    }
    if (e.len == 0) {
        rt_free_if(e.buf);
        e.buf = nullptr;
    }
    out->out = o.buf;
    out->out_len = o.len;
    out->err = e.buf;
    out->err_len = e.len;
    return 0;
}

// ---------------------------------------------------------------------------
// Pipes
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_pipe(RtPipePair *out) {
    if (!out) return -7;
    HANDLE r, w;
    if (!CreatePipe(&r, &w, nullptr, 0)) return rt_last_error();
    out->read_end = (int64_t)(intptr_t)r;
    out->write_end = (int64_t)(intptr_t)w;
    return 0;
}

ZIRKRT_API int64_t __zirkrt_pipe_listen(const uint8_t *name, int64_t len) {
    int64_t err;
    wchar_t *w = rt_text_to_wide(name, len, &err);
    if (!w) return err;
    HANDLE h = make_instance(w, true);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        rt_free_if(w);
        return (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) ? -17 : rt_error_from_win32(e);
    }
    RtPipeObject *p = new_pipe(h);
    if (!p) {
        CloseHandle(h);
        rt_free_if(w);
        return -255;
    }
    p->name = w;
    return (int64_t)(intptr_t)p;
}

ZIRKRT_API int64_t __zirkrt_pipe_accept(int64_t listener, int64_t timeout_ms) {
    RtPipeObject *l = pipe_of(listener);
    if (!l || !l->name) return -7;
    int64_t deadline = __zirkrt_nanos() + (timeout_ms > 0 ? (int64_t)wait_ms(timeout_ms) * 1000000 : 0);
    for (int attempt = 1;; attempt++) {
        if (l->handle == INVALID_HANDLE_VALUE) return -255;
        bool connected = false;
        DWORD failure = 0;
        if (!l->connect_pending) {
            prepare(l);
            if (ConnectNamedPipe(l->handle, &l->ov)) {
                connected = true;
            } else {
                DWORD e = GetLastError();
                if (e == ERROR_PIPE_CONNECTED) connected = true;
                else if (e == ERROR_IO_PENDING) l->connect_pending = true;
                else if (e == ERROR_NO_DATA && holds_data(l->handle)) connected = true;
                else if (e == ERROR_NO_DATA) failure = e;
                else return rt_error_from_win32(e);
            }
        }
        if (!connected && !failure) {
            DWORD ms;
            if (timeout_ms <= 0) ms = wait_ms(timeout_ms);
            else {
                int64_t left = (deadline - __zirkrt_nanos()) / 1000000;
                ms = (DWORD)(left < 0 ? 0 : left);
            }
            DWORD r = WaitForSingleObject(l->event, ms);
            if (r == WAIT_TIMEOUT) return -21;
            if (r != WAIT_OBJECT_0) return rt_last_error();
            l->connect_pending = false;
            DWORD got;
            if (GetOverlappedResult(l->handle, &l->ov, &got, FALSE)) connected = true;
            else if ((failure = GetLastError()) == ERROR_NO_DATA && holds_data(l->handle)) connected = true;
        }
        if (!connected) {
            // The client came and went: recycle the instance, a bounded number of times.
            if (attempt >= 64) return rt_error_from_win32(failure);
            CloseHandle(l->handle);
            l->handle = make_instance(l->name, false);
            l->connect_pending = false;
            continue;
        }
        RtPipeObject *c = new_pipe(l->handle);
        if (!c) return -255;
        l->handle = make_instance(l->name, false);
        return (int64_t)(intptr_t)c;
    }
}

ZIRKRT_API int64_t __zirkrt_pipe_connect(const uint8_t *name, int64_t len, int64_t timeout_ms) {
    int64_t err;
    Wide w;
    if (!(w.p = rt_text_to_wide(name, len, &err))) return err;
    if (!local_pipe_name(w.p)) return -7;
    int64_t deadline = __zirkrt_nanos() + (timeout_ms > 0 ? (int64_t)wait_ms(timeout_ms) * 1000000 : 0);
    HANDLE h;
    for (;;) {
        // The server may identify the client but not act as it.
        h = CreateFileW(w.p, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD e = GetLastError();
        if (e != ERROR_PIPE_BUSY) return rt_error_from_win32(e);
        if (timeout_ms < 0) {
            WaitNamedPipeW(w.p, NMPWAIT_WAIT_FOREVER);
        } else {
            int64_t left = (deadline - __zirkrt_nanos()) / 1000000;
            if (left <= 0) return -21;
            WaitNamedPipeW(w.p, (DWORD)left);
        }
    }
    RtPipeObject *p = new_pipe(h);
    if (!p) {
        CloseHandle(h);
        return -255;
    }
    return (int64_t)(intptr_t)p;
}

// Reads and writes take connected ends only: a listener's one overlapped
// block may carry its pending connect, which another operation would disturb
// (its completion lost, the next accept waiting for ever).
ZIRKRT_API int64_t __zirkrt_pipe_read(int64_t pipe, void *buf, int64_t cap, int64_t timeout_ms) {
    if (cap <= 0) return 0;
    RtPipeObject *p = pipe_of(pipe);
    if (!p || p->name || !buf) return -7;
    prepare(p);
    DWORD got = 0;
    if (!ReadFile(p->handle, buf, (DWORD)(cap < k_io_cap ? cap : k_io_cap), nullptr, &p->ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (e != ERROR_IO_PENDING) return rt_error_from_win32(e);
        if (WaitForSingleObject(p->event, wait_ms(timeout_ms)) == WAIT_TIMEOUT) {
            CancelIoEx(p->handle, &p->ov);
            if (GetOverlappedResult(p->handle, &p->ov, &got, TRUE) && got > 0) return got;
            if (got > 0) return got;
            return -21;
        }
    }
    if (!GetOverlappedResult(p->handle, &p->ov, &got, TRUE)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return 0;
        return rt_error_from_win32(e);
    }
    return got;
}

ZIRKRT_API int64_t __zirkrt_pipe_write(int64_t pipe, const void *bytes, int64_t len) {
    if (len <= 0) return 0;
    RtPipeObject *p = pipe_of(pipe);
    if (!p || p->name || !bytes) return -7;
    prepare(p);
    if (!WriteFile(p->handle, bytes, (DWORD)(len < k_io_cap ? len : k_io_cap), nullptr, &p->ov)) {
        DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING) return rt_error_from_win32(e);
    }
    DWORD done = 0;
    if (!GetOverlappedResult(p->handle, &p->ov, &done, TRUE)) return rt_last_error();
    return done;
}

ZIRKRT_API int64_t __zirkrt_pipe_close(int64_t pipe) {
    if (pipe == 0) return 0;
    RtPipeObject *p = pipe_of(pipe);
    if (!p) return 0;
    rt_handle_remove(p);
    p->magic = 0;
    if (p->connect_pending) {
        CancelIoEx(p->handle, &p->ov);
        DWORD got;
        GetOverlappedResult(p->handle, &p->ov, &got, TRUE);
    }
    if (p->handle && p->handle != INVALID_HANDLE_VALUE) CloseHandle(p->handle);
    if (p->event) CloseHandle(p->event);
    rt_free_if(p->name);
    rt_free_if(p);
    return 0;
}
