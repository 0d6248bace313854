/*
 * Retargets pointers before storing through them, printing 1 7 and then 40 10.
 */
#include <stdio.h>
int main(void) {
    int x = 1, y = 2;
    int *p = &x;
    p = &y;
    *p = 7;
    printf("%d %d\n", x, y);
    int *hp = &x, *ps[2] = {&x, &y};
    hp = &y;
    *hp += 1;
    ps[1] = &x;
    *ps[1] = 40;
    ps[0] = &y;
    *ps[0] += 2;
    printf("%d %d\n", x, y);
    return 0;
}
