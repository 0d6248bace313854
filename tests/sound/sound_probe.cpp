// The sound library's probe for the checks judged from the Linux side:
//   sound_probe DLL tone FREQ VOLUME SECONDS      plays a sine through an output
//       stream (48 kHz stereo f32) and prints "written N played M" after draining
//   sound_probe DLL capture FREQ SECONDS OUT.raw  plays a sine and records the
//       default capture device at the same time (48 kHz mono s16) into OUT.raw
//   sound_probe DLL clips                         plays a clip of constant 1000 and,
//       200 ms later, one of constant 4000 at volume 0.5, overlapping on two voices
//   sound_probe DLL pool                          more plays than voices, a clip of
//       another rate, stops, frees and an empty clip: prints each result
//   sound_probe DLL lost SECONDS                  writes for SECONDS while the
//       check unloads the sink, printing each write's result when it changes
#include "sound_lib.h"
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

static const double k_pi = 3.14159265358979323846;

static std::vector<float> sine_f32(double freq, int64_t frames, int channels, int64_t rate) {
    std::vector<float> out((size_t)(frames * channels));
    for (int64_t i = 0; i < frames; i++) {
        float v = (float)(0.5 * sin(2 * k_pi * freq * (double)i / (double)rate));
        for (int c = 0; c < channels; c++) out[(size_t)(i * channels + c)] = v;
    }
    return out;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    SoundLib l;
    if (!sound_lib_load(&l, argv[1])) {
        fprintf(stderr, "cannot load the library\n");
        return 3;
    }
    const wchar_t* cmd = argv[2];
    const int64_t rate = 48000;
    if (!wcscmp(cmd, L"tone") && argc >= 6) {
        double freq = _wtof(argv[3]);
        float volume = (float)_wtof(argv[4]);
        int64_t frames = (int64_t)(_wtof(argv[5]) * rate);
        std::vector<float> pcm = sine_f32(freq, frames, 2, rate);
        void* s = nullptr;
        int64_t st = l.open(rate, 2, 2, 4800, &s);
        if (st != 0) { printf("open %lld\n", (long long)st); return 1; }
        l.set_volume(s, volume);
        l.start(s);
        int64_t written = l.write(s, pcm.data(), frames, 1);
        int64_t drained = l.drain(s);
        int64_t played = l.played(s);
        printf("written %lld played %lld drain %lld\n", (long long)written, (long long)played, (long long)drained);
        l.close(s);
        return 0;
    }
    if (!wcscmp(cmd, L"capture") && argc >= 6) {
        double freq = _wtof(argv[3]);
        int64_t frames = (int64_t)(_wtof(argv[4]) * rate);
        std::vector<float> pcm = sine_f32(freq, frames, 2, rate);
        void* out = nullptr;
        void* in = nullptr;
        int64_t st = l.open(rate, 2, 2, 4800, &out);
        if (st != 0) { printf("open %lld\n", (long long)st); return 1; }
        st = l.input_open(rate, 1, 1, 4800, nullptr, 0, &in);
        if (st != 0) { printf("input_open %lld\n", (long long)st); return 1; }
        l.start(out);
        l.input_start(in);
        std::vector<int16_t> got((size_t)frames);
        int64_t sent = 0, have = 0;
        while (have < frames) {
            if (sent < frames) {
                int64_t n = l.write(out, pcm.data() + sent * 2, frames - sent, 0);
                if (n < 0) { printf("write %lld\n", (long long)n); return 1; }
                sent += n;
            }
            int64_t n = l.input_read(in, got.data() + have, frames - have, 0);
            if (n < 0) { printf("read %lld\n", (long long)n); return 1; }
            have += n;
            if (n == 0) WaitForSingleObject(l.input_wait_handle(in), 20);
        }
        FILE* f = _wfopen(argv[5], L"wb");
        if (!f) return 1;
        fwrite(got.data(), 2, got.size(), f);
        fclose(f);
        printf("captured %lld overruns %lld\n", (long long)have, (long long)l.input_overruns(in));
        l.input_close(in);
        l.close(out);
        return 0;
    }
    if (!wcscmp(cmd, L"clips")) {
        std::vector<int16_t> a(28800, 1000), b(28800, 4000);
        void* ca = nullptr;
        void* cb = nullptr;
        if (l.clip_load(rate, 1, a.data(), 28800, &ca) != 0 || l.clip_load(rate, 1, b.data(), 28800, &cb) != 0) return 1;
        int64_t pa = l.clip_play(ca, 1.0f);
        Sleep(200);
        int64_t pb = l.clip_play(cb, 0.5f);
        Sleep(1000);
        printf("play %lld %lld\n", (long long)pa, (long long)pb);
        l.clip_free(ca);
        l.clip_free(cb);
        // The voices live until the process ends; ending it without unloading
        // the audio driver keeps Wine's driver thread from faulting on exit.
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 0);
        return 0;
    }
    if (!wcscmp(cmd, L"pool")) {
        std::vector<int16_t> pcm(4800 * 2, 3000);
        void* a = nullptr;
        void* b = nullptr;
        void* empty = nullptr;
        // One call per statement: the order of a call's arguments is unspecified.
        int64_t la = l.clip_load(rate, 2, pcm.data(), 4800, &a);
        int64_t lb = l.clip_load(22050, 1, pcm.data(), 2205, &b);
        int64_t le = l.clip_load(rate, 1, nullptr, 0, &empty);
        printf("load %lld %lld %lld\n", (long long)la, (long long)lb, (long long)le);
        // More plays than voices: the oldest is cut off, never an error.
        printf("plays");
        for (int i = 0; i < 10; i++) printf(" %lld", (long long)l.clip_play(a, 0.5f));
        printf("\n");
        // A clip of another rate takes a voice too (one is replaced).
        printf("other rate %lld\n", (long long)l.clip_play(b, 1.0f));
        int64_t s1 = l.clip_stop(a);
        int64_t s2 = l.clip_stop(a);
        printf("stop %lld %lld\n", (long long)s1, (long long)s2);
        // Freeing a playing clip stops it first; an empty clip plays and stops.
        int64_t p1 = l.clip_play(a, 1.0f);
        int64_t f1 = l.clip_free(a);
        printf("play then free %lld %lld\n", (long long)p1, (long long)f1);
        int64_t p2 = l.clip_play(empty, 1.0f);
        int64_t f2 = l.clip_free(empty);
        printf("empty %lld %lld\n", (long long)p2, (long long)f2);
        printf("free %lld\n", (long long)l.clip_free(b));
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 0);
        return 0;
    }
    if (!wcscmp(cmd, L"lost") && argc >= 4) {
        int64_t end = (int64_t)GetTickCount64() + (int64_t)(_wtof(argv[3]) * 1000);
        std::vector<float> pcm = sine_f32(440, 4800, 2, rate);
        void* s = nullptr;
        int64_t st = l.open(rate, 2, 2, 4800, &s);
        if (st != 0) { printf("open %lld\n", (long long)st); return 1; }
        l.start(s);
        printf("started\n");
        fflush(stdout);
        int64_t last = 1;
        while ((int64_t)GetTickCount64() < end) {
            int64_t n = l.write(s, pcm.data(), 4800, 1);
            int64_t r = n < 0 ? n : 0;
            if (r != last) { printf("write %lld\n", (long long)r); fflush(stdout); last = r; }
            if (n < 0 && n != -4) break;
            if (n == -4) Sleep(50);
        }
        printf("played %lld\n", (long long)l.played(s));
        l.close(s);
        return 0;
    }
    return 2;
}
