#version 450
// One triangle from fixed positions, in clip space with y up.
const vec2 P[3] = vec2[3](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.0, 0.5));
void main() { gl_Position = vec4(P[gl_VertexIndex], 0.0, 1.0); }
