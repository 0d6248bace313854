#version 430
// A colour from a named uniform.
uniform vec4 tint;
layout(location = 0) out vec4 colour;
void main() { colour = tint; }
