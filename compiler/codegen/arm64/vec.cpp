// Vector operations: a vector value is the address of its 16 bytes. Operand
// A is loaded into v16, B into v17, the result is built in v16 (v18 and v19
// are scratch) and stored at the address the destination holds.
#include "a64.h"

void a_emit_vec(A64GenContext *ctx, const TacInstr *in) {
    (void)in;
    a_refuse(ctx, "vector operations are not generated for arm64 yet");
}
