#version 430
// Writes i * i into element i of the buffer at binding 0 (slot 3).
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Out { uint v[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    v[i] = i * i;
}
