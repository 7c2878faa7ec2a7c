#version 120
// The right picture wipes in from the left edge behind a soft border.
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
    // The border runs from -0.1 to 0 at ratio 0 and from 1 to 1.1 at ratio 1.
    float edge = 1.1 * ratio;
    float shown = 1.0 - smoothstep(edge - 0.1, edge, frame.x);
    gl_FragColor = mix(a, b, shown);
}
