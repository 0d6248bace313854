#version 430
// Which layout lines get their binding numbers rewritten: one in the first
// column with "binding = ", one indented, one written without the spaces.
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer A { uint a[]; };
 layout(std430, binding = 1) buffer B { uint b[]; };
layout(std430, binding=3) buffer C { uint c[]; };
void main() {
    a[0] = 11u;
    b[0] = 22u;
    c[0] = 33u;
}
