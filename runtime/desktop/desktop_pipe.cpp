// The single-instance pipe: the first instance of a program claims
// "\\.\pipe\NAME-SESSION"; later instances connect, write one message, hand
// over the right to take the foreground and close. The owner takes each
// message when the pipe's event fires. No framing: a message is what one
// sender wrote before closing (or what fits the owner's buffer; the rest is
// discarded with that connection, never read as the next message).
#include "desktop_internal.h"

// Lives on the heap at a fixed address, because the system writes into connect while a connection
// is pending.
struct InstancePipe {
    HANDLE pipe;
    HANDLE event;
    OVERLAPPED connect;
};

// Builds the pipe path: "demo" in session 1 gives "\\.\pipe\demo-1". Claim and send both use it,
// so they meet on the same name, and each logon session has its own owner. Returns null for a
// missing, empty or over-long name; otherwise the caller frees the result. The buffer holds the
// longest case: 9 + 200 + 1 + 10 = 220 bytes.
static wchar_t* pipe_name(const char* name, int64_t length) {
    if (!name || length < 1 || length > 200) return nullptr;
    char buf[256] = {};
    const char prefix[] = "\\\\.\\pipe\\";
    int64_t n = 0;
    for (const char* p = prefix; *p; p++) buf[n++] = *p;
    byte_copy(buf + n, name, length);
    n += length;
    buf[n++] = '-';
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    char digits[16];
    int d = 0;
    do {
        digits[d++] = (char)('0' + session % 10);
        session /= 10;
    } while (session);
    while (d) buf[n++] = digits[--d];
    return utf8_to_wide(buf, n);
}

// Starts waiting for the next sender. True means that the event is, or will be, signalled when one
// connects.
static bool pipe_arm(InstancePipe* p) {
    ResetEvent(p->event);
    ZeroMemory(&p->connect, sizeof(p->connect));
    p->connect.hEvent = p->event;
    if (ConnectNamedPipe(p->pipe, &p->connect)) {
        SetEvent(p->event);
        return true;
    }
    DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) return true;
    // A sender connected before the wait began. No operation is pending then, so the event must be
    // set by hand or the owner would never wake.
    if (err == ERROR_PIPE_CONNECTED) {
        SetEvent(p->event);
        return true;
    }
    return false;
}

// A security descriptor whose only entry gives the calling user access, so
// messages come only from that user's processes (the default one lets every
// user connect for reading and administrators for anything).
struct UserOnlySecurity {
    // attributes points to descriptor and descriptor points to acl, so the structure must not be
    // moved or copied once filled and must outlive the pipe's creation.
    SECURITY_ATTRIBUTES attributes;
    SECURITY_DESCRIPTOR descriptor;
    uint8_t acl[256];
    uint8_t token_user[256];
};

static bool user_only_security(UserOnlySecurity* s) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD got = 0;
    BOOL ok = GetTokenInformation(token, TokenUser, s->token_user, sizeof(s->token_user), &got);
    CloseHandle(token);
    if (!ok) return false;
    // The SID lies inside token_user; adding the entry copies it into the list.
    PSID sid = ((TOKEN_USER*)s->token_user)->User.Sid;
    ACL* acl = (ACL*)s->acl;
    if (!InitializeAcl(acl, sizeof(s->acl), ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&s->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&s->descriptor, TRUE, acl, FALSE))
        return false;
    s->attributes.nLength = sizeof(s->attributes);
    s->attributes.lpSecurityDescriptor = &s->descriptor;
    s->attributes.bInheritHandle = FALSE;
    return true;
}

// Returns 1 with a pipe in out when this process is now the owner, and 2 when the name is already
// taken. Other values are errors, and out is then null.
DESKTOP_API int64_t __shell_pipe_claim(const char* name, int64_t name_len, void** out) {
    if (!out) return DESKTOP_PLATFORM;
    *out = nullptr;
    wchar_t* path = pipe_name(name, name_len);
    if (!path) return DESKTOP_BAD_TEXT;
    UserOnlySecurity* sec = (UserOnlySecurity*)process_heap_alloc(sizeof(UserOnlySecurity));
    if (!sec) {
        process_heap_free(path);
        return DESKTOP_BAD_TEXT;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (user_only_security(sec))
        pipe = CreateNamedPipeW(path, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                65536, 0, &sec->attributes);
    else
        SetLastError(ERROR_GEN_FAILURE);
    // Read before the frees below, which may change it. The error set when the security setup
    // fails keeps a leftover access-denied code from being mistaken for "already claimed".
    DWORD err = GetLastError();
    process_heap_free(sec);
    process_heap_free(path);
    if (pipe == INVALID_HANDLE_VALUE) return (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) ? 2 : DESKTOP_PLATFORM;
    InstancePipe* p = (InstancePipe*)process_heap_alloc(sizeof(InstancePipe));
    if (!p) {
        CloseHandle(pipe);
        return DESKTOP_BAD_TEXT;
    }
    p->pipe = pipe;
    p->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (p->event && pipe_arm(p)) {
        *out = p;
        return 1;
    }
    if (p->event) CloseHandle(p->event);
    CloseHandle(pipe);
    process_heap_free(p);
    return DESKTOP_PLATFORM;
}

// Returns DESKTOP_NOTHING when no instance owns the name. A count of 0 still connects and closes,
// which reaches the owner as an empty message.
DESKTOP_API int64_t __shell_pipe_send(const char* name, int64_t name_len, const uint8_t* bytes, int64_t count) {
    wchar_t* path = pipe_name(name, name_len);
    if (!path) return DESKTOP_BAD_TEXT;
    // A message is shorter than 4 GiB: each write asks for a 32-bit count.
    if (count < 0 || count >= 0x100000000LL || (count > 0 && !bytes)) {
        process_heap_free(path);
        return DESKTOP_PLATFORM;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    int64_t result = DESKTOP_PLATFORM;
    // The pipe has a single instance, so another sender may be holding it. Only that case is
    // retried: ten tries with waits of up to a second, so at most about ten seconds.
    for (int attempt = 0; attempt < 10; attempt++) {
        h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) {
            result = DESKTOP_NOTHING;
            break;
        }
        if (err != ERROR_PIPE_BUSY) break;
        WaitNamedPipeW(path, 1000);
    }
    process_heap_free(path);
    if (h == INVALID_HANDLE_VALUE) return result;
    // The foreground right is granted before the message is written, so the owner already has it
    // once it has read to the end.
    ULONG owner = 0;
    if (GetNamedPipeServerProcessId(h, &owner) && owner)
        AllowSetForegroundWindow(owner);
    else
        AllowSetForegroundWindow(ASFW_ANY);
    int64_t done = 0;
    result = 0;
    while (done < count) {
        DWORD wrote = 0;
        // A write may take fewer bytes than asked for, so the loop continues from done.
        if (!WriteFile(h, bytes + done, (DWORD)(count - done), &wrote, nullptr)) {
            result = DESKTOP_PLATFORM;
            break;
        }
        done += wrote;
    }
    CloseHandle(h);
    return result;
}

// The handle belongs to the pipe record and is closed by __shell_pipe_close. It stays signalled
// until __shell_pipe_take arms the pipe again.
DESKTOP_API void* __shell_pipe_wait_handle(void* pipe) {
    InstancePipe* p = (InstancePipe*)pipe;
    return p ? p->event : nullptr;
}

// Takes one message and returns its length, 0 for an empty one, or DESKTOP_NOTHING when nobody has
// connected. It returns at once if the event is not set, but can block while a connected sender is
// slow.
DESKTOP_API int64_t __shell_pipe_take(void* pipe, uint8_t* buffer, int64_t capacity) {
    InstancePipe* p = (InstancePipe*)pipe;
    if (!p) return DESKTOP_PLATFORM;
    if (WaitForSingleObject(p->event, 0) != WAIT_OBJECT_0) return DESKTOP_NOTHING;
    DWORD ignored = 0;
    if (!GetOverlappedResult(p->pipe, &p->connect, &ignored, FALSE)) {
        DWORD err = GetLastError();
        if (err == ERROR_IO_INCOMPLETE) return DESKTOP_NOTHING;
        // A sender that has already closed is not an error here: its bytes may still be in the
        // pipe and are read below. Other failures drop the connection and wait for the next one.
        if (err != ERROR_BROKEN_PIPE && err != ERROR_PIPE_CONNECTED) {
            DisconnectNamedPipe(p->pipe);
            return pipe_arm(p) ? DESKTOP_NOTHING : DESKTOP_PLATFORM;
        }
    }
    // Reads need an event of their own, since p->event belongs to the connect.
    HANDLE read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int64_t total = 0;
    if (!buffer) capacity = 0;
    while (read_event && total < capacity) {
        OVERLAPPED ov = {};
        ov.hEvent = read_event;
        DWORD got = 0;
        int64_t want = capacity - total;
        if (want > 0x7FFFFFFF) want = 0x7FFFFFFF;
        if (!ReadFile(p->pipe, buffer + total, (DWORD)want, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) break;
            if (WaitForSingleObject(read_event, 2000) == WAIT_TIMEOUT) {
                CancelIo(p->pipe);
                // Waits until the cancelled read has really ended, because the system may still
                // write to ov and the buffer until then.
                GetOverlappedResult(p->pipe, &ov, &got, TRUE);
                break;
            }
            if (!GetOverlappedResult(p->pipe, &ov, &got, FALSE)) break;
        }
        if (got == 0) break;
        total += got;
    }
    if (read_event) CloseHandle(read_event);
    // Ends this connection and discards whatever did not fit, so that the next message starts
    // clean.
    DisconnectNamedPipe(p->pipe);
    return pipe_arm(p) ? total : DESKTOP_PLATFORM;
}

// Accepts null. Afterwards both the record and the handle from __shell_pipe_wait_handle are gone,
// so nothing may still be waiting on that handle.
DESKTOP_API int64_t __shell_pipe_close(void* pipe) {
    InstancePipe* p = (InstancePipe*)pipe;
    if (!p) return 0;
    // The pending connect writes into the record: let it end before freeing.
    CancelIo(p->pipe);
    DWORD ignored = 0;
    GetOverlappedResult(p->pipe, &p->connect, &ignored, TRUE);
    DisconnectNamedPipe(p->pipe);
    CloseHandle(p->pipe);
    CloseHandle(p->event);
    process_heap_free(p);
    return 0;
}
