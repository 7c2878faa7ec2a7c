#version 120
// The other deck's picture laid over this one, lighter parts first.
uniform sampler2D texture;
uniform sampler2D texture_second;
uniform float ratio;
void main()
{
    vec4 a = texture2D(texture, gl_TexCoord[0].st);
    vec4 b = texture2D(texture_second, gl_TexCoord[0].st);
    gl_FragColor = mix(a, max(a, b), ratio);
}
