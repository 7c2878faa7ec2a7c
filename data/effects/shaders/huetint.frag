#version 120
// Tints the picture with the colour of the value on the hue wheel.
uniform sampler2D texture;
uniform float ratio;
uniform vec3 rgb;
void main()
{
    vec4 c = texture2D(texture, gl_TexCoord[0].st);
    float grey = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    vec3 tinted = grey * rgb * 1.2 + 0.1 * rgb;
    gl_FragColor = vec4(mix(c.rgb, clamp(tinted, 0.0, 1.0), min(1.0, 2.0 * ratio)), c.a);
}
