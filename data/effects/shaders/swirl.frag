#version 120
// Twists the picture around its centre; the twist keeps turning on the value's own clock.
uniform sampler2D texture;
uniform float ratio;
uniform float ratiotime;
void main()
{
    vec2 p = gl_TexCoord[0].st - vec2(0.5);
    float d = length(p);
    float angle = ratio * (3.0 + 0.5 * sin(ratiotime)) * max(0.0, 0.5 - d);
    float c = cos(angle), s = sin(angle);
    vec2 st = vec2(0.5) + vec2(c * p.x - s * p.y, s * p.x + c * p.y);
    gl_FragColor = texture2D(texture, st);
}
