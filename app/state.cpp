// The image state and the settings: one set of program-wide variables.
#include "vumex.h"

unsigned char *Gbuf;
USHORT FlGbuf;
LONG CxOrg, CyOrg;
USHORT Filetype = 1;
LONG Aspect;
ULONG X68kDir = 1;
ULONG Nofile = 1;
LONG N_colors_o;
USHORT *C_map_Org;
ULONG Comment;
char *Com_text;
char Info1[40], Info2[40], Author[40] = "(N.A.)";
char Title[384];
char TitleVumex[12];
char Filename[CCHMAXPATH];
// The slide show writes the next name here only once loadRunning() is false, because the load
// thread takes it from here.
char FilenameOpen[CCHMAXPATH];
char FileMask[10] = "*.pic";
unsigned char *FileBuf;
LONG File_handle = -1;

unsigned char *Vbuf;
ULONG FlVbuf;
// Zoom steps multiply these: 360 by 128 at 2:1 paints 720 by 256.
LONG CxV = 360, CyV = 128, CxVr = 360;
LONG CxV1, CyV1, CxVr1;
RGB2 Palette[256];
LONG N_colors;
RGB2 DtPalette[256];
LONG N_colors_s = 16777216;
USHORT MaxColor = MAXCOLOR_16M;
USHORT View = VIEW_ORDERED;
ULONG Systemcolor;
USHORT *C_map_Prc;

USHORT C_map_R[256], C_map_G[256], C_map_B[256];
USHORT C_map8_R[256], C_map8_G[256], C_map8_B[256];
USHORT C_map_Def[768];
USHORT C_map8_Def[768];
float GammaDef = 1.0f;
float Gamma = 1.0f;
ULONG FlGamma;

// COND_REQUESTED covers the gap before a started load takes HmtxLoad.
LONG Condition;
LONG Cndit_p;
LONG Cndit_p2 = 1;
ULONG Deco_or_Conv;
HAB HabSub;
HMQ HmqSub;
HMTX HmtxLoad, HmtxConv, HmtxSave, HmtxVbuf;
TID Decode_threadID;
TID Save_threadID;

char FilenameDoc[CCHMAXPATH];
ULONG Document;
USHORT Join = 1;
ULONG Overlap;
ULONG JpegRotate = 1;

ULONG Volume = 1;
SWP SwpTextView = {0, 190, 350, 0, -10000, 0, 0, 0, 0};
// Counted in one-second ticks while no picture loads: at 15 the fifteenth advances the show; 0
// runs no timer.
ULONG SlideTime = 15;
ULONG ClipWindow;
ULONG SavePos = 1;
POINTL PtlVumex = {-10000, -10000};
LONG ColTextView = -2;
char VumexPath[CCHMAXPATH];
HMODULE HM_dlg;
HAB Hab;
HMQ Hmq;
ULONG SetPos;
ULONG flShowHidden;
// With SlideCondit 0 the next tick stops the timer; SlidePause 1 holds the elapsed time full, so
// the show advances soon after resuming.
ULONG SlideCondit, SlidePause, FlSlideList, FlCapturing;
HWND Hwnd, HwndClient;
