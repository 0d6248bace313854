#version 450
// Writes i * i into element i of the buffer bound at slot 0.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    v[i] = i * i;
}
