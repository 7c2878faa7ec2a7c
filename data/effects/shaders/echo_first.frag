#version 120
// First pass: the new picture over a fading copy of the last result, so moving parts leave
// trails; the value sets how long they last.
uniform sampler2D texture;
uniform sampler2D back_buffer_texture;
uniform float ratio;
void main()
{
    vec4 now = texture2D(texture, gl_TexCoord[0].st);
    vec4 old = texture2D(back_buffer_texture, gl_TexCoord[0].st);
    float keep = 0.85 * ratio;
    gl_FragColor = max(now, old * keep);
}
