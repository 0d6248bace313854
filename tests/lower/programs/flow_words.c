/*
 * Scans a text once, byte by byte, counting lines, words, letters and occurrences of "the", and
 * remembering the longest word. start holds the index where the current word began, or -1 between
 * words; a whitespace byte closes the word. Words are pointer and length pairs into the text, so
 * nothing is copied.
 */
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <stdbool.h>
static bool is_space(uint8_t b) { return b == 32 || b == 10 || b == 9; }
static bool same(const uint8_t *a, int64_t an, const uint8_t *b, int64_t bn) {
    if (an != bn) return false;
    for (int64_t i = 0; i < an; i++) if (a[i] != b[i]) return false;
    return true;
}
static void show(const uint8_t *w, int64_t n) { for (int64_t i = 0; i < n; i++) printf("%c", (int32_t)w[i]); }
int main(void) {
    const uint8_t *text = (const uint8_t *)"the quick brown fox\njumps over the lazy dog\nthe end\n";
    int64_t len = (int64_t)strlen((const char *)text);
    int64_t words = 0, lines = 0, start = -1, thes = 0;
    const uint8_t *longest = text; int64_t longest_n = 0;
    int32_t hist[26] = {0};
    for (int64_t i = 0; i < len; i++) {
        uint8_t b = text[i];
        if (b == 10) lines++;
        if (b >= 97 && b <= 122) hist[b - 97] += 1;
        /* A word is counted when the space after it is seen, so the last one depends on the
           trailing newline. */
        if (is_space(b)) {
            if (start >= 0) {
                const uint8_t *w = text + start; int64_t wn = i - start;
                words++;
                /* Strict comparison keeps the first of equal lengths, so "quick" wins over "brown"
                   and "jumps". */
                if (wn > longest_n) { longest = w; longest_n = wn; }
                if (same(w, wn, (const uint8_t *)"the", 3)) thes++;
                start = -1;
            }
        } else if (start < 0) start = i;
    }
    printf("%lld words, %lld lines, %lld x the, longest ", (long long)words, (long long)lines, (long long)thes);
    show(longest, longest_n);
    printf(" (%lld)\n", (long long)longest_n);
    for (int k = 0; k < 26; k++) if (hist[k] > 1) printf("%c%d ", k + 97, hist[k]);
    printf("\n");
    /* The last 8 bytes are "the end" plus a newline, so the first 3 of them show "the". */
    const uint8_t *tail = text + len - 8;
    show(tail, 3);
    printf("|%lld\n", (long long)8);
    return 0;
}
