// Sockets on the loopback addresses, polling, options, name resolution of
// localhost, interfaces and root certificates (outside judges in *_cli.sh).
#include "rt_test.h"
#include <atomic>
#include <thread>

namespace {

RtNetAddr loopback(int kind, int port) {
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

// The inverse of the port bytes in loopback: 0x90 | (0x1F << 8) is 8080. The bytes are unsigned,
// so the result lies between 0 and 65535.
int port_of(const RtNetAddr &a) { return a.bytes[2] | (a.bytes[3] << 8); }

// The record for a local socket holds a pointer and a length, not the characters, so the string
// must outlive the use of the address. The length stands at offset 12, which is no multiple of 8,
// hence the memcpy instead of a direct 64-bit store.
RtNetAddr local_path(const std::string &path) {
    RtNetAddr a = {};
    a.bytes[0] = 3;
    const uint8_t *p = u8(path);
    int64_t n = n8(path);
    memcpy(a.bytes + 4, &p, 8);
    memcpy(a.bytes + 12, &n, 8);
    return a;
}

// A listening stream socket on the loopback address of the kind; its port.
int64_t listener(int kind, int *port) {
    int64_t s = RT(__zirkrt_sock_open)(kind, 1);
    // Port 0 lets the system choose a free port, so tests do not collide on a fixed one. The real
    // port is known after the bind, which is why the name is read back below. The caller closes
    // the socket.
    RtNetAddr a = loopback(kind, 0);
    EXPECT_EQ(RT(__zirkrt_sock_bind)(s, &a), 0);
    EXPECT_EQ(RT(__zirkrt_sock_listen)(s, 16), 0);
    RtNetAddr me;
    EXPECT_EQ(RT(__zirkrt_sock_name)(s, 0, &me), 0);
    *port = port_of(me);
    return s;
}

TEST(RtNet, OpenChecksKindThenType) {
    auto open = RT(__zirkrt_sock_open);
    // Kind 3 with type 2 is a pair of known values that do not go together, which has its own
    // code, -12. Values outside the known range give -7, also when both are wrong.
    EXPECT_EQ(open(3, 2), -12);
    EXPECT_EQ(open(4, 9), -7);
    EXPECT_EQ(open(0, 1), -7);
    EXPECT_EQ(open(1, 3), -7);
    EXPECT_EQ(RT(__zirkrt_sock_open_nb)(4, 1), -7);
}

TEST(RtNet, StreamEchoOverBothLoopbacks) {
    for (int kind : {1, 2}) {
        int port;
        int64_t l = listener(kind, &port);
        ASSERT_GT(port, 0);
        int64_t c = RT(__zirkrt_sock_open)(kind, 1);
        RtNetAddr to = loopback(kind, port);
        // The system completes the connection into the listen queue, so connect can finish before
        // accept is called and one thread can play both sides.
        ASSERT_EQ(RT(__zirkrt_sock_connect)(c, &to, 5000), 0) << kind;
        RtNetAddr peer;
        int64_t a = RT(__zirkrt_sock_accept)(l, &peer, 5000);
        ASSERT_GT(a, 0);
        EXPECT_EQ(peer.bytes[0], kind);
        EXPECT_EQ(peer.bytes[1], 0);
        RtNetAddr c_name;
        // With 0 sock_name gives the socket's own address, with 1 the address of its peer. The
        // port the client sees as its own must be the one accept reported, and its peer port must
        // be the listener's.
        ASSERT_EQ(RT(__zirkrt_sock_name)(c, 0, &c_name), 0);
        EXPECT_EQ(port_of(c_name), port_of(peer));
        EXPECT_EQ(RT(__zirkrt_sock_name)(c, 1, &c_name), 0);
        EXPECT_EQ(port_of(c_name), port);
        EXPECT_EQ(RT(__zirkrt_sock_set)(c, 4, 1), 0);
        EXPECT_EQ(RT(__zirkrt_sock_send)(c, "hello", 5), 5);
        char buf[16];
        EXPECT_EQ(RT(__zirkrt_sock_recv)(a, buf, sizeof buf), 5);
        EXPECT_EQ(RT(__zirkrt_sock_send)(a, buf, 5), 5);
        EXPECT_EQ(RT(__zirkrt_sock_recv)(c, buf, sizeof buf), 5);
        EXPECT_EQ(std::string(buf, 5), "hello");
        // Of the three values tried, 1 alone is taken: it ends the sending side. The refused calls
        // must leave the stream usable, or the receive of 0 below would prove nothing about the
        // last one.
        EXPECT_EQ(RT(__zirkrt_sock_shutdown)(c, 0), -7);
        EXPECT_EQ(RT(__zirkrt_sock_shutdown)(c, 2), -7);
        EXPECT_EQ(RT(__zirkrt_sock_shutdown)(c, 1), 0);
        EXPECT_EQ(RT(__zirkrt_sock_recv)(a, buf, sizeof buf), 0);  // the peer closed its side
        EXPECT_EQ(RT(__zirkrt_sock_close)(a), 0);
        EXPECT_EQ(RT(__zirkrt_sock_close)(c), 0);
        EXPECT_EQ(RT(__zirkrt_sock_close)(l), 0);
        EXPECT_LT(RT(__zirkrt_sock_close)(l), 0);  // closed twice
        EXPECT_LT(RT(__zirkrt_sock_send)(c, "x", 1), 0);
    }
}

TEST(RtNet, Ipv6SocketsAreIpv6Only) {
    int64_t s = RT(__zirkrt_sock_open)(2, 1);
    RtNetAddr any = {};
    any.bytes[0] = 2;  // the unspecified address, port 0
    ASSERT_EQ(RT(__zirkrt_sock_bind)(s, &any), 0);
    ASSERT_EQ(RT(__zirkrt_sock_listen)(s, 4), 0);
    RtNetAddr me;
    RT(__zirkrt_sock_name)(s, 0, &me);
    int64_t c = RT(__zirkrt_sock_open)(1, 1);
    RtNetAddr to = loopback(1, port_of(me));
    EXPECT_EQ(RT(__zirkrt_sock_connect)(c, &to, 5000), -13);
    RT(__zirkrt_sock_close)(c);
    RT(__zirkrt_sock_close)(s);
}

TEST(RtNet, AddressesAreChecked) {
    int64_t s = RT(__zirkrt_sock_open)(1, 1);
    RtNetAddr bad = {};
    bad.bytes[0] = 9;
    EXPECT_EQ(RT(__zirkrt_sock_connect)(s, &bad, 0), -7);
    EXPECT_EQ(RT(__zirkrt_sock_connect)(s, nullptr, 0), -7);
    EXPECT_EQ(RT(__zirkrt_sock_bind)(s, &bad), -7);
    // The two lengths lie on either side of the limit: 108 bytes must be refused, while "C:/" and
    // 104 letters make 107, which must pass the check.
    std::string p108(108, 'p'), p107 = "C:/" + std::string(104, 'q');
    RtNetAddr a108 = local_path(p108);
    EXPECT_EQ(RT(__zirkrt_sock_connect)(s, &a108, 0), -7);
    RtNetAddr empty = local_path("");
    EXPECT_EQ(RT(__zirkrt_sock_bind)(s, &empty), -7);
    // The explicit length 3 keeps the zero byte inside the string; without it the constructor
    // would stop after "a".
    std::string with_nul("a\0b", 3);
    RtNetAddr nul = local_path(with_nul);
    EXPECT_EQ(RT(__zirkrt_sock_bind)(s, &nul), -7);
    RtNetAddr to_nowhere = loopback(1, 9);
    // The length is above 2147483647, the largest signed 32-bit value. It has to be refused before
    // the buffer is read, since that holds just the one letter.
    EXPECT_EQ(RT(__zirkrt_sock_send_to)(s, "x", 3000000000LL, &to_nowhere), -7);
    EXPECT_EQ(RT(__zirkrt_sock_send_to)(s, "x", 1, &bad), -7);
    RT(__zirkrt_sock_close)(s);
    // A path of 107 bytes converts; a local socket on a missing file gives -1.
    int64_t u = RT(__zirkrt_sock_open)(3, 1);
    // Where the system has no local sockets the rest cannot be judged, so the test ends with a
    // note and does not fail.
    if (u < 0) {
        printf("note: no local sockets here (%lld)\n", (long long)u);
        return;
    }
    RtNetAddr a107 = local_path(p107);
    int64_t r = RT(__zirkrt_sock_connect)(u, &a107, -1);
    EXPECT_NE(r, -7);
    EXPECT_EQ(r, -1);
    RT(__zirkrt_sock_close)(u);
}

TEST(RtNet, ConnectInTheBackgroundAndItsOutcome) {
    int port;
    int64_t l = listener(1, &port);
    int64_t c = RT(__zirkrt_sock_open)(1, 1);
    RtNetAddr to = loopback(1, port);
    // A time-out of 0 starts the connect and returns 0 even while it is still under way, so 0 is
    // no proof of a connection. Poll for writing (2) tells when it is settled, and sock_error
    // tells how.
    EXPECT_EQ(RT(__zirkrt_sock_connect)(c, &to, 0), 0);
    RtPollEntry e = {c, 2, 0};
    EXPECT_EQ(RT(__zirkrt_sock_poll)(&e, 1, 5000), 1);
    EXPECT_EQ(e.requested, 2u);
    EXPECT_EQ(e.reported & 2, 2u);
    EXPECT_EQ(RT(__zirkrt_sock_error)(c), 0);
    // The socket stays non-blocking: a receive with nothing there would block.
    char buf[4];
    EXPECT_EQ(RT(__zirkrt_sock_recv)(c, buf, sizeof buf), -22);
    RT(__zirkrt_sock_close)(c);
    // A refused connection: reported by poll, read with sock_error.
    RT(__zirkrt_sock_close)(l);
    // The listener is gone but the address still holds its port, so this connect has nobody to
    // answer it. The refusal may come from connect itself or later through poll, and both ways are
    // accepted.
    c = RT(__zirkrt_sock_open)(1, 1);
    int64_t r = RT(__zirkrt_sock_connect)(c, &to, 0);
    if (r == 0) {
        e = {c, 2, 0};
        EXPECT_EQ(RT(__zirkrt_sock_poll)(&e, 1, 5000), 1);
        // A failed connect may show up as writable (2), hang-up (4) or error (8), so one of these
        // bits is enough.
        EXPECT_NE(e.reported & (2 | 4 | 8), 0u);
        EXPECT_EQ(RT(__zirkrt_sock_error)(c), -13);
    } else {
        EXPECT_EQ(r, -13);  // refused at once
    }
    RT(__zirkrt_sock_close)(c);
    c = RT(__zirkrt_sock_open)(1, 1);
    EXPECT_EQ(RT(__zirkrt_sock_connect)(c, &to, 3000), -13);
    EXPECT_EQ(RT(__zirkrt_sock_connect)(c, &to, -1) < 0, true);
    RT(__zirkrt_sock_close)(c);
}

// A listener whose queue is full never answers further connects (the system
// drops their requests): a connect with a positive time-out gives -21 and
// leaves the socket non-blocking.
TEST(RtNet, ConnectToAnAddressThatNeverAnswersTimesOut) {
    int64_t l = RT(__zirkrt_sock_open)(1, 1);
    RtNetAddr a = loopback(1, 0);
    ASSERT_EQ(RT(__zirkrt_sock_bind)(l, &a), 0);
    ASSERT_EQ(RT(__zirkrt_sock_listen)(l, 0), 0);
    RtNetAddr me;
    ASSERT_EQ(RT(__zirkrt_sock_name)(l, 0, &me), 0);
    // Fill the queue: connects in the background until one stays unanswered.
    std::vector<int64_t> filled;
    int64_t late = 0, r = 0;
    // How many connects the system queues with a backlog of 0 is its own matter, so the loop tries
    // up to 16 and stops at the first that times out. The earlier sockets stay open meanwhile, to
    // keep their places in the queue.
    for (int i = 0; i < 16; i++) {
        int64_t c = RT(__zirkrt_sock_open)(1, 1);
        r = RT(__zirkrt_sock_connect)(c, &me, 300);
        if (r == -21) {
            late = c;
            break;
        }
        filled.push_back(c);
    }
    for (int64_t c : filled) RT(__zirkrt_sock_close)(c);
    RT(__zirkrt_sock_close)(l);
    // Zero means that no connect timed out; the system then gave no case to judge, and the test
    // ends with a note.
    if (!late) {
        printf("note: the system answered every connect (last %lld)\n", (long long)r);
        return;
    }
    EXPECT_EQ(r, -21);
    char buf[4];
    EXPECT_EQ(RT(__zirkrt_sock_recv)(late, buf, sizeof buf) < 0, true);
    RT(__zirkrt_sock_close)(late);
}

TEST(RtNet, AcceptTimeOutsAndNonBlockingListeners) {
    int port;
    int64_t l = listener(1, &port);
    RtNetAddr peer;
    EXPECT_EQ(RT(__zirkrt_sock_accept)(l, nullptr, 0), -7);
    // A time-out of 0 looks once and gives -21 when no client waits, the same code as a limit that
    // runs out.
    EXPECT_EQ(RT(__zirkrt_sock_accept)(l, &peer, 0), -21);
    EXPECT_EQ(RT(__zirkrt_sock_accept)(l, &peer, 100), -21);
    EXPECT_EQ(RT(__zirkrt_sock_set)(l, 2, 200), 0);  // the receive time-out stands in for "no limit"
    EXPECT_EQ(RT(__zirkrt_sock_accept)(l, &peer, -1), -21);
    EXPECT_EQ(RT(__zirkrt_sock_set)(l, 2, -5), 0);  // no time-out again
    EXPECT_EQ(RT(__zirkrt_sock_set)(l, 1, 1), 0);
    EXPECT_EQ(RT(__zirkrt_sock_accept)(l, &peer, 60000), -22);  // at once, whatever the time-out
    int64_t c = RT(__zirkrt_sock_open)(1, 1);
    RtNetAddr to = loopback(1, port);
    ASSERT_EQ(RT(__zirkrt_sock_connect)(c, &to, 5000), 0);
    // Waiting until the listener is readable (1) makes sure that the client is in the queue; the
    // non-blocking accept below would not wait for it.
    RtPollEntry e = {l, 1, 0};
    EXPECT_EQ(RT(__zirkrt_sock_poll)(&e, 1, 5000), 1);
    int64_t a = RT(__zirkrt_sock_accept_nb)(l, &peer, 0);
    ASSERT_GT(a, 0);
    char buf[4];
    // The socket from accept_nb is itself non-blocking: nothing was sent, so the receive gives -22
    // instead of waiting.
    EXPECT_EQ(RT(__zirkrt_sock_recv)(a, buf, sizeof buf), -22);
    RT(__zirkrt_sock_close)(a);
    RT(__zirkrt_sock_close)(c);
    RT(__zirkrt_sock_close)(l);
}

// Many threads opening non-blocking listeners at once: every one is recorded
// (its accept refuses at once with -22 instead of waiting for the time-out).
TEST(RtNet, TheNonBlockingTableUnderConcurrentOpens) {
    // The threads just count their failures; the single expectation runs after the joins. Eight
    // threads with 20 rounds open 160 listeners, with closes mixed in between the opens.
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 20; i++) {
                int64_t s = RT(__zirkrt_sock_open_nb)(1, 1);
                RtNetAddr a = loopback(1, 0);
                RT(__zirkrt_sock_bind)(s, &a);
                RT(__zirkrt_sock_listen)(s, 1);
                RtNetAddr peer;
                if (RT(__zirkrt_sock_accept)(s, &peer, 2000) != -22) wrong++;
                RT(__zirkrt_sock_close)(s);
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RtNet, DatagramsAndTruncation) {
    int64_t r = RT(__zirkrt_sock_open)(1, 2), s = RT(__zirkrt_sock_open)(1, 2);
    RtNetAddr a = loopback(1, 0);
    ASSERT_EQ(RT(__zirkrt_sock_bind)(r, &a), 0);
    RtNetAddr me;
    RT(__zirkrt_sock_name)(r, 0, &me);
    std::string big(2000, 'd');
    EXPECT_EQ(RT(__zirkrt_sock_send_to)(s, big.data(), n8(big), &me), 2000);
    char buf[500];
    RtNetAddr from;
    int64_t truncated = -1;
    // 500 of the 2000 bytes fit. The rest of the datagram is dropped, so the next receive gets
    // "small" and not the remaining 1500 bytes, and it must set the flag back to 0.
    EXPECT_EQ(RT(__zirkrt_sock_recv_from)(r, buf, sizeof buf, &from, &truncated), 500);
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(from.bytes[0], 1);
    RtNetAddr s_name;
    // The sender was not bound by hand: the system gave it a port at its first send, so its name
    // is read after that.
    RT(__zirkrt_sock_name)(s, 0, &s_name);
    EXPECT_EQ(port_of(from), port_of(s_name));
    EXPECT_EQ(RT(__zirkrt_sock_send_to)(s, "small", 5, &me), 5);
    EXPECT_EQ(RT(__zirkrt_sock_recv_from)(r, buf, sizeof buf, &from, &truncated), 5);
    EXPECT_EQ(truncated, 0);
    EXPECT_EQ(RT(__zirkrt_sock_name)(s, 1, &from), -16);  // no peer
    RT(__zirkrt_sock_close)(r);
    RT(__zirkrt_sock_close)(s);
}

TEST(RtNet, PollAndOptionChecks) {
    auto poll = RT(__zirkrt_sock_poll);
    // With no sockets a limited poll is a plain wait that ends with 0. Without a limit it could
    // not end, so -1 is refused.
    EXPECT_EQ(poll(nullptr, 0, 5), 0);
    EXPECT_EQ(poll(nullptr, 0, -1), -7);
    EXPECT_EQ(poll(nullptr, 1025, 0), -7);
    EXPECT_EQ(poll(nullptr, -1, 0), -7);
    EXPECT_EQ(poll(nullptr, 3, 0), -7);
    int64_t s = RT(__zirkrt_sock_open)(1, 1);
    // The second entry uses a number far from the open socket to stand for an invalid one. The old
    // bits in the reported fields must be overwritten, not added to.
    RtPollEntry e[2] = {{s, 0, 0xFFFF}, {s + 1000000, 3, 0}};
    e[0].reported = 0xABCD;
    int64_t n = poll(e, 2, 0);
    // The unconnected socket may or may not report something itself, so the count is 1 or 2.
    ASSERT_GE(n, 1);
    EXPECT_EQ(e[1].reported, 8u);  // an invalid socket is an error
    EXPECT_EQ(e[1].requested, 3u);
    EXPECT_EQ(e[0].reported & ~12u, 0u);  // nothing requested: only hang-up or error
    auto set = RT(__zirkrt_sock_set);
    // Option 7 is known but does not fit this IPv4 stream socket, hence -12; 0 and 8 lie outside
    // the range and give -7.
    EXPECT_EQ(set(s, 7, 1), -12);
    EXPECT_EQ(set(s, 0, 1), -7);
    EXPECT_EQ(set(s, 8, 1), -7);
    // The value is above 4294967295, so it does not fit in 32 bits, and must still be accepted.
    EXPECT_EQ(set(s, 3, 5000000000LL), 0);
    EXPECT_EQ(set(s, 6, 1), 0);
    int port;
    int64_t l = listener(1, &port);
    RT(__zirkrt_sock_close)(l);
    int64_t b = RT(__zirkrt_sock_open)(1, 1);
    RtNetAddr a = loopback(1, 0);
    RT(__zirkrt_sock_bind)(b, &a);
    EXPECT_EQ(RT(__zirkrt_sock_listen)(b, 1LL << 31), 0);
    RT(__zirkrt_sock_close)(b);
    // A negative backlog goes to the system as a 32-bit integer, not cut to 0.
    for (int64_t backlog : {-1LL, INT64_MIN}) {
        b = RT(__zirkrt_sock_open)(1, 1);
        RT(__zirkrt_sock_bind)(b, &a);
        EXPECT_EQ(RT(__zirkrt_sock_listen)(b, backlog), 0) << backlog;
        RT(__zirkrt_sock_close)(b);
    }
    RT(__zirkrt_sock_close)(s);
}

TEST(RtNet, ResolveLocalhost) {
    auto resolve = RT(__zirkrt_resolve);
    // A null buffer with capacity 0 asks for the count alone. The second call gets room for n
    // records, with two more behind them filled with 0x77 as a guard.
    int64_t n = resolve(u8("localhost"), 9, 8080, nullptr, 0);
    ASSERT_GT(n, 0);
    std::vector<RtNetAddr> out(n + 2);
    memset(out.data(), 0x77, out.size() * sizeof(RtNetAddr));
    EXPECT_EQ(resolve(u8("localhost"), 9, 8080, out.data(), n), n);
    bool v4 = false;
    for (int64_t i = 0; i < n; i++) {
        EXPECT_EQ(port_of(out[i]), 8080);
        EXPECT_TRUE(out[i].bytes[0] == 1 || out[i].bytes[0] == 2);
        if (out[i].bytes[0] == 1 && out[i].bytes[4] == 127) v4 = true;
    }
    EXPECT_TRUE(v4);
    EXPECT_EQ(out[n].bytes[0], 0x77);  // nothing past the capacity
    std::string long_name(254, 'a');
    EXPECT_EQ(resolve(u8(long_name), 254, 0, nullptr, 0), -7);
    EXPECT_EQ(resolve(u8(""), 0, 0, nullptr, 0), -7);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the name is not
    // valid text.
    const uint8_t bad[] = {0xC3, 0x28};
    EXPECT_EQ(resolve(bad, 2, 0, nullptr, 0), -7);
}

TEST(RtNet, InterfacesAndRootsFillWhatTheyMeasured) {
    // Both functions are called in the same way: ask for the size, then fill. A capacity of 0 must
    // leave a real buffer untouched, and the 16 spare bytes of 0xEE show a write past the end.
    for (auto fn : {RT(__zirkrt_interfaces), RT(__zirkrt_system_roots)}) {
        int64_t need = fn(nullptr, 0);
        ASSERT_GE(need, 0);
        std::vector<uint8_t> buf(need + 16, 0xEE);
        EXPECT_EQ(fn(buf.data(), 0), need);
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(fn(buf.data(), need), need);
        EXPECT_EQ(buf[need], 0xEE);
    }
    int64_t need = RT(__zirkrt_interfaces)(nullptr, 0);
    std::vector<uint8_t> buf(need);
    RT(__zirkrt_interfaces)(buf.data(), need);
    bool loop = false;
    for (int64_t at = 0; at < need;) {
        int64_t w[4];
        memcpy(w, buf.data() + at, 32);
        EXPECT_EQ(at % 8, 0);
        // A record is four 64-bit words, the name padded to a multiple of 8, then 32 bytes per
        // address. w[2] is the name's length and w[3] the number of addresses. A name of 9 bytes
        // takes 16, so its addresses start 48 bytes after the record.
        int64_t addrs = at + 32 + ((w[2] + 7) & ~7);
        for (int64_t i = 0; i < w[3]; i++) {
            const uint8_t *e = buf.data() + addrs + 32 * i;
            if (e[0] == 1 && e[4] == 127 && e[7] == 1) {
                loop = true;
                uint64_t prefix;
                memcpy(&prefix, e + 24, 8);
                EXPECT_EQ(prefix, 8u);
            }
        }
        at = addrs + 32 * w[3];
        // A wrong length or count would send the walk past the buffer, so this stops the test
        // instead of going on.
        ASSERT_LE(at, need);
    }
    EXPECT_TRUE(loop) << "the loopback adapter with 127.0.0.1";
}

}  // namespace
