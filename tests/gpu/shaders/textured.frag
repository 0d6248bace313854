#version 450
// The texture at non-buffer binding 2 (64 + 2).
layout(set = 0, binding = 66) uniform sampler2D tex;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = texture(tex, uv); }
