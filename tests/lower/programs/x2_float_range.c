/*
 * Steps floating-point counters through half-open and inclusive ranges; the inclusive loop prints
 * 2.5, while z stops after 0.25.
 */
#include <stdio.h>
int main(void) {
    for (double x = 0.0; x < 2.0; x += 1.0) printf("%.1f\n", x);
    for (double x = 0.5; x <= 2.5; x += 1.0) printf("%.1f\n", x);
    long long i = 0;
    for (float y = -1.5f; y < 1.0f; y += 1.0f, i++) printf("%lld %.2f\n", i, (double)y);
    for (double z = 0.25; z <= 1.0; z += 1.0) printf("%.2f\n", z);
    return 0;
}
