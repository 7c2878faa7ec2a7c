#version 120
// Brightens on every beat of the song's tempo and fades until the next; the first parameter
// tints the flash.
uniform sampler2D texture;
uniform float AudioEffectBPM;
uniform float AudioEffectTimeSinceActivation;
uniform float AudioEffectIsOnBeat;
uniform float AudioEffectMix;
uniform float AudioEffectParam1;
void main()
{
    vec4 c = texture2D(texture, gl_TexCoord[0].st);
    float beats = AudioEffectTimeSinceActivation * max(AudioEffectBPM, 0.0) / 60.0;
    float fade = max(exp(-4.0 * fract(beats)), AudioEffectIsOnBeat);
    vec3 tint = mix(vec3(1.0), vec3(1.0, 0.5, 0.2), clamp(AudioEffectParam1, 0.0, 1.0));
    gl_FragColor = vec4(clamp(c.rgb + 0.6 * AudioEffectMix * fade * tint, 0.0, 1.0), c.a);
}
