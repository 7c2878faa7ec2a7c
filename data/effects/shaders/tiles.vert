#version 120
// Each grid cell shrinks toward its own centre as the value rises.
attribute vec3 middleVertex;
uniform float ratio;
void main()
{
    vec4 v = gl_Vertex;
    v.xy = mix(v.xy, middleVertex.xy, 0.6 * ratio);
    gl_Position = gl_ModelViewProjectionMatrix * v;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
