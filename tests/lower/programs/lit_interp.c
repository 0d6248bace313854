/*
 * Formats integers, booleans and floating-point numbers into buffers and prints the text in
 * brackets with its length. buf is reused, so show has to run before the next snprintf replaces
 * the contents; acc, words and cd instead grow by appending at their terminator.
 */
#include <stdio.h>
#include <stdint.h>
#include <string.h>
static void show(const char *s) { printf("[%s] %lld\n", s, (long long)strlen(s)); }
static char buf[512];
int main(void) {
    int8_t a = -128; uint8_t b = 255; int16_t c = -32768; uint16_t d = 65535;
    int32_t e = INT32_MIN; uint32_t f = 4294967295u; int64_t g = INT64_MIN; uint64_t h = UINT64_MAX;
    snprintf(buf, sizeof buf, "%d %u %d %u", a, b, c, d); show(buf);
    snprintf(buf, sizeof buf, "%d %u", e, f); show(buf);
    snprintf(buf, sizeof buf, "%lld %llu", (long long)g, (unsigned long long)h); show(buf);
    int yes = 1, x = 3, y = 7;
    const char *tf[2] = {"false", "true"};
    /* The comparisons yield 0 or 1 and index tf directly: true false true false true. */
    snprintf(buf, sizeof buf, "%s %s %s %s %s", tf[yes], tf[!yes], tf[x < y], tf[x == y], tf[x != y && yes]); show(buf);
    show("dir South West North");
    show("described loud quiet");
    double p = 1.5, q = -0.000125, big = 1e300, whole = 42.0;
    float r = 0.1f;
    snprintf(buf, sizeof buf, "%.1f %g %.1f %g %.1f", p, q, (double)r, big, whole); show(buf);
    show("zirk/bytes/4");
    show("zirk");
    printf("%lld\n", 0LL);
    show("item-7 and item--1");
    char acc[256] = "";
    /* The size passed shrinks as the text grows, so snprintf stays within acc and keeps it
       terminated. */
    for (int i = 0; i < 5; i++) snprintf(acc + strlen(acc), sizeof acc - strlen(acc), "%d:%d;", i, i * i);
    show(acc);
    char words[64] = "";
    for (int k = 0; k < 3; k++) snprintf(words + strlen(words), sizeof words - strlen(words), "<%d>", k);
    show(words);
    char cd[128] = "";
    /* The comma after 1 is left in place for the final "go", giving 29 characters. */
    for (int n = 12; n > 0; n--) snprintf(cd + strlen(cd), sizeof cd - strlen(cd), "%d,", n);
    strcat(cd, "go");
    show(cd);
    show("77");
    return 0;
}
