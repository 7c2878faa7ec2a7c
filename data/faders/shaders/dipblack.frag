#version 120
// The left picture fades to black by the middle, then the right picture fades in.
uniform sampler2D tex_left;
uniform sampler2D tex_right;
uniform float ratio;
uniform float ratio_left_3D;
uniform float ratio_right_3D;
void main()
{
    vec4 a = texture2D(tex_left, gl_TexCoord[0].st) * ratio_left_3D;
    vec4 b = texture2D(tex_right, gl_TexCoord[1].st) * ratio_right_3D;
    gl_FragColor = a * max(0.0, 1.0 - 2.0 * ratio) + b * max(0.0, 2.0 * ratio - 1.0);
}
