#version 120
// Fewer, larger blocks as the value rises.
uniform sampler2D texture;
uniform float ratio;
void main()
{
    float blocks = mix(256.0, 8.0, ratio);
    vec2 st = (floor(gl_TexCoord[0].st * blocks) + vec2(0.5)) / blocks;
    gl_FragColor = texture2D(texture, st);
}
