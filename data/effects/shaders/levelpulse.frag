#version 120
// Zooms in with the value, and pulses further with the deck's smoothed low band.
uniform sampler2D texture;
uniform float ratio;
uniform vec3 kQFX_KolvexDataOutputLMHBins;
void main()
{
    float low = clamp(kQFX_KolvexDataOutputLMHBins.x, 0.0, 1.0);
    float zoom = 1.0 - ratio * (0.15 + 0.2 * low);
    vec2 st = vec2(0.5) + (gl_TexCoord[0].st - vec2(0.5)) * zoom;
    vec4 c = texture2D(texture, st);
    gl_FragColor = vec4(c.rgb * (1.0 + 0.4 * ratio * low), c.a);
}
