#version 120
// Multiplies the picture by the woven paper texture.
uniform sampler2D texture;
uniform sampler2D externalTexture;
uniform float ratio;
void main()
{
    vec4 c = texture2D(texture, gl_TexCoord[0].st);
    vec3 paper = texture2D(externalTexture, gl_TexCoord[0].st).rgb;
    vec3 warm = vec3(1.0, 0.94, 0.82);
    gl_FragColor = vec4(mix(c.rgb, c.rgb * paper * warm, ratio), c.a);
}
