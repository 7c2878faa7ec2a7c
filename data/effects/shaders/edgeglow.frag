#version 120
// Sobel edges over nine lookups, glowing in over the picture.
uniform sampler2D texture;
uniform float ratio;
const float d = 1.0 / 256.0;
float lum(vec2 st) { return dot(texture2D(texture, st).rgb, vec3(0.299, 0.587, 0.114)); }
void main()
{
    vec2 st = gl_TexCoord[0].st;
    float tl = lum(st + vec2(-d, d)), t = lum(st + vec2(0.0, d)), tr = lum(st + vec2(d, d));
    float l = lum(st + vec2(-d, 0.0)), r = lum(st + vec2(d, 0.0));
    float bl = lum(st + vec2(-d, -d)), b = lum(st + vec2(0.0, -d)), br = lum(st + vec2(d, -d));
    float gx = tr + 2.0 * r + br - tl - 2.0 * l - bl;
    float gy = tl + 2.0 * t + tr - bl - 2.0 * b - br;
    float edge = clamp(length(vec2(gx, gy)), 0.0, 1.0);
    vec4 c = texture2D(texture, st);
    vec3 glow = vec3(0.3, 0.9, 1.0) * edge;
    gl_FragColor = vec4(mix(c.rgb, c.rgb * (1.0 - ratio) + glow, ratio), c.a);
}
