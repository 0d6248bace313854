/* A C main that calls the built C entries of a64entry.tac. */
#include <stdint.h>
#include <stdio.h>

typedef struct { int a, b, c; } S12;
int64_t zk_entry(S12 s, int64_t k);
int64_t zk_calls(void);

int main(void) {
    S12 s = {2, 5, 4};
    int64_t v = zk_entry(s, 14);  /* (2 + 5) * 4 + 14 */
    printf("entry %lld %lld\n", (long long)v, (long long)zk_calls());  /* 12 + 1 + strlen("zirk") */
    return 0;
}
