/*
 * Counts the points of a 600 by 400 grid whose orbit passes 200 radius checks, and returns the
 * count modulo 256.
 */
#include <stdint.h>
int main(void) {
    int64_t inside = 0;
    for (int64_t y = 0; y < 400; y++) {
        double ci = (double)y * 0.005 - 1.0;
        for (int64_t x = 0; x < 600; x++) {
            double cr = (double)x * 0.005 - 2.0;
            double zr = 0.0, zi = 0.0;
            int64_t n = 0;
            while (n < 200 && zr * zr + zi * zi <= 4.0) {
                /* The next line still needs the old zr, so the new one waits in t. */
                double t = zr * zr - zi * zi + cr;
                zi = 2.0 * zr * zi + ci;
                zr = t;
                n += 1;
            }
            if (n == 200) inside += 1;
        }
    }
    return (int)(inside % 256);
}
