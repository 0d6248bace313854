// A C++ exception thrown below built code and caught above it: the unwinder
// walks through the built functions' frames by their unwind records.
#include <cstdint>

extern "C" __declspec(dllexport) void thrower(int64_t v) { throw v; }

extern "C" __declspec(dllexport) int64_t trycall(int64_t (*cb)(int64_t), int64_t x) {
    try {
        return cb(x);
    } catch (int64_t v) {
        return 1000 + v;
    }
}
