// libFuzzer target: the register allocator's validator on random functions
// grown from the input (its bytes seed the function generator). Any result
// the checker rejects, or a failed allocation, aborts.
#include <cstdio>
#include <cstdlib>

#include "../codegen/ra_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    u64 seed = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; i++) seed = (seed ^ data[i]) * 0x100000001b3ull;
    SplitMix64 rng{seed};
    RaFn fn = ra_random_fn(rng);
    RaProblem p = fn.problem();
    RaResult r;
    if (!ra_allocate(&p, &r)) abort();
    std::string err = ra_check(p, r);
    if (!err.empty()) {
        fprintf(stderr, "%s\n%s", err.c_str(), ra_dump(p, r).c_str());
        abort();
    }
    ra_result_free(&r);
    return 0;
}
