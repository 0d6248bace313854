#version 430
// One triangle from fixed positions, in clip space with y up; gpu_flip turns
// it the way the back end's targets lie in memory.
uniform float gpu_flip;
const vec2 P[3] = vec2[3](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.0, 0.5));
void main() {
    gl_Position = vec4(P[gl_VertexID], 0.0, 1.0);
    gl_Position.y *= gpu_flip;
}
