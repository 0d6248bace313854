// Answers the command-line checks of zirkrt100 whose judges are Linux tools:
//   rt_probe DLL offset SECONDS...      local offsets, one per line
//   rt_probe DLL stat|lstat PATH        kind size modified-seconds read-only
//   rt_probe DLL readdir PATH           "kind name" per entry
//   rt_probe DLL resolve NAME           one address per line
//   rt_probe DLL roots FILE             the root certificates' DER bytes to FILE
//   rt_probe DLL echo KIND PORT TEXT    connect, send TEXT, print what comes back
//   rt_probe DLL serve KIND PORTFILE    accept one client and echo it
//   rt_probe DLL udp KIND PORT TEXT     send a datagram, print the reply
//   rt_probe DLL interfaces             one line per adapter
// DLL is the library's path as Windows sees it.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "zirkrt.h"

static HMODULE g_dll;
// Looks the function up by its name at each use and takes its type from the declaration in the
// header. g_dll must be loaded first, which run does before it handles a command.
#define RT(name) reinterpret_cast<decltype(&name)>(reinterpret_cast<void *>(GetProcAddress(g_dll, #name)))

static const uint8_t *u8(const char *s) { return (const uint8_t *)s; }

static RtNetAddr loopback(int kind, int port) {
    RtNetAddr a = {};
    a.bytes[0] = (uint8_t)kind;
    a.bytes[2] = (uint8_t)port;
    a.bytes[3] = (uint8_t)(port >> 8);
    if (kind == 1) {
        a.bytes[4] = 127;
        a.bytes[7] = 1;
    } else {
        a.bytes[19] = 1;
    }
    return a;
}

// The address bytes are in network order, so inet_ntop can read them in place from byte 4. A kind
// other than 1 or 2 prints as "?".
static void print_addr(const RtNetAddr &a) {
    char text[64] = "?";
    if (a.bytes[0] == 1) inet_ntop(AF_INET, a.bytes + 4, text, sizeof text);
    else if (a.bytes[0] == 2) inet_ntop(AF_INET6, a.bytes + 4, text, sizeof text);
    printf("%s %d\n", text, a.bytes[2] | (a.bytes[3] << 8));
}

// Runs one command and returns the exit code: 0 for success, 1 when a call fails, 2 for wrong
// usage and 3 when the library does not load. Results and error codes of the calls go to standard
// output, where the judging script reads them.
static int run(int argc, char **argv) {
    if (argc < 3) return 2;
    // Each byte becomes one wide character, which is right for ASCII but would break a longer
    // UTF-8 sequence.
    std::wstring dll(argv[1], argv[1] + strlen(argv[1]));  // an ASCII path
    g_dll = LoadLibraryW(dll.c_str());
    if (!g_dll) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 3;
    }
    std::string cmd = argv[2];
    if (cmd == "offset") {
        for (int i = 3; i < argc; i++) printf("%lld\n", (long long)RT(__zirkrt_local_offset)(atoll(argv[i])));
        return 0;
    }
    if ((cmd == "stat" || cmd == "lstat") && argc == 4) {
        RtStat st;
        int64_t r = (cmd == "stat" ? RT(__zirkrt_stat) : RT(__zirkrt_lstat))(u8(argv[3]), strlen(argv[3]), &st);
        if (r) {
            printf("error %lld\n", (long long)r);
            return 1;
        }
        // The time is in nanoseconds and is printed in whole seconds: 1700000000123456789 gives
        // 1700000000. The reserved fields are printed as well, so the caller can check them.
        printf("%lld %llu %lld %lld %lld %lld\n", (long long)st.kind, (unsigned long long)st.size,
               (long long)(st.modified / 1000000000), (long long)st.read_only, (long long)st.reserved0,
               (long long)st.reserved1);
        return 0;
    }
    if (cmd == "readdir" && argc == 4) {
        int64_t d = RT(__zirkrt_opendir)(u8(argv[3]), strlen(argv[3]));
        if (d < 0) {
            printf("error %lld\n", (long long)d);
            return 1;
        }
        uint8_t name[1024];
        int64_t kind, n;
        // A positive result is the length of the name, which is printed by that length and needs
        // no terminator. After the loop n still tells the end of the directory (0) from an error
        // (negative).
        while ((n = RT(__zirkrt_readdir)(d, name, sizeof name, &kind)) > 0)
            printf("%lld %.*s\n", (long long)kind, (int)n, (const char *)name);
        RT(__zirkrt_closedir)(d);
        return n == 0 ? 0 : 1;
    }
    if (cmd == "resolve" && argc == 4) {
        RtNetAddr out[64];
        int64_t n = RT(__zirkrt_resolve)(u8(argv[3]), strlen(argv[3]), 80, out, 64);
        if (n < 0) {
            printf("error %lld\n", (long long)n);
            return 1;
        }
        // The result can be larger than the capacity because it counts the addresses found, so the
        // loop also stops at the 64 that fit.
        for (int64_t i = 0; i < n && i < 64; i++) print_addr(out[i]);
        return 0;
    }
    if (cmd == "roots" && argc == 4) {
        int64_t need = RT(__zirkrt_system_roots)(nullptr, 0);
        if (need < 0) {
            printf("error %lld\n", (long long)need);
            return 1;
        }
        // One spare byte keeps the vector from being empty when there are no certificates. The
        // fill must report the same size as the first call, or the command fails before the file
        // is created.
        std::vector<uint8_t> buf(need + 1);
        if (RT(__zirkrt_system_roots)(buf.data(), need) != need) return 1;
        FILE *f = fopen(argv[3], "wb");
        if (!f) return 1;
        fwrite(buf.data(), 1, need, f);
        fclose(f);
        printf("%lld\n", (long long)need);
        return 0;
    }
    if ((cmd == "echo" || cmd == "udp") && argc == 6) {
        int kind = atoi(argv[3]);
        RtNetAddr to = loopback(kind, atoi(argv[4]));
        int64_t s = RT(__zirkrt_sock_open)(kind, cmd == "echo" ? 1 : 2);
        if (s < 0) {
            printf("error open %lld\n", (long long)s);
            return 1;
        }
        int64_t r;
        if (cmd == "echo") {
            if ((r = RT(__zirkrt_sock_connect)(s, &to, 5000)) != 0) {
                printf("error connect %lld\n", (long long)r);
                return 1;
            }
            int64_t len = strlen(argv[5]);
            // A send may take part of the text, so the loop goes on from where it stopped: with 10
            // bytes and a first result of 4, the next call sends the remaining 6.
            for (int64_t sent = 0; sent < len; sent += r)
                if ((r = RT(__zirkrt_sock_send)(s, argv[5] + sent, len - sent)) <= 0) return 1;
            // Ends the sending side while receiving stays open. A server that echoes until the end
            // of input, as serve does, would otherwise keep waiting, and so would the loop below.
            RT(__zirkrt_sock_shutdown)(s, 1);
            std::string got;
            char buf[4096];
            while ((r = RT(__zirkrt_sock_recv)(s, buf, sizeof buf)) > 0) got.append(buf, r);
            printf("%s\n", got.c_str());
        } else {
            // Datagrams can get lost, so the receive below gets a time-out instead of waiting
            // forever for a reply.
            RT(__zirkrt_sock_set)(s, 2, 5000);
            r = RT(__zirkrt_sock_send_to)(s, argv[5], strlen(argv[5]), &to);
            if (r < 0) {
                printf("error send %lld\n", (long long)r);
                return 1;
            }
            char buf[4096];
            RtNetAddr from;
            int64_t trunc;
            r = RT(__zirkrt_sock_recv_from)(s, buf, sizeof buf, &from, &trunc);
            if (r < 0) {
                printf("error recv %lld\n", (long long)r);
                return 1;
            }
            printf("%.*s\n", (int)r, buf);
        }
        RT(__zirkrt_sock_close)(s);
        return 0;
    }
    if (cmd == "serve" && argc == 5) {
        int kind = atoi(argv[3]);
        RtNetAddr any = loopback(kind, 0);
        int64_t s = RT(__zirkrt_sock_open)(kind, 1);
        if (s < 0 || RT(__zirkrt_sock_bind)(s, &any) || RT(__zirkrt_sock_listen)(s, 4)) return 1;
        RtNetAddr me;
        RT(__zirkrt_sock_name)(s, 0, &me);
        // The port is written after the listen, so a client that has read it can connect even
        // before accept is called.
        FILE *f = fopen(argv[4], "w");
        fprintf(f, "%d\n", me.bytes[2] | (me.bytes[3] << 8));
        fclose(f);
        RtNetAddr peer;
        // The limit ends the process when no client comes. After that the echo loop runs until the
        // client ends its sending side or a receive fails.
        int64_t c = RT(__zirkrt_sock_accept)(s, &peer, 20000);
        if (c < 0) {
            printf("error accept %lld\n", (long long)c);
            return 1;
        }
        char buf[4096];
        int64_t r;
        while ((r = RT(__zirkrt_sock_recv)(c, buf, sizeof buf)) > 0) RT(__zirkrt_sock_send)(c, buf, r);
        RT(__zirkrt_sock_close)(c);
        RT(__zirkrt_sock_close)(s);
        printf("served\n");
        return 0;
    }
    if (cmd == "interfaces") {
        int64_t need = RT(__zirkrt_interfaces)(nullptr, 0);
        if (need < 0) {
            printf("error %lld\n", (long long)need);
            return 1;
        }
        std::vector<uint8_t> buf(need + 8);
        if (RT(__zirkrt_interfaces)(buf.data(), need) != need) return 1;
        for (int64_t at = 0; at < need;) {
            // The words are read in place, which relies on records that start at multiples of 8;
            // the padding of the name keeps that so.
            int64_t *w = (int64_t *)(buf.data() + at);
            int64_t n = w[2], c = w[3];
            printf("if %lld flags %lld name %.*s addrs %lld\n", (long long)w[0], (long long)w[1], (int)n,
                   (const char *)(w + 4), (long long)c);
            // With a name of 5 bytes in a record at 0, the addresses start at 32 + 8 = 40, and two
            // of them put the next record at 40 + 64 = 104.
            int64_t addrs = at + 32 + ((n + 7) & ~7);
            for (int64_t i = 0; i < c; i++) {
                RtNetAddr a;
                memcpy(&a, buf.data() + addrs + 32 * i, 24);
                printf("  prefix %lld ", (long long)*(int64_t *)(buf.data() + addrs + 32 * i + 24));
                print_addr(a);
            }
            at = addrs + 32 * c;
        }
        return 0;
    }
    // A known command with the wrong number of arguments ends up here too.
    fprintf(stderr, "unknown command\n");
    return 2;
}

// Arguments arrive as UTF-16 and are handed on as UTF-8, the library's text form.
int wmain(int argc, wchar_t **wargv) {
    std::vector<std::string> args;
    std::vector<char *> argv;
    for (int i = 0; i < argc; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        // The measured size includes the terminator, which std::string keeps by itself: "ab" gives
        // n = 3 and a string of 2. The second call then writes its zero onto the string's own. A
        // failed conversion leaves an empty argument.
        std::string s(n > 0 ? n - 1 : 0, 0);
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, s.data(), n, nullptr, nullptr);
        args.push_back(s);
    }
    // The pointers are taken after the last push_back, because a growing vector moves its strings
    // and pointers taken earlier could dangle. args owns the text and must outlive run.
    for (std::string &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
