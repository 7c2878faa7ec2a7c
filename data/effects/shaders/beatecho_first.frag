#version 120
// First pass: keeps the picture caught on the last beat, fading slowly.
uniform sampler2D texture;
uniform sampler2D back_buffer_texture;
uniform float AudioEffectIsOnBeat;
void main()
{
    vec4 kept = texture2D(back_buffer_texture, gl_TexCoord[0].st) * 0.98;
    vec4 now = texture2D(texture, gl_TexCoord[0].st);
    gl_FragColor = mix(kept, now, AudioEffectIsOnBeat);
}
