/*
 * Moves five bodies under mutual attraction for 200,000 steps, then turns the final total energy
 * into the exit status. The functions share one flat array of seven doubles per body: position at
 * 0 to 2, velocity at 3 to 5, mass at 6.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
static double energy(double *b, int64_t n) {
    double e = 0.0;
    for (int64_t i = 0; i < n; i++) {
        int64_t p = i * 7;
        e += 0.5 * b[p + 6] * (b[p + 3] * b[p + 3] + b[p + 4] * b[p + 4] + b[p + 5] * b[p + 5]);
        for (int64_t j = i + 1; j < n; j++) {
            int64_t q = j * 7;
            double dx = b[p] - b[q], dy = b[p + 1] - b[q + 1], dz = b[p + 2] - b[q + 2];
            e -= b[p + 6] * b[q + 6] / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}
static void advance(double *b, int64_t n, double dt) {
    for (int64_t i = 0; i < n; i++) {
        int64_t p = i * 7;
        /* Starting at i + 1 visits each pair once; both bodies are updated here with opposite
           signs, which conserves momentum. */
        for (int64_t j = i + 1; j < n; j++) {
            int64_t q = j * 7;
            double dx = b[p] - b[q], dy = b[p + 1] - b[q + 1], dz = b[p + 2] - b[q + 2];
            double d2 = dx * dx + dy * dy + dz * dz;
            double mag = dt / (d2 * sqrt(d2));
            b[p + 3] -= dx * b[q + 6] * mag;
            b[p + 4] -= dy * b[q + 6] * mag;
            b[p + 5] -= dz * b[q + 6] * mag;
            b[q + 3] += dx * b[p + 6] * mag;
            b[q + 4] += dy * b[p + 6] * mag;
            b[q + 5] += dz * b[p + 6] * mag;
        }
    }
    /* Positions move only after all pairs are done, so every pull in a step is computed from the
       same positions. */
    for (int64_t i = 0; i < n; i++) {
        int64_t p = i * 7;
        b[p] += dt * b[p + 3];
        b[p + 1] += dt * b[p + 4];
        b[p + 2] += dt * b[p + 5];
    }
}
int main(void) {
    int64_t n = 5;
    double *b = malloc(n * 7 * 8);
    for (int64_t i = 0; i < n; i++) {
        double f = (double)i;
        b[i * 7] = f * 1.5 - 3.0;
        b[i * 7 + 1] = f * f * 0.25 - 1.0;
        b[i * 7 + 2] = 0.5 - f * 0.125;
        b[i * 7 + 3] = 0.01 * f;
        b[i * 7 + 4] = 0.02 - 0.005 * f;
        b[i * 7 + 5] = 0.003 * f * f;
        b[i * 7 + 6] = 1.0 + f * 0.1;
    }
    for (int64_t s = 0; s < 200000; s++) advance(b, n, 0.01);
    double e = energy(b, n);
    free(b);
    /* Scaling by 1e9 lets differences in the ninth decimal reach the exit status. */
    int64_t k = (int64_t)(e * 1000000000.0);
    return (int)(k % 256);
}
