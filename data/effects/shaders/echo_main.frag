#version 120
uniform sampler2D texture;
uniform sampler2D first_pass_texture;
uniform float ratio;
void main()
{
    vec4 now = texture2D(texture, gl_TexCoord[0].st);
    vec4 trails = texture2D(first_pass_texture, gl_TexCoord[0].st);
    gl_FragColor = mix(now, trails, step(0.001, ratio));
}
