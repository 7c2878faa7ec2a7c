#version 120
// The picture with the last beat's picture laid over it; the mix of the two follows the value.
uniform sampler2D texture;
uniform sampler2D first_pass_texture;
uniform float ratio;
void main()
{
    vec4 now = texture2D(texture, gl_TexCoord[0].st);
    vec4 caught = texture2D(first_pass_texture, gl_TexCoord[0].st);
    gl_FragColor = mix(now, caught, 0.7 * ratio);
}
