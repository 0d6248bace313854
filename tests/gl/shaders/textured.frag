#version 430
// The texture at the pixel stage's binding 2, which becomes its slot.
layout(binding = 2) uniform sampler2D tex;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = texture(tex, uv); }
