#version 430
uniform float gpu_flip;
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
layout(location = 0) out vec2 uv;
void main() {
    uv = uv_in;
    gl_Position = vec4(position.x, position.y * gpu_flip, 0.0, 1.0);
}
