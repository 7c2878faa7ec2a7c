#version 120
// Pixels of the right picture appear in a scattered order.
uniform sampler2D tex_left;
uniform sampler2D tex_right;
uniform float ratio;
uniform float ratio_left_3D;
uniform float ratio_right_3D;
varying vec2 frame;
float scatter(vec2 p)
{
    return fract(sin(dot(floor(p * 160.0), vec2(12.9898, 78.233))) * 43758.5453);
}
void main()
{
    vec4 a = texture2D(tex_left, gl_TexCoord[0].st) * ratio_left_3D;
    vec4 b = texture2D(tex_right, gl_TexCoord[1].st) * ratio_right_3D;
    gl_FragColor = scatter(frame) < ratio ? b : a;
}
