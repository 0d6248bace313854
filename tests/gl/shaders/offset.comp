#version 430
// v[i] = i * i + add, the buffer at binding 3 and add a named uniform.
layout(local_size_x = 64) in;
layout(std430, binding = 3) buffer Out { uint v[]; };
uniform uint add;
void main() {
    uint i = gl_GlobalInvocationID.x;
    v[i] = i * i + add;
}
