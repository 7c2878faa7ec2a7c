#version 120
// Both pictures' coordinates, and the point in the transition frame (x right, y up, 0-1).
varying vec2 frame;
void main()
{
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_TexCoord[1] = gl_MultiTexCoord1;
    frame = gl_Vertex.xy;
}
