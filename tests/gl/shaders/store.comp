#version 430
// Writes x + 100 * y into each texel of the storage image at binding 0.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, r32ui) uniform writeonly uimage2D img;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(img, p, uvec4(uint(p.x + 100 * p.y)));
}
