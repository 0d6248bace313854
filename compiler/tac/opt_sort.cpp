/*
 * Sorts word arrays ascending in place, switching from insertion to heap sort once the count
 * passes a fixed limit. Single words of either width go through one template. Pairs lie flat as
 * key then tie-break, element i at words 2i and 2i + 1, and have their own copy of both
 * algorithms. Zero or one element passes through the insertion loop untouched.
 */
#include "opt_sort.h"

namespace {

// Up to this many elements insertion beats the heap's scattered steps.
constexpr u32 k_insertion_max = 24;

template <typename T>
void sort_words(T *v, u32 n) {
    if (n <= k_insertion_max) {
        for (u32 i = 1; i < n; i++) {
            T x = v[i];
            u32 j = i;
            for (; j > 0 && x < v[j - 1]; j--) v[j] = v[j - 1];
            v[j] = x;
        }
        return;
    }
    // Heap sort: a max-heap built bottom-up, then the largest moved to the
    // end one by one.
    auto sift = [v](u32 at, u32 end) {
        T x = v[at];
        for (;;) {
            u32 c = 2 * at + 1;
            if (c >= end) break;
            if (c + 1 < end && v[c] < v[c + 1]) c++;
            if (!(x < v[c])) break;
            v[at] = v[c];
            at = c;
        }
        v[at] = x;
    };
    // Slots from n / 2 up have no child. With n = 25 the left child of slot 12 would be 25, past
    // the end, so sifting starts at slot 11, whose children are 23 and 24.
    for (u32 i = n / 2; i-- > 0;) sift(i, n);
    for (u32 end = n; end-- > 1;) {
        T t = v[0];
        v[0] = v[end];
        v[end] = t;
        sift(0, end);
    }
}

bool pair_less(u64 ak, u64 at, const u64 *b) { return ak != b[0] ? ak < b[0] : at < b[1]; }

void sift_pairs(u64 *v, u32 at, u32 end) {
    u64 xk = v[2 * at], xt = v[2 * at + 1];
    for (;;) {
        u32 c = 2 * at + 1;
        if (c >= end) break;
        // The right child is taken only when it lies inside the heap and is greater, so the larger
        // child moves up.
        if (c + 1 < end && pair_less(v[2 * c], v[2 * c + 1], v + 2 * (c + 1))) c++;
        if (!pair_less(xk, xt, v + 2 * c)) break;
        v[2 * at] = v[2 * c], v[2 * at + 1] = v[2 * c + 1];
        at = c;
    }
    v[2 * at] = xk, v[2 * at + 1] = xt;
}

}  // namespace

void opt_sort_u32(u32 *v, u32 n) { sort_words(v, n); }

void opt_sort_u64(u64 *v, u32 n) { sort_words(v, n); }

void opt_sort_pairs(u64 *v, u32 n) {
    if (n <= k_insertion_max) {
        for (u32 i = 1; i < n; i++) {
            u64 xk = v[2 * i], xt = v[2 * i + 1];
            u32 j = i;
            for (; j > 0 && pair_less(xk, xt, v + 2 * (j - 1)); j--) v[2 * j] = v[2 * j - 2], v[2 * j + 1] = v[2 * j - 1];
            v[2 * j] = xk, v[2 * j + 1] = xt;
        }
        return;
    }
    for (u32 i = n / 2; i-- > 0;) sift_pairs(v, i, n);
    for (u32 end = n; end-- > 1;) {
        u64 tk = v[0], tt = v[1];
        v[0] = v[2 * end], v[1] = v[2 * end + 1];
        v[2 * end] = tk, v[2 * end + 1] = tt;
        sift_pairs(v, 0, end);
    }
}
