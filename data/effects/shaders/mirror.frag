#version 120
// Folds the right half of the picture over the left; the value sets how far the fold reaches.
// The picture's x runs along t, from t = 1 (left) to t = 0 (right).
uniform sampler2D texture;
uniform float ratio;
void main()
{
    vec2 st = gl_TexCoord[0].st;
    float x = 1.0 - st.t;
    float fold = 1.0 - 0.5 * ratio;
    if (x > fold) x = 2.0 * fold - x;
    gl_FragColor = texture2D(texture, vec2(st.s, 1.0 - x));
}
