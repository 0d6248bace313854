#version 430
// Instance i draws a small square in column i of a 4 x 1 grid; without draw
// parameters the first instance comes from the gpu_base_instance uniform.
#ifndef GPU_DRAW_PARAMETERS
uniform uint gpu_base_instance;
#endif
uniform float gpu_flip;
const vec2 P[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
void main() {
    uint column = uint(gl_InstanceID) + gpu_base_instance;
    vec2 p = (P[gl_VertexID] * 0.5 + vec2(float(column) * 0.5, 0.0)) - vec2(1.0, 0.25);
    gl_Position = vec4(p.x, p.y * gpu_flip, 0.0, 1.0);
}
