/* The checks of the C hosts: a failed one is printed with its place and
 * counted in `failures`, and the host goes on. */
#ifndef ZIRK_HOST_CHECK_H
#define ZIRK_HOST_CHECK_H
#include <stdio.h>

static int failures;
#define CHECK(cond, ...)                                         \
    do {                                                         \
        if (!(cond)) {                                           \
            failures++;                                          \
            fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__); \
            fprintf(stderr, __VA_ARGS__);                        \
            fprintf(stderr, "\n");                               \
        }                                                        \
    } while (0)
#endif
