#version 120
// The right picture opens from the centre in a growing circle.
uniform sampler2D tex_left;
uniform sampler2D tex_right;
uniform float ratio;
uniform float ratio_left_3D;
uniform float ratio_right_3D;
varying vec2 frame;
void main()
{
    vec4 a = texture2D(tex_left, gl_TexCoord[0].st) * ratio_left_3D;
    vec4 b = texture2D(tex_right, gl_TexCoord[1].st) * ratio_right_3D;
    // At ratio 1 the circle's soft rim (0.75-0.8) lies beyond the corners (0.71).
    float radius = 0.8 * ratio;
    float inside = 1.0 - smoothstep(radius - 0.05, radius, distance(frame, vec2(0.5)));
    gl_FragColor = mix(a, b, ratio > 0.0 ? inside : 0.0);
}
