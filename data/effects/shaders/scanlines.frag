#version 120
// Dark lines that roll down the picture with time, and a flash at the start of every beat.
uniform sampler2D texture;
uniform float ratio;
uniform float time;
uniform float kQFX_KolvexDataOutputPositionInBeat;
void main()
{
    vec4 c = texture2D(texture, gl_TexCoord[0].st);
    float line = 0.5 + 0.5 * sin(gl_TexCoord[0].s * 400.0 + time * 6.0);
    float flash = 0.25 * (1.0 - kQFX_KolvexDataOutputPositionInBeat);
    vec3 lit = c.rgb * (1.0 - 0.6 * line) + vec3(flash);
    gl_FragColor = vec4(mix(c.rgb, clamp(lit, 0.0, 1.0), ratio), c.a);
}
