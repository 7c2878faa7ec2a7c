#version 120
uniform sampler2D texture;
uniform float ratio;
void main()
{
    vec4 c = texture2D(texture, gl_TexCoord[0].st);
    gl_FragColor = vec4(mix(c.rgb, vec3(1.0) - c.rgb, ratio), c.a);
}
