#version 450
// v[i] = i * i + add, with the buffer at binding 3 and the uniform block at 128.
layout(local_size_x = 64) in;
layout(set = 0, binding = 3) buffer Out { uint v[]; };
layout(set = 0, binding = 128) buffer Uniforms { uint add; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    v[i] = i * i + add;
}
