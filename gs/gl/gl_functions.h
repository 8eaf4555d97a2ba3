// The one table of OpenGL 4.5 core entry points that the OpenGL renderer calls, filled on the GL thread
// from the current context's resolver. Nothing links against libGL for these: the context comes from
// EGL at run time, so every entry point is taken by name through eglGetProcAddress.
#pragma once

#include <GL/glcorearb.h>

// X(TYPE_SUFFIX, Name): the member `Name` has the type PFNGL<TYPE_SUFFIX>PROC and resolves "gl" + Name.
#define KIVO_GL_FUNCTIONS(X)                                                                                \
    X(GETSTRING, GetString)                                                                                 \
    X(GETINTEGERV, GetIntegerv)                                                                             \
    X(GETERROR, GetError)                                                                                   \
    X(ENABLE, Enable)                                                                                       \
    X(DISABLE, Disable)                                                                                     \
    X(ENABLEI, Enablei)                                                                                     \
    X(DISABLEI, Disablei)                                                                                   \
    X(VIEWPORT, Viewport)                                                                                   \
    X(SCISSOR, Scissor)                                                                                     \
    X(CLEARCOLOR, ClearColor)                                                                               \
    X(CLEARDEPTH, ClearDepth)                                                                               \
    X(CLEAR, Clear)                                                                                         \
    X(COLORMASK, ColorMask)                                                                                 \
    X(DEPTHMASK, DepthMask)                                                                                 \
    X(DEPTHFUNC, DepthFunc)                                                                                 \
    X(STENCILFUNC, StencilFunc)                                                                             \
    X(STENCILOP, StencilOp)                                                                                 \
    X(STENCILMASK, StencilMask)                                                                             \
    X(BLENDFUNCSEPARATE, BlendFuncSeparate)                                                                 \
    X(BLENDEQUATIONSEPARATE, BlendEquationSeparate)                                                         \
    X(BLENDCOLOR, BlendColor)                                                                               \
    X(PIXELSTOREI, PixelStorei)                                                                             \
    X(FINISH, Finish)                                                                                       \
    X(FLUSH, Flush)                                                                                         \
    X(GENTEXTURES, GenTextures)                                                                             \
    X(DELETETEXTURES, DeleteTextures)                                                                       \
    X(BINDTEXTURE, BindTexture)                                                                             \
    X(ACTIVETEXTURE, ActiveTexture)                                                                         \
    X(TEXIMAGE2D, TexImage2D)                                                                               \
    X(TEXSUBIMAGE2D, TexSubImage2D)                                                                         \
    X(TEXPARAMETERI, TexParameteri)                                                                         \
    X(TEXBUFFER, TexBuffer)                                                                                 \
    X(GETTEXIMAGE, GetTexImage)                                                                             \
    X(GENFRAMEBUFFERS, GenFramebuffers)                                                                     \
    X(DELETEFRAMEBUFFERS, DeleteFramebuffers)                                                               \
    X(BINDFRAMEBUFFER, BindFramebuffer)                                                                     \
    X(FRAMEBUFFERTEXTURE2D, FramebufferTexture2D)                                                           \
    X(CHECKFRAMEBUFFERSTATUS, CheckFramebufferStatus)                                                       \
    X(DRAWBUFFERS, DrawBuffers)                                                                             \
    X(READBUFFER, ReadBuffer)                                                                               \
    X(READPIXELS, ReadPixels)                                                                               \
    X(CREATESHADER, CreateShader)                                                                           \
    X(SHADERSOURCE, ShaderSource)                                                                           \
    X(COMPILESHADER, CompileShader)                                                                         \
    X(GETSHADERIV, GetShaderiv)                                                                             \
    X(GETSHADERINFOLOG, GetShaderInfoLog)                                                                   \
    X(CREATEPROGRAM, CreateProgram)                                                                         \
    X(ATTACHSHADER, AttachShader)                                                                           \
    X(LINKPROGRAM, LinkProgram)                                                                             \
    X(GETPROGRAMIV, GetProgramiv)                                                                           \
    X(GETPROGRAMINFOLOG, GetProgramInfoLog)                                                                 \
    X(USEPROGRAM, UseProgram)                                                                               \
    X(GETUNIFORMLOCATION, GetUniformLocation)                                                               \
    X(UNIFORM1I, Uniform1i)                                                                                 \
    X(UNIFORM2I, Uniform2i)                                                                                 \
    X(UNIFORM3I, Uniform3i)                                                                                 \
    X(UNIFORM4I, Uniform4i)                                                                                 \
    X(UNIFORM1UI, Uniform1ui)                                                                               \
    X(UNIFORM1F, Uniform1f)                                                                                 \
    X(UNIFORM2F, Uniform2f)                                                                                 \
    X(UNIFORM3F, Uniform3f)                                                                                 \
    X(GENVERTEXARRAYS, GenVertexArrays)                                                                     \
    X(BINDVERTEXARRAY, BindVertexArray)                                                                     \
    X(GENBUFFERS, GenBuffers)                                                                               \
    X(DELETEBUFFERS, DeleteBuffers)                                                                         \
    X(BINDBUFFER, BindBuffer)                                                                               \
    X(BUFFERDATA, BufferData)                                                                               \
    X(BUFFERSUBDATA, BufferSubData)                                                                         \
    X(BUFFERSTORAGE, BufferStorage)                                                                         \
    X(MAPBUFFERRANGE, MapBufferRange)                                                                       \
    X(UNMAPBUFFER, UnmapBuffer)                                                                             \
    X(VERTEXATTRIBPOINTER, VertexAttribPointer)                                                             \
    X(ENABLEVERTEXATTRIBARRAY, EnableVertexAttribArray)                                                     \
    X(DRAWARRAYS, DrawArrays)                                                                               \
    X(DISPATCHCOMPUTE, DispatchCompute)                                                                     \
    X(BINDIMAGETEXTURE, BindImageTexture)                                                                   \
    X(MEMORYBARRIER, MemoryBarrier)                                                                         \
    X(COPYIMAGESUBDATA, CopyImageSubData)                                                                   \
    X(FENCESYNC, FenceSync)                                                                                 \
    X(CLIENTWAITSYNC, ClientWaitSync)                                                                       \
    X(DELETESYNC, DeleteSync)                                                                               \
    X(DEBUGMESSAGECALLBACK, DebugMessageCallback)                                                           \
    X(DEBUGMESSAGECONTROL, DebugMessageControl)

// One function pointer for each row of KIVO_GL_FUNCTIONS, all null until the table is filled. The
// loader walks the same list to resolve the names, so a new entry point needs one new row and
// nothing else: the member and its lookup cannot drift apart. CreateShader has a second role,
// since the loader takes a non-null value there to mean that the table is already filled; its row
// must stay in the list. The struct holds nothing but pointers, which lets the loader build a
// complete local table and publish it with one plain assignment.
struct GLFunctions {
// Turns a row into a member declaration: X(BINDBUFFER, BindBuffer) gives PFNGLBINDBUFFERPROC
// BindBuffer = nullptr. A row carries the name twice because the typedefs in glcorearb.h are upper
// case and the preprocessor cannot change case; the two spellings must name the same function, or
// the pointer would be called with the wrong signature. The macro is undefined right after use, so
// that other code can expand the list with a macro of its own.
#define KIVO_GL_MEMBER(suffix, name) PFNGL##suffix##PROC name = nullptr;
    // The order of the rows sets only the order of the members, since both the declarations and
    // the lookups go by name. A name may appear once, because a second row would declare the same
    // member again and fail to compile. The members drop the gl prefix, so a call reads
    // g_gl.BindBuffer(...). Calling through a null member is undefined behaviour, so the table has
    // to be filled before the first GL call of a thread.
    KIVO_GL_FUNCTIONS(KIVO_GL_MEMBER)
#undef KIVO_GL_MEMBER
};

// The process-wide table. Every GL thread's context comes from the same EGL library and driver, so one
// set of pointers serves them all; it is filled once, by the first GL thread that finds it empty.
extern GLFunctions g_gl;

// Fills g_gl through `resolve` when glCreateShader is still null; later calls keep the table. Returns
// false when the table could not be filled (no resolver, or glCreateShader does not resolve).
bool kivoLoadGLFunctions(void* (*resolve)(const char*));
