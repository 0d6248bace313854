// zirkrt100: the operating-system layer of compiled Zirk programs on Windows
// x86-64. Every export is a plain C function with the Win64 calling
// convention; results are signed 64-bit: 0, a count, a length or a handle on
// success, a negative RtErrorCode on failure (-12: not offered here).
// Text arguments are UTF-8 pointer plus byte length (no NUL needed); text
// results go into a caller's buffer: the needed byte length is returned and the
// text is written only when the capacity is at least that long.
#pragma once
#include <stdint.h>

#ifdef ZIRKRT_BUILDING
// The library's own sources must define ZIRKRT_BUILDING before including this header; a program
// that uses the library leaves it undefined and gets the import form. C linkage keeps the exported
// names unmangled.
#define ZIRKRT_API extern "C" __declspec(dllexport)
#else
#define ZIRKRT_API extern "C" __declspec(dllimport)
#endif

// RtErrorCode: the one table of negative results.
enum RtErrorCode : int64_t {
    // Two thread exports return -1 with another sense: __zirkrt_tls_new when no slot is left, and
    // __zirkrt_hot_poll as its fixed answer.
    RT_NOT_FOUND = -1,
    RT_ACCESS_DENIED = -2,
    // __zirkrt_signals_open also gives this while a signal socket is already open.
    RT_EXISTS = -3,
    RT_NOT_DIRECTORY = -4,
    RT_IS_DIRECTORY = -5,
    RT_NOT_EMPTY = -6,
    RT_INVALID = -7,
    RT_EOF = -8,
    RT_BROKEN_PIPE = -9,
    RT_INTERRUPTED = -10,
    RT_NO_SPACE = -11,
    RT_UNSUPPORTED = -12,
    RT_REFUSED = -13,
    RT_RESET = -14,
    RT_ABORTED = -15,
    RT_NOT_CONNECTED = -16,
    RT_ADDR_IN_USE = -17,
    RT_ADDR_NOT_AVAILABLE = -18,
    RT_NET_DOWN = -19,
    RT_HOST_DOWN = -20,
    RT_TIMED_OUT = -21,
    RT_WOULD_BLOCK = -22,
    RT_HOST_NOT_FOUND = -23,
    // The thread exports use this when no system code is passed on, as when the start record
    // cannot be allocated or the wake event cannot be made.
    RT_OTHER = -255,
};

// RtStat: 48 bytes written by the stat exports.
struct RtStat {
    int64_t kind;       // RtFileKind: 0 file, 1 directory, 2 link or junction, 3 local socket / reparse only
    uint64_t size;
    int64_t modified;   // ns since 1970-01-01 UTC
    int64_t read_only;
    int64_t reserved0;  // always -1 here
    int64_t reserved1;  // always -1 here
};

struct RtVolumeSpace {
    uint64_t total, free, available;
};

// RtSpawnRequest: 112 bytes, read only.
struct RtSpawnRequest {
    // Fourteen fields of 8 bytes make the 112, so adding or reordering one breaks callers that
    // fill the block by offset.
    const uint8_t *program;
    int64_t program_len;
    const uint8_t *args;  // each argument's bytes and a NUL, one after another
    int64_t args_len;
    // The arguments "a", "" and "bc" are packed into six bytes with a count of 3; the empty one is
    // a lone NUL.
    int64_t arg_count;
    const uint8_t *env;   // NAME=VALUE entries, each followed by a NUL
    int64_t env_len;
    int64_t env_count;
    const uint8_t *cwd;
    int64_t cwd_len;
    int64_t std_in, std_out, std_err;  // negative: the parent's own
    int64_t flags;        // bit 0 new console, bit 1 new process group
};

struct RtWaitResult {
    int64_t zero;
    int64_t exit_code;
};
struct RtDrainRequest {
    int64_t out_fd, err_fd;
};
struct RtDrainResult {
    uint8_t *out;
    int64_t out_len;
    uint8_t *err;
    int64_t err_len;
};
struct RtPipePair {
    int64_t read_end, write_end;
};

// RtNetAddr: 24 bytes (see rt_net.cpp for the layout per kind).
struct RtNetAddr {
    uint8_t bytes[24];
};
struct RtPollEntry {
    int64_t sock;
    uint32_t requested;
    uint32_t reported;
};
// Filled by __zirkrt_prof_self for the calling thread; high is the address just past the stack's
// top. Both values are meant to be handed back to __zirkrt_prof_sample as its bounds.
struct RtStackRange {
    uint64_t low, high;
};

// Memory, streams, arguments, clocks.
ZIRKRT_API void *__zirkrt_alloc(int64_t size);
ZIRKRT_API int64_t __zirkrt_free(void *p);
ZIRKRT_API int64_t __zirkrt_io_init(void);
ZIRKRT_API int64_t __zirkrt_write(int64_t fd, const void *bytes, uint64_t len);
ZIRKRT_API int64_t __zirkrt_read(int64_t fd, void *buf, uint64_t cap);
ZIRKRT_API void __zirkrt_exit(int64_t code);
ZIRKRT_API int64_t __zirkrt_puts(const char *text);
ZIRKRT_API int64_t __zirkrt_pid(void);
ZIRKRT_API int64_t __zirkrt_cpu_count(void);
ZIRKRT_API int64_t __zirkrt_args_count(void);
ZIRKRT_API char *__zirkrt_arg_get(int64_t index);
ZIRKRT_API int64_t __zirkrt_nanos(void);
ZIRKRT_API int64_t __zirkrt_unix_nanos(void);
ZIRKRT_API int64_t __zirkrt_local_offset(int64_t seconds);
ZIRKRT_API int64_t __zirkrt_sleep_ns(int64_t ns);

// Files, directories, links, identity, environment, randomness, trap log.
ZIRKRT_API int64_t __zirkrt_open(const uint8_t *path, int64_t len, int64_t mode);
ZIRKRT_API int64_t __zirkrt_close(int64_t fd);
ZIRKRT_API int64_t __zirkrt_seek(int64_t fd, int64_t offset, int64_t whence);
ZIRKRT_API int64_t __zirkrt_fstat(int64_t fd, RtStat *out);
ZIRKRT_API int64_t __zirkrt_stat(const uint8_t *path, int64_t len, RtStat *out);
ZIRKRT_API int64_t __zirkrt_lstat(const uint8_t *path, int64_t len, RtStat *out);
ZIRKRT_API int64_t __zirkrt_ftruncate(int64_t fd, int64_t len);
ZIRKRT_API int64_t __zirkrt_fsync(int64_t fd);
ZIRKRT_API int64_t __zirkrt_flock(int64_t fd, int64_t mode);
ZIRKRT_API int64_t __zirkrt_mkdir(const uint8_t *path, int64_t len, int64_t mode);
ZIRKRT_API int64_t __zirkrt_rmdir(const uint8_t *path, int64_t len);
ZIRKRT_API int64_t __zirkrt_unlink(const uint8_t *path, int64_t len);
ZIRKRT_API int64_t __zirkrt_rename(const uint8_t *from, int64_t from_len, const uint8_t *to, int64_t to_len);
// A 10-byte path with a cap of 4 returns 10 and writes nothing, so compare the result with cap
// before reading buf.
ZIRKRT_API int64_t __zirkrt_getcwd(uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_chdir(const uint8_t *path, int64_t len);
ZIRKRT_API int64_t __zirkrt_exe_path(uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_opendir(const uint8_t *path, int64_t len);
ZIRKRT_API int64_t __zirkrt_readdir(int64_t dir, uint8_t *buf, int64_t cap, int64_t *kind);
ZIRKRT_API int64_t __zirkrt_closedir(int64_t dir);
ZIRKRT_API int64_t __zirkrt_readlink(const uint8_t *path, int64_t len, uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_symlink(const uint8_t *target, int64_t target_len, const uint8_t *link, int64_t link_len,
                                    int64_t is_dir);
ZIRKRT_API int64_t __zirkrt_set_readonly(const uint8_t *path, int64_t len, int64_t flag);
ZIRKRT_API int64_t __zirkrt_set_mode(const uint8_t *path, int64_t len, int64_t mode);
ZIRKRT_API int64_t __zirkrt_chown(void);
ZIRKRT_API int64_t __zirkrt_sync(void);
ZIRKRT_API int64_t __zirkrt_uid(void);
ZIRKRT_API int64_t __zirkrt_fs_space(const uint8_t *path, int64_t len, RtVolumeSpace *out);
ZIRKRT_API int64_t __zirkrt_hostname(uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_user_name(uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_ui_language(uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_isatty(int64_t fd);
ZIRKRT_API int64_t __zirkrt_getenv(const uint8_t *name, int64_t name_len, uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_setenv(const uint8_t *name, int64_t name_len, const uint8_t *value, int64_t value_len);
ZIRKRT_API int64_t __zirkrt_random(void *buf, int64_t len);
ZIRKRT_API int64_t __zirkrt_set_trap_log(const uint8_t *path, int64_t len);
ZIRKRT_API int64_t __zirkrt_trap_log(const uint8_t *bytes, int64_t len);

// Processes and pipes.
ZIRKRT_API int64_t __zirkrt_proc_spawn(const RtSpawnRequest *req, int64_t *out_pid);
// This timeout is in nanoseconds, while the pipe and socket calls take milliseconds.
ZIRKRT_API int64_t __zirkrt_proc_wait(int64_t proc, int64_t timeout_ns, RtWaitResult *out);
ZIRKRT_API int64_t __zirkrt_proc_kill(int64_t proc);
ZIRKRT_API int64_t __zirkrt_proc_close(int64_t proc);
ZIRKRT_API int64_t __zirkrt_proc_drain(const RtDrainRequest *req, RtDrainResult *out);
ZIRKRT_API int64_t __zirkrt_pipe(RtPipePair *out);
ZIRKRT_API int64_t __zirkrt_pipe_listen(const uint8_t *name, int64_t len);
ZIRKRT_API int64_t __zirkrt_pipe_accept(int64_t listener, int64_t timeout_ms);
ZIRKRT_API int64_t __zirkrt_pipe_connect(const uint8_t *name, int64_t len, int64_t timeout_ms);
ZIRKRT_API int64_t __zirkrt_pipe_read(int64_t pipe, void *buf, int64_t cap, int64_t timeout_ms);
ZIRKRT_API int64_t __zirkrt_pipe_write(int64_t pipe, const void *bytes, int64_t len);
ZIRKRT_API int64_t __zirkrt_pipe_close(int64_t pipe);

// Sockets, name resolution, interfaces, root certificates.
ZIRKRT_API int64_t __zirkrt_sock_open(int64_t kind, int64_t type);
ZIRKRT_API int64_t __zirkrt_sock_open_nb(int64_t kind, int64_t type);
ZIRKRT_API int64_t __zirkrt_sock_connect(int64_t s, const RtNetAddr *addr, int64_t timeout_ms);
ZIRKRT_API int64_t __zirkrt_sock_bind(int64_t s, const RtNetAddr *addr);
ZIRKRT_API int64_t __zirkrt_sock_listen(int64_t s, int64_t backlog);
ZIRKRT_API int64_t __zirkrt_sock_accept(int64_t s, RtNetAddr *peer, int64_t timeout_ms);
ZIRKRT_API int64_t __zirkrt_sock_accept_nb(int64_t s, RtNetAddr *peer, int64_t timeout_ms);
ZIRKRT_API int64_t __zirkrt_sock_send(int64_t s, const void *bytes, int64_t len);
ZIRKRT_API int64_t __zirkrt_sock_recv(int64_t s, void *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_sock_send_to(int64_t s, const void *bytes, int64_t len, const RtNetAddr *to);
ZIRKRT_API int64_t __zirkrt_sock_recv_from(int64_t s, void *buf, int64_t cap, RtNetAddr *from, int64_t *truncated);
ZIRKRT_API int64_t __zirkrt_sock_shutdown(int64_t s, int64_t how);
ZIRKRT_API int64_t __zirkrt_sock_close(int64_t s);
ZIRKRT_API int64_t __zirkrt_sock_set(int64_t s, int64_t option, int64_t value);
ZIRKRT_API int64_t __zirkrt_sock_error(int64_t s);
ZIRKRT_API int64_t __zirkrt_sock_name(int64_t s, int64_t which, RtNetAddr *out);
ZIRKRT_API int64_t __zirkrt_sock_poll(RtPollEntry *entries, int64_t count, int64_t timeout_ms);
ZIRKRT_API int64_t __zirkrt_resolve(const uint8_t *name, int64_t len, int64_t port, RtNetAddr *out, int64_t cap);
ZIRKRT_API int64_t __zirkrt_interfaces(uint8_t *buf, int64_t cap);
ZIRKRT_API int64_t __zirkrt_system_roots(uint8_t *buf, int64_t cap);

// Threads, locks, condition variables, wake event, slots, profiler, signals.
ZIRKRT_API int64_t __zirkrt_poll_new(void);
ZIRKRT_API int64_t __zirkrt_poll_ctl(void);
ZIRKRT_API int64_t __zirkrt_poll_wait(void);
ZIRKRT_API int64_t __zirkrt_poll_wake(void);
ZIRKRT_API int64_t __zirkrt_poll_close(void);
ZIRKRT_API int64_t __zirkrt_sock_pair(void);
ZIRKRT_API int64_t __zirkrt_hot_poll(void);
// Answers 1 however many threads are running; it is not a count.
ZIRKRT_API int64_t __zirkrt_threads(void);
// The result is cut to 32 bits as the thread's exit code.
typedef int64_t (*RtThreadFn)(int64_t arg);
// Returns 0, not a handle: the thread's handle is closed at once, so there is nothing to join and
// completion must be signalled by other means. The new thread frees the start record and marks
// itself before it calls fn; if creation fails, the caller's side frees the record. The stack
// reserves 8 MiB.
ZIRKRT_API int64_t __zirkrt_thread_spawn(RtThreadFn fn, int64_t arg);
// If no mark slot could be had at load time, this answers 1 on every thread.
ZIRKRT_API int64_t __zirkrt_on_zirk_thread(void);
// Changes the calling thread only; a thread not started by __zirkrt_thread_spawn has to mark
// itself.
ZIRKRT_API int64_t __zirkrt_thread_mark(int64_t flag);
ZIRKRT_API void *__zirkrt_lock_new(void);
// Exclusive and not recursive: a thread that takes a lock it already holds blocks forever.
ZIRKRT_API int64_t __zirkrt_lock(void *lock);
ZIRKRT_API int64_t __zirkrt_unlock(void *lock);
ZIRKRT_API void *__zirkrt_cond_new(void);
// The caller must hold the lock; it is released during the sleep and held again on return. A wake,
// a timeout and a spurious wake all return 0, so test the condition again in a loop. A negative
// timeout waits without limit; 5000000000 is cut to 4000000000, which keeps it below the INFINITE
// value.
ZIRKRT_API int64_t __zirkrt_cond_wait(void *cond, void *lock, int64_t timeout_ms);
// Wakes all current waiters, and is not remembered for a later one.
ZIRKRT_API int64_t __zirkrt_cond_wake(void *cond);
// Every call returns the same process-wide handle, so callers must not close it. The event resets
// itself when a wait succeeds.
ZIRKRT_API int64_t __zirkrt_wake_handle(void);
// Before the first successful __zirkrt_wake_handle there is no event, so the signal is lost though
// 0 is returned. Several signals before one wait count as one.
ZIRKRT_API int64_t __zirkrt_wake_signal(void);
ZIRKRT_API int64_t __zirkrt_wake_clear(void);
ZIRKRT_API int64_t __zirkrt_tls_new(void);
// Null may mean that this thread never set the slot or that it stored null.
ZIRKRT_API void *__zirkrt_tls_get(int64_t slot);
ZIRKRT_API int64_t __zirkrt_tls_set(int64_t slot, void *value);
// Must run on the thread to be sampled, since it duplicates that thread's pseudo-handle into a
// real one. The caller owns the result.
ZIRKRT_API int64_t __zirkrt_prof_self(RtStackRange *out);
// Suspends the thread, stores its instruction pointer, then follows the frame-pointer chain:
// return address at f + 8, next frame at f. With high at 0x9000 the last frame accepted is 0x8FF0.
// Each frame must lie above the one before, so the walk ends. Returns 0 for the calling thread
// itself.
ZIRKRT_API int64_t __zirkrt_prof_sample(int64_t thread, uint64_t low, uint64_t high, uint64_t *out, int64_t cap);
// Bit n asks for signal n. Only bits 2 (Ctrl+C, Ctrl+Break) and 15 (close, logoff, shutdown) are
// ever delivered, so 0x8004 asks for both; bits 1, 10 and 12 are accepted without effect. The
// returned datagram socket is connected to itself, so the handler's send arrives on it.
ZIRKRT_API int64_t __zirkrt_signals_open(int64_t mask);
// Takes one signal per call, 2 or 15, and returns 0 when none waits. After a 15 the handler sleeps
// 4.5 seconds, which is the time left to shut down.
ZIRKRT_API int64_t __zirkrt_signals_next(int64_t sock);
// Takes only the socket that is open now; a second close returns -7.
ZIRKRT_API int64_t __zirkrt_signals_close(int64_t sock);
