// GLSL sources of the OpenGL GS renderer. The fragment, write-back and reload sources hold the marker
// __TABLES__, replaced by gsGLTableText(): the swizzle tables the GPU addresses GS memory with.
#pragma once

#include <string>

extern const char* const kGSGLDrawVertexSource;
extern const char* const kGSGLDrawFragmentSource;
extern const char* const kGSGLWriteBackSource;
extern const char* const kGSGLFullScreenVertexSource;
extern const char* const kGSGLReloadFragmentSource;

// The nine constant int arrays (kBlock32 .. kColumn4), one declaration a line, taken from GSMem's own
// tables so that GPU and CPU address the same memory image identically. Needs GSMem::InitLookupTables.
std::string gsGLTableText();

// `source` with the marker replaced by the table text.
std::string gsGLWithTables(const char* source);
