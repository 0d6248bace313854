#version 430
// Two triangles covering the target.
uniform float gpu_flip;
const vec2 P[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
void main() { gl_Position = vec4(P[gl_VertexID].x, P[gl_VertexID].y * gpu_flip, 0.0, 1.0); }
