// The optimiser's sorts against the standard library's, at lengths on both
// sides of the switch from insertion to heap sort, with many repeated keys.
#include "tac/opt_sort.h"
#include "tac/test_rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const u32 k_lengths[] = {0, 1, 2, 3, 23, 24, 25, 26, 63, 64, 65, 200, 1000, 4097};

TEST(OptSort, WordsAndPairsComeOutInOrderWithEveryElementKept) {
    SplitMix64 rng{51};
    for (u32 n : k_lengths) {
        for (u64 spread : {2ull, 50ull, 1ull << 40}) {  // few distinct keys to nearly all distinct
            std::vector<u32> a(n);
            std::vector<u64> b(n), pairs(2 * (size_t)n);
            std::vector<std::pair<u64, u64>> want(n);
            for (u32 i = 0; i < n; i++) {
                a[i] = (u32)rng.below(spread < 0xffffffffull ? spread : 0xffffffffull);
                b[i] = rng.below(spread) << (spread > 1000 ? 20 : 0);
                pairs[2 * i] = rng.below(spread);
                pairs[2 * i + 1] = rng.below(4) * 1000 + (n - i);  // ties broken, not in input order
                want[i] = {pairs[2 * i], pairs[2 * i + 1]};
            }
            std::vector<u32> ea = a;
            std::vector<u64> eb = b;
            std::sort(ea.begin(), ea.end());
            std::sort(eb.begin(), eb.end());
            std::sort(want.begin(), want.end());
            opt_sort_u32(a.data(), n);
            opt_sort_u64(b.data(), n);
            opt_sort_pairs(pairs.data(), n);
            EXPECT_EQ(a, ea) << "n " << n << " spread " << spread;
            EXPECT_EQ(b, eb) << "n " << n << " spread " << spread;
            for (u32 i = 0; i < n; i++) {
                ASSERT_EQ(pairs[2 * i], want[i].first) << "n " << n << " at " << i;
                ASSERT_EQ(pairs[2 * i + 1], want[i].second) << "n " << n << " at " << i;
            }
        }
    }
}

}  // namespace
