/*
 * Computes fib(32) by plain double recursion and returns it modulo 256.
 */
#include <stdint.h>
static int64_t fib(int64_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
int main(void) { return (int)(fib(32) % 256); }
