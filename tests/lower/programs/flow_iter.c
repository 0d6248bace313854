/*
 * Accumulates one sum over a linked list, a counter and an array.
 */
#include <stdio.h>
#include <stdint.h>
typedef struct Node { int64_t v; struct Node *next; } Node;
int main(void) {
    Node c = {3, 0}, b = {2, &c}, a = {1, &b};
    int64_t s = 0, i = 0;
    /* The position is added to ten times the value: 10 + 21 + 32 = 63. */
    for (Node *n = &a; n; n = n->next, i++) s += n->v * 10 + i;
    printf("%lld\n", (long long)s);
    for (int64_t k = 0; k < 5; k++) s += k * k;
    printf("%lld\n", (long long)s);
    int64_t lit[3] = {10, 20, 30};
    for (int64_t k = 0; k < 3; k++) s += lit[k] * k;
    printf("%lld\n", (long long)s);
    return 0;
}
