// Test helper: the generator of the randomized checks (splitmix64), which
// repeat exactly from their seed.
#pragma once

#include "front/base.h"

namespace {

struct SplitMix64 {
    u64 s;
    u64 next() {
        s += 0x9E3779B97F4A7C15ull;
        u64 z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    u64 below(u64 n) { return next() % n; }
    // A value of random bit length, so small and large magnitudes both occur.
    u64 any_width() { return next() >> (next() % 64); }
};

}  // namespace
