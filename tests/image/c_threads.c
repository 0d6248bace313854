/* A C program on the shared library: the interface header compiles as C, and
 * two threads encode and decode at the same time, as the allocator's lock
 * allows. Exit 0 when every round trip gave back its pixels. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "image.h"

enum { W = 37, H = 23, ROUNDS = 200 };

static void *work(void *arg) {
    uint32_t px[W * H];
    uintptr_t seed = (uintptr_t)arg;
    for (int i = 0; i < W * H; i++) px[i] = (uint32_t)(i * 2654435761u) ^ (uint32_t)seed;
    for (int r = 0; r < ROUNDS; r++) {
        uint64_t len = 0;
        uint8_t *file = image_encode_quality(r % 2 ? IMAGE_ENCODE_PNG : IMAGE_ENCODE_TGA, r % 4, px, W, H, &len);
        int32_t w = 0, h = 0;
        PixelBuffer back = file ? image_decode(file, len, &w, &h) : NULL;
        int ok = back && w == W && h == H && memcmp(back, px, sizeof px) == 0;
        image_free_pixels(back, W, H);
        image_free_buf(file, len);
        if (!ok) return (void *)1;
    }
    return NULL;
}

int main(void) {
    pthread_t a, b;
    void *ra, *rb;
    pthread_create(&a, NULL, work, (void *)1);
    pthread_create(&b, NULL, work, (void *)2);
    pthread_join(a, &ra);
    pthread_join(b, &rb);
    if (ra || rb) {
        fprintf(stderr, "c_threads: a round trip failed\n");
        return 1;
    }
    return 0;
}
