/*
 * Keeps the program pointer as handed in, without taking ownership or checking it.
 */
#include "effects/QFXShader.h"

void QFXShader::SetProgram(ShaderProgram* program) { program_ = program; }
