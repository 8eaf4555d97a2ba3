/* The graphics library's binary interface: the version-4 function table, the records it passes and
 * the three exports. The library and the program include this same header, so it stays plain C and
 * the order of every field is the contract. */
#ifndef ZORVEXGS_API_H
#define ZORVEXGS_API_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZORVEXGS_API_VERSION 4

typedef struct ZorvexGsOpenParams {
    uint64_t window;        /* X11 window id the library draws into */
    uint32_t width;
    uint32_t height;
    float scale;            /* internal-resolution multiplier */
    const char* resources;  /* resources folder */
    const char* cache;      /* shader cache folder */
    uint32_t vsync;         /* 0 to 2 */
    uint32_t stretch;       /* non-zero fills the window instead of 4:3 */
    const char* options;    /* option text, may be empty */
} ZorvexGsOpenParams;

/* The privileged registers in the published GS register layout. */
typedef struct ZorvexGsPrivRegs {
    uint64_t PMODE, SMODE1, SMODE2, SRFSH, SYNCH1, SYNCH2, SYNCV;
    uint64_t DISPFB1, DISPLAY1, DISPFB2, DISPLAY2;
    uint64_t EXTBUF, EXTDATA, EXTWRITE, BGCOLOR;
    uint64_t CSR, IMR, BUSDIR, SIGLBLID;
} ZorvexGsPrivRegs;

#define ZORVEXGS_UI_VERSION 2

/* The drawing table handed to the menu callback: a version word (2), then 29 entries. Colours have red
 * in the lowest byte. The places the program does not use keep their slot as opaque pointers. */
typedef struct ZorvexGsUi {
    uint32_t version;
    int (*UiBeginWindow)(const char* title, int* open, float width, float height); /* place 1 */
    void (*UiEndWindow)(void);                                                      /* place 2 */
    void* place3;
    void* place4;
    void* place5;
    void* place6;
    void (*UiText)(const char* text);                                 /* place 7 */
    void (*UiTextWrapped)(const char* text);                          /* place 8 */
    void (*UiTextDisabled)(const char* text);                         /* place 9 */
    void (*UiTextColored)(uint32_t colour, const char* text);         /* place 10 */
    void* place11;
    void* place12;
    void* place13;
    void (*UiSameLine)(void);                                         /* place 14 */
    void (*UiSeparator)(void);                                        /* place 15 */
    void* place16;
    void* place17;
    void* place18;
    void* place19;
    void* place20;
    void* place21;
    void* place22;
    void* place23;
    void* place24;
    void* place25;
    void* place26;
    void* place27;
    void* place28;
    void* place29;
} ZorvexGsUi;

typedef void (*ZorvexGsMenuDraw)(const ZorvexGsUi* ui, void* user);

/* The menu's input, sent whole with each change. Keys: bit 0 up, 1 down, 2 left, 3 right, 4 Enter,
 * 5 Space, 6 Escape, 7 Tab, 8 Shift, 9 Ctrl. Pad: bit 0 up, 1 down, 2 left, 3 right, 4 face down,
 * 5 face right, 6 L1, 7 R1. */
typedef struct ZorvexGsMenuInput {
    float mouseX;
    float mouseY;
    uint32_t mouseButtons; /* bit 0 left, 1 right, 2 middle */
    float wheel;           /* vertical movement since the last call */
    uint32_t keys;
    uint32_t pad;
} ZorvexGsMenuInput;

typedef struct ZorvexGsApi {
    uint64_t version;
    int (*Open)(const ZorvexGsOpenParams* params);
    void (*Close)(void);
    void (*Gif)(const uint8_t* data, uint32_t quadwords);
    void (*Vsync)(const ZorvexGsPrivRegs* regs);
    void (*Reset)(void);
    void (*ReadFifo)(uint8_t* destination, uint32_t quadwords);
    void (*Resize)(uint32_t width, uint32_t height);
    void (*SetScale)(float multiplier);
    void (*LoadVram)(const uint8_t* source, uint32_t bytes);
    uint32_t (*SaveVram)(uint8_t* destination, uint32_t bytes);
    /* A rectangle of local memory converted to the transfer format of bitbltbuf; answers the bytes
     * written, at most the rectangle's. Not used by the program. */
    uint32_t (*ReadLocal)(uint8_t* destination, uint32_t bytes, uint64_t bitbltbuf, uint64_t trxpos,
                          uint64_t trxreg);
    /* Top line in a box of colour rgba (red in the lowest byte) at alpha 0..1, bottom line plain;
     * null or empty hides a line. Not used by the program. */
    void (*SetOsd)(const char* top, uint32_t rgba, float alpha, const char* bottom);
    bool (*Snapshot)(const char* path);
    void (*SetMenu)(ZorvexGsMenuDraw draw, void* user);
    void (*MenuInput)(const ZorvexGsMenuInput* input); /* not used by the program */
} ZorvexGsApi;

/* Exports. Only zorvexgs_get_api is required; it answers null for any version but 4. */
typedef const ZorvexGsApi* (*ZorvexGsGetApiFn)(int version);
typedef void (*ZorvexGsSetAspectFn)(int mode);         /* 0 4:3, 1 16:9, 2 stretched */
typedef void (*ZorvexGsSetOptionsFn)(const char* text); /* key=value pairs separated by ';' */

const ZorvexGsApi* zorvexgs_get_api(int version);
void zorvexgs_set_aspect(int mode);
void zorvexgs_set_options(const char* text);

#ifdef __cplusplus
}
#endif

#endif
