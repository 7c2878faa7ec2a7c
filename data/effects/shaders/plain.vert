#version 120
// Passes the picture's texture coordinates on; the effect draws in picture coordinates.
void main()
{
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
