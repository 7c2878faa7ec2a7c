#version 120
// A square opening for drivers that cannot run the round one.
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
    vec2 d = abs(frame - vec2(0.5));
    float inside = ratio <= 0.0 ? 0.0 : (ratio >= 1.0 ? 1.0 : step(max(d.x, d.y), 0.5 * ratio));
    gl_FragColor = mix(a, b, inside);
}
