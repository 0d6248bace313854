// Sockets, readiness polling, name resolution, network interfaces and the
// user's trusted root certificates.
#include "rt_internal.h"
#include "zirkrt.h"
#include <iphlpapi.h>
#include <wincrypt.h>
#include <mstcpip.h>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

const int64_t k_io_cap = 1073741824;
const int k_af_unix = 1;

// The system's local-socket address: family, then a 108-byte path.
struct UnixAddr {
    ADDRESS_FAMILY family;
    char path[108];
};

// Sockets this library switched to non-blocking mode: accept consults it.
// Every update and look-up holds the lock, so that concurrent opens and
// closes can neither take one slot twice nor lose an entry.
SRWLOCK g_nb_lock = SRWLOCK_INIT;
SOCKET g_nb_table[256];
int g_nb_count = 0;

INIT_ONCE g_startup_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK startup_once(PINIT_ONCE, PVOID, PVOID *) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);  // the result is ignored: later calls report their own errors
    return TRUE;
}

void nb_add(SOCKET s) {
    AcquireSRWLockExclusive(&g_nb_lock);
    bool present = false;
    for (int i = 0; i < g_nb_count && !present; i++) present = g_nb_table[i] == s;
    if (!present && g_nb_count < 256) g_nb_table[g_nb_count++] = s;
    ReleaseSRWLockExclusive(&g_nb_lock);
}

bool nb_contains(SOCKET s) {
    AcquireSRWLockShared(&g_nb_lock);
    bool present = false;
    for (int i = 0; i < g_nb_count && !present; i++) present = g_nb_table[i] == s;
    ReleaseSRWLockShared(&g_nb_lock);
    return present;
}

int64_t last_wsa() { return rt_error_from_wsa(WSAGetLastError()); }

// RtNetAddr -> system address; the length, or -7.
int to_system(const RtNetAddr *a, sockaddr_storage *out) {
    if (!a) return -7;
    memset(out, 0, sizeof *out);
    const uint8_t *b = a->bytes;
    uint16_t port = (uint16_t)(b[2] | (b[3] << 8));
    switch (b[0]) {
    case 1: {
        sockaddr_in *in = (sockaddr_in *)out;
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        memcpy(&in->sin_addr, b + 4, 4);
        return sizeof(sockaddr_in);
    }
    case 2: {
        sockaddr_in6 *in6 = (sockaddr_in6 *)out;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        memcpy(&in6->sin6_addr, b + 4, 16);
        memcpy(&in6->sin6_scope_id, b + 20, 4);
        return sizeof(sockaddr_in6);
    }
    case 3: {
        const uint8_t *path;
        int64_t len;
        memcpy(&path, b + 4, 8);
        memcpy(&len, b + 12, 8);
        if (!path || len <= 0 || len > 107) return -7;
        for (int64_t i = 0; i < len; i++)
            if (path[i] == 0) return -7;
        UnixAddr *u = (UnixAddr *)out;
        u->family = k_af_unix;
        memcpy(u->path, path, (size_t)len);
        return sizeof(UnixAddr);
    }
    default: return -7;
    }
}

// System address -> RtNetAddr (zeroed first); false for another family.
bool from_system(const sockaddr *sa, RtNetAddr *out) {
    memset(out, 0, sizeof *out);
    uint8_t *b = out->bytes;
    if (sa->sa_family == AF_INET) {
        const sockaddr_in *in = (const sockaddr_in *)sa;
        uint16_t port = ntohs(in->sin_port);
        b[0] = 1;
        b[2] = (uint8_t)port;
        b[3] = (uint8_t)(port >> 8);
        memcpy(b + 4, &in->sin_addr, 4);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        const sockaddr_in6 *in6 = (const sockaddr_in6 *)sa;
        uint16_t port = ntohs(in6->sin6_port);
        b[0] = 2;
        b[2] = (uint8_t)port;
        b[3] = (uint8_t)(port >> 8);
        memcpy(b + 4, &in6->sin6_addr, 16);
        memcpy(b + 20, &in6->sin6_scope_id, 4);
        return true;
    }
    if (sa->sa_family == k_af_unix) {
        b[0] = 3;
        return true;
    }
    return false;
}

// Waits for one socket: 1 ready, 0 timed out, or the WinSock code.
int64_t wait_one(SOCKET s, short events, int64_t timeout_ms, int64_t deadline_ns) {
    int ms = -1;
    if (timeout_ms >= 0) {
        int64_t left = deadline_ns - __zirkrt_nanos();
        int64_t m = left <= 0 ? 0 : (left + 999999) / 1000000;
        ms = (int)(m > 2147483647 ? 2147483647 : m);
    }
    WSAPOLLFD p = {s, events, 0};
    int r = WSAPoll(&p, 1, ms);
    if (r == SOCKET_ERROR) return last_wsa();
    return r > 0 ? 1 : 0;
}

int64_t deadline_of(int64_t timeout_ms) {
    if (timeout_ms < 0) return 0;
    int64_t t = timeout_ms > 2147483647 ? 2147483647 : timeout_ms;
    return __zirkrt_nanos() + t * 1000000;
}

int64_t accept_with(int64_t sock, RtNetAddr *peer, int64_t timeout_ms) {
    if (!peer || sock <= 0) return -7;
    SOCKET s = (SOCKET)sock;
    if (timeout_ms < 0) {
        DWORD rcv = 0;
        int len = sizeof rcv;
        if (getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (char *)&rcv, &len) == 0 && (int)rcv > 0) timeout_ms = rcv;
    }
    if (timeout_ms >= 0 && !nb_contains(s)) {
        int64_t w = wait_one(s, POLLRDNORM, timeout_ms, deadline_of(timeout_ms));
        if (w < 0) return w;
        if (w == 0) return -21;
    }
    sockaddr_storage from;
    int from_len = sizeof from;
    SOCKET c = accept(s, (sockaddr *)&from, &from_len);
    if (c == INVALID_SOCKET) return last_wsa();
    u_long off = 0;
    ioctlsocket(c, FIONBIO, &off);
    SetHandleInformation((HANDLE)c, HANDLE_FLAG_INHERIT, 0);
    from_system((sockaddr *)&from, peer);
    return (int64_t)c;
}

}  // namespace

void rt_sock_startup(void) { InitOnceExecuteOnce(&g_startup_once, startup_once, nullptr, nullptr); }

void rt_nb_table_remove(SOCKET s) {
    AcquireSRWLockExclusive(&g_nb_lock);
    for (int i = 0; i < g_nb_count; i++)
        if (g_nb_table[i] == s) {
            g_nb_table[i] = g_nb_table[--g_nb_count];
            break;
        }
    ReleaseSRWLockExclusive(&g_nb_lock);
}

int64_t rt_sock_set_nonblocking(SOCKET s, bool on) {
    u_long v = on ? 1 : 0;
    if (ioctlsocket(s, FIONBIO, &v) != 0) return last_wsa();
    if (on) nb_add(s);
    else rt_nb_table_remove(s);
    return 0;
}

void rt_sock_connreset(SOCKET s, bool on) {
    BOOL v = on ? TRUE : FALSE;
    DWORD got = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &v, sizeof v, nullptr, 0, &got, nullptr, nullptr);
}

ZIRKRT_API int64_t __zirkrt_sock_open(int64_t kind, int64_t type) {
    rt_sock_startup();
    int family;
    switch (kind) {
    case 1: family = AF_INET; break;
    case 2: family = AF_INET6; break;
    case 3: family = k_af_unix; break;
    default: return -7;
    }
    if (type != 1 && type != 2) return -7;
    if (kind == 3 && type == 2) return -12;
    SOCKET s = WSASocketW(family, type == 1 ? SOCK_STREAM : SOCK_DGRAM, 0, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return last_wsa();
    if (kind == 2) {
        DWORD on = 1;
        if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, (const char *)&on, sizeof on) != 0) {
            int64_t code = last_wsa();
            closesocket(s);
            return code;
        }
    }
    if (type == 2) rt_sock_connreset(s, false);
    return (int64_t)s;
}

ZIRKRT_API int64_t __zirkrt_sock_open_nb(int64_t kind, int64_t type) {
    int64_t s = __zirkrt_sock_open(kind, type);
    if (s < 0) return s;
    int64_t r = rt_sock_set_nonblocking((SOCKET)s, true);
    if (r != 0) {
        closesocket((SOCKET)s);
        return r;
    }
    return s;
}

ZIRKRT_API int64_t __zirkrt_sock_connect(int64_t sock, const RtNetAddr *addr, int64_t timeout_ms) {
    sockaddr_storage to;
    int len = to_system(addr, &to);
    if (len < 0) return -7;
    SOCKET s = (SOCKET)sock;
    int type = 0, type_len = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, (char *)&type, &type_len) == 0 && type == SOCK_DGRAM)
        rt_sock_connreset(s, true);
    int64_t result;
    if (timeout_ms < 0) {
        result = connect(s, (sockaddr *)&to, len) == 0 ? 0 : last_wsa();
    } else {
        int64_t deadline = deadline_of(timeout_ms);
        if ((result = rt_sock_set_nonblocking(s, true)) != 0) return result;
        if (connect(s, (sockaddr *)&to, len) == 0) {
            if (timeout_ms > 0) rt_sock_set_nonblocking(s, false);
            result = 0;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            if (timeout_ms == 0) return 0;
            int64_t w = wait_one(s, POLLWRNORM, timeout_ms, deadline);
            if (w < 0) return w;
            if (w == 0) return -21;
            result = __zirkrt_sock_error(sock);
            rt_sock_set_nonblocking(s, false);
        } else {
            result = last_wsa();
            if (timeout_ms > 0) rt_sock_set_nonblocking(s, false);
        }
    }
    if ((result == -13 || result == -19) && addr->bytes[0] == 3) {
        const uint8_t *path;
        int64_t plen;
        memcpy(&path, addr->bytes + 4, 8);
        memcpy(&plen, addr->bytes + 12, 8);
        int64_t err;
        wchar_t *w = rt_text_to_wide(path, plen, &err);
        if (w) {
            if (GetFileAttributesW(w) == INVALID_FILE_ATTRIBUTES) {
                DWORD e = GetLastError();
                if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) result = -1;
            }
            rt_free_if(w);
        }
    }
    return result;
}

ZIRKRT_API int64_t __zirkrt_sock_bind(int64_t sock, const RtNetAddr *addr) {
    sockaddr_storage at;
    int len = to_system(addr, &at);
    if (len < 0) return -7;
    return bind((SOCKET)sock, (sockaddr *)&at, len) == 0 ? 0 : last_wsa();
}

ZIRKRT_API int64_t __zirkrt_sock_listen(int64_t sock, int64_t backlog) {
    // Above the 32-bit range: the system's maximum; any other value goes to
    // the system as it is (a value below the range stays negative).
    int b = backlog > 2147483647 ? 2147483647 : backlog < -2147483647 - 1 ? -2147483647 - 1 : (int)backlog;
    return listen((SOCKET)sock, b) == 0 ? 0 : last_wsa();
}

ZIRKRT_API int64_t __zirkrt_sock_accept(int64_t sock, RtNetAddr *peer, int64_t timeout_ms) {
    return accept_with(sock, peer, timeout_ms);
}

ZIRKRT_API int64_t __zirkrt_sock_accept_nb(int64_t sock, RtNetAddr *peer, int64_t timeout_ms) {
    int64_t c = accept_with(sock, peer, timeout_ms);
    if (c < 0) return c;
    int64_t r = rt_sock_set_nonblocking((SOCKET)c, true);
    if (r != 0) {
        closesocket((SOCKET)c);
        return r;
    }
    return c;
}

ZIRKRT_API int64_t __zirkrt_sock_send(int64_t sock, const void *bytes, int64_t len) {
    if (len < 0 || (len > 0 && !bytes)) return -7;
    int n = send((SOCKET)sock, (const char *)bytes, (int)(len < k_io_cap ? len : k_io_cap), 0);
    return n == SOCKET_ERROR ? last_wsa() : n;
}

ZIRKRT_API int64_t __zirkrt_sock_recv(int64_t sock, void *buf, int64_t cap) {
    if (cap < 0 || (cap > 0 && !buf)) return -7;
    int n = recv((SOCKET)sock, (char *)buf, (int)(cap < k_io_cap ? cap : k_io_cap), 0);
    return n == SOCKET_ERROR ? last_wsa() : n;
}

ZIRKRT_API int64_t __zirkrt_sock_send_to(int64_t sock, const void *bytes, int64_t len, const RtNetAddr *dest) {
    sockaddr_storage to;
    int to_len = to_system(dest, &to);
    if (to_len < 0) return -7;
    if (len < 0 || len > 2147483647 || (len > 0 && !bytes)) return -7;
    int n = sendto((SOCKET)sock, (const char *)bytes, (int)len, 0, (sockaddr *)&to, to_len);
    return n == SOCKET_ERROR ? last_wsa() : n;
}

ZIRKRT_API int64_t __zirkrt_sock_recv_from(int64_t sock, void *buf, int64_t cap, RtNetAddr *from,
                                           int64_t *truncated) {
    if (truncated) *truncated = 0;
    if (cap < 0 || (cap > 0 && !buf)) return -7;
    int c = (int)(cap < k_io_cap ? cap : k_io_cap);
    sockaddr_storage sender;
    int sender_len = sizeof sender;
    memset(&sender, 0, sizeof sender);
    int n = recvfrom((SOCKET)sock, (char *)buf, c, 0, (sockaddr *)&sender, &sender_len);
    if (n != SOCKET_ERROR) {
        if (from) from_system((sockaddr *)&sender, from);
        return n;
    }
    int e = WSAGetLastError();
    if (e == WSAEMSGSIZE) {
        if (from) from_system((sockaddr *)&sender, from);
        if (truncated) *truncated = 1;
        return c;
    }
    if (e == WSAECONNRESET) return -13;
    return rt_error_from_wsa(e);
}

ZIRKRT_API int64_t __zirkrt_sock_shutdown(int64_t sock, int64_t how) {
    if (how != 1) return -7;
    return shutdown((SOCKET)sock, SD_SEND) == 0 ? 0 : last_wsa();
}

ZIRKRT_API int64_t __zirkrt_sock_close(int64_t sock) {
    rt_signals_forget((SOCKET)sock);
    rt_nb_table_remove((SOCKET)sock);
    return closesocket((SOCKET)sock) == 0 ? 0 : last_wsa();
}

ZIRKRT_API int64_t __zirkrt_sock_set(int64_t sock, int64_t option, int64_t value) {
    SOCKET s = (SOCKET)sock;
    int level = SOL_SOCKET, name;
    int v = value != 0;
    switch (option) {
    case 1: return rt_sock_set_nonblocking(s, value != 0);
    case 2:
    case 3:
        name = option == 2 ? SO_RCVTIMEO : SO_SNDTIMEO;
        v = (int)(value < 0 ? 0 : value > 2147483647 ? 2147483647 : value);
        break;
    case 4:
        level = IPPROTO_TCP;
        name = TCP_NODELAY;
        break;
    case 5: name = SO_BROADCAST; break;
    case 6: name = SO_EXCLUSIVEADDRUSE; break;
    case 7: return -12;
    default: return -7;
    }
    return setsockopt(s, level, name, (const char *)&v, sizeof v) == 0 ? 0 : last_wsa();
}

ZIRKRT_API int64_t __zirkrt_sock_error(int64_t sock) {
    int e = 0, len = sizeof e;
    if (getsockopt((SOCKET)sock, SOL_SOCKET, SO_ERROR, (char *)&e, &len) != 0) return last_wsa();
    return e > 0 ? rt_error_from_wsa(e) : 0;
}

ZIRKRT_API int64_t __zirkrt_sock_name(int64_t sock, int64_t which, RtNetAddr *out) {
    if (!out) return -7;
    sockaddr_storage a;
    memset(&a, 0, sizeof a);
    int len = sizeof a;
    int r = which == 0 ? getsockname((SOCKET)sock, (sockaddr *)&a, &len) : getpeername((SOCKET)sock, (sockaddr *)&a, &len);
    if (r != 0) return last_wsa();
    RtNetAddr got;
    if (!from_system((sockaddr *)&a, &got)) return -12;
    *out = got;
    return 0;
}

ZIRKRT_API int64_t __zirkrt_sock_poll(RtPollEntry *entries, int64_t count, int64_t timeout_ms) {
    rt_sock_startup();
    if (count < 0 || count > 1024) return -7;
    if (count == 0) {
        if (timeout_ms < 0) return -7;
        int64_t t = timeout_ms > 2147483647 ? 2147483647 : timeout_ms;
        __zirkrt_sleep_ns(t * 1000000);
        return 0;
    }
    if (!entries) return -7;
    WSAPOLLFD *fds = (WSAPOLLFD *)rt_alloc(count * (int64_t)sizeof(WSAPOLLFD));
    if (!fds) return -255;
    for (int64_t i = 0; i < count; i++) {
        fds[i].fd = (SOCKET)entries[i].sock;
        fds[i].events = (short)(((entries[i].requested & 1) ? POLLRDNORM : 0) | ((entries[i].requested & 2) ? POLLWRNORM : 0));
    }
    int ms = timeout_ms < 0 ? -1 : (int)(timeout_ms > 2147483647 ? 2147483647 : timeout_ms);
    int r = WSAPoll(fds, (ULONG)count, ms);
    if (r == SOCKET_ERROR) {
        int64_t code = last_wsa();
        rt_free_if(fds);
        return code;
    }
    int64_t ready = 0;
    for (int64_t i = 0; i < count; i++) {
        short got = fds[i].revents;
        uint32_t bits = ((got & (POLLRDNORM | POLLRDBAND)) ? 1 : 0) | ((got & POLLWRNORM) ? 2 : 0) |
                        ((got & POLLHUP) ? 4 : 0) | ((got & (POLLERR | POLLNVAL)) ? 8 : 0);
        bits &= entries[i].requested | 4 | 8;
        entries[i].reported = bits;
        if (bits) ready++;
    }
    rt_free_if(fds);
    return ready;
}

ZIRKRT_API int64_t __zirkrt_resolve(const uint8_t *name, int64_t len, int64_t port, RtNetAddr *out, int64_t cap) {
    rt_sock_startup();
    if (len <= 0 || len > 253) return -7;
    int64_t err;
    wchar_t *w = rt_text_to_wide(name, len, &err);
    if (!w) return -7;
    ADDRINFOW hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *res = nullptr;
    int r = GetAddrInfoW(w, nullptr, &hints, &res);
    rt_free_if(w);
    if (r != 0) return rt_error_from_wsa(r);
    int64_t count = 0;
    for (ADDRINFOW *ai = res; ai; ai = ai->ai_next) {
        RtNetAddr a;
        if (!ai->ai_addr || !from_system(ai->ai_addr, &a) || a.bytes[0] == 3) continue;
        if (count < cap && out) {
            a.bytes[2] = (uint8_t)port;
            a.bytes[3] = (uint8_t)(port >> 8);
            out[count] = a;
        }
        count++;
    }
    FreeAddrInfoW(res);
    return count ? count : -23;
}

ZIRKRT_API int64_t __zirkrt_interfaces(uint8_t *buf, int64_t cap) {
    if (!buf) cap = 0;
    ULONG size = 16384;
    IP_ADAPTER_ADDRESSES *list = nullptr;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    for (int attempt = 0;; attempt++) {
        list = (IP_ADAPTER_ADDRESSES *)rt_alloc(size);
        if (!list) return -255;
        ULONG r = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, list, &size);
        if (r == NO_ERROR) break;
        rt_free_if(list);
        if (r == ERROR_NO_DATA) return 0;
        if (r != ERROR_BUFFER_OVERFLOW || attempt == 4) return rt_error_from_win32(r);
    }
    int64_t total = 0;
    for (IP_ADAPTER_ADDRESSES *ad = list; ad; ad = ad->Next) {
        int64_t n = ad->FriendlyName ? rt_wide_to_text(ad->FriendlyName, rt_wide_length(ad->FriendlyName), nullptr, 0) : 0;
        if (n < 0) n = 0;
        int64_t c = 0;
        for (IP_ADAPTER_UNICAST_ADDRESS *u = ad->FirstUnicastAddress; u; u = u->Next) {
            int f = u->Address.lpSockaddr ? u->Address.lpSockaddr->sa_family : 0;
            if (f == AF_INET || f == AF_INET6) c++;
        }
        int64_t padded = (n + 7) & ~(int64_t)7;
        int64_t need = 32 + padded + 32 * c;
        if (total + need <= cap) {
            uint8_t *rec = buf + total;
            memset(rec, 0, (size_t)need);
            int64_t words[4] = {(int64_t)(ad->IfIndex ? ad->IfIndex : ad->Ipv6IfIndex),
                                (ad->OperStatus == IfOperStatusUp ? 1 : 0) |
                                    (ad->IfType == IF_TYPE_SOFTWARE_LOOPBACK ? 2 : 0),
                                n, c};
            memcpy(rec, words, 32);
            if (n > 0) rt_wide_to_text(ad->FriendlyName, rt_wide_length(ad->FriendlyName), rec + 32, n);
            uint8_t *entry = rec + 32 + padded;
            for (IP_ADAPTER_UNICAST_ADDRESS *u = ad->FirstUnicastAddress; u; u = u->Next) {
                int f = u->Address.lpSockaddr ? u->Address.lpSockaddr->sa_family : 0;
                if (f != AF_INET && f != AF_INET6) continue;
                RtNetAddr a;
                from_system(u->Address.lpSockaddr, &a);
                a.bytes[2] = a.bytes[3] = 0;
                memcpy(entry, &a, 24);
                uint64_t prefix = u->OnLinkPrefixLength;
                memcpy(entry + 24, &prefix, 8);
                entry += 32;
            }
        }
        total += need;
    }
    rt_free_if(list);
    return total;
}

ZIRKRT_API int64_t __zirkrt_system_roots(uint8_t *buf, int64_t cap) {
    if (!buf) cap = 0;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return rt_last_error();
    int64_t total = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
         c = CertEnumCertificatesInStore(store, c)) {
        if (!c->pbCertEncoded || c->cbCertEncoded == 0) continue;
        if (total + (int64_t)c->cbCertEncoded <= cap) memcpy(buf + total, c->pbCertEncoded, c->cbCertEncoded);
        total += c->cbCertEncoded;
    }
    CertCloseStore(store, 0);
    return total;
}
