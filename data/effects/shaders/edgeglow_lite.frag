#version 120
// Edges from two differences: three lookups, for drivers that cannot run the full version.
uniform sampler2D texture;
uniform float ratio;
const float d = 1.0 / 256.0;
void main()
{
    vec2 st = gl_TexCoord[0].st;
    vec4 c = texture2D(texture, st);
    vec3 dx = texture2D(texture, st + vec2(d, 0.0)).rgb - c.rgb;
    vec3 dy = texture2D(texture, st + vec2(0.0, d)).rgb - c.rgb;
    float edge = clamp(4.0 * (length(dx) + length(dy)), 0.0, 1.0);
    gl_FragColor = vec4(mix(c.rgb, vec3(0.3, 0.9, 1.0) * edge, ratio), c.a);
}
