// Message boxes with the program's string table, and the allocator.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vumex.h"

// Japanese texts for Japanese locales; the same ids in English for the others.
static const PmStringRes VumexStringsJa[] = {
    {1, "同名のファイルが存在します。  \n上書きしますか？"},
    {2, "セーブに失敗しました。"},
    {3, "ファイルロードに失敗しました"},
    {4, "Converting error"},
    {5, "これはPICファイルではありません。"},
    {6, "この形式のデータはサポートしていません。"},
    {7, "メモリーの確保に失敗しました。"},
    {9, "サイズが大きいため、システムに負担が  \nかかると思われます。  実行しますか？"},
    {10, "縦または横のサイズを０にすることはできません。"},
    {11, "DosFreeMemに失敗しました。作者にご連絡下さい。  \n(処理は続行します。)"},
    {12, "ドライブの準備ができていません。"},
    {13, "ファイルの最後を越えても  \nデータの最後が現れませんでした。"},
    {14, "ファイルをオープンできませんでした。"},
    {15, "Vumexを起動できませんでした。"},
    {16, "画像取り込みに失敗しました"},
    {17, "減色に失敗しました。作者にご連絡下さい。"},
    {18, "DLLのロードに失敗しました"},
    {19, "データに異常があります  \n(処理は続行します。)"},
    {401, "Vumex"},
    {402, "Ver.0.38"},
};

// Both tables leave out id 8, and an id added here needs its twin in the Japanese table.
static const PmStringRes VumexStringsEn[] = {
    {1, "A file of the same name exists.  \nOverwrite it?"},
    {2, "Saving failed."},
    {3, "Loading the file failed"},
    {4, "Converting error"},
    {5, "This is not a PIC file."},
    {6, "Data of this format is not supported."},
    {7, "Memory could not be allocated."},
    {9, "The size is so large that it may burden  \nthe system.  Go ahead?"},
    {10, "The height or the width cannot be 0."},
    {11, "DosFreeMem failed. Please tell the author.  \n(processing goes on.)"},
    {12, "The drive is not ready."},
    {13, "The end of the data did not appear  \nbefore the end of the file."},
    {14, "The file could not be opened."},
    {15, "Vumex could not be started."},
    {16, "Capturing the picture failed"},
    {17, "Reducing the colours failed. Please tell the author."},
    {18, "Loading the DLL failed"},
    {19, "Something is wrong with the data  \n(processing goes on.)"},
    {401, "Vumex"},
    {402, "Ver.0.38"},
};
// Only the byte sizes are compared, which proves an equal number of entries; matching ids have to
// be kept by hand.
static_assert(sizeof VumexStringsJa == sizeof VumexStringsEn, "both tables hold the same ids");

// The language of messages as gettext finds it: the first of LANGUAGE (a
// list: its first entry), LC_ALL, LC_MESSAGES and LANG that is set and not
// empty. Japanese for "ja" and its regional names; English otherwise,
// "C" and "POSIX" included.
int messagesInJapanese(void) {
  // Order is precedence: the first variable with a usable value decides alone, so LANGUAGE=en with
  // LANG=ja_JP gives English.
  static const char *const vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char *var : vars) {
    const char *v = getenv(var);
    if (!v || !*v) continue;
    char first[64];
    size_t n = 0;
    // The bound n + 1 keeps the last of the 64 bytes for the terminator; "ja_JP:en" is cut to
    // "ja_JP".
    while (v[n] && v[n] != ':' && n + 1 < sizeof first) {
      first[n] = v[n];
      n++;
    }
    first[n] = 0;
    // A value that starts with a colon has an empty first entry and counts as unset, so the next
    // variable is asked.
    if (!first[0]) continue;
    if (first[0] != 'j' || first[1] != 'a') return 0;
    // The character after "ja" must end the language code: "ja_JP.UTF-8" passes, while a longer
    // code such as "jam" does not.
    char after = first[2];
    return after == 0 || after == '_' || after == '.' || after == '@';
  }
  return 0;
}

// Has to run before the first WinLoadString, since that call takes its text from the table
// registered here.
void vumexRegisterStrings(void) {
  if (messagesInJapanese())
    pmRegisterStrings(NULLHANDLE, VumexStringsJa, sizeof VumexStringsJa / sizeof VumexStringsJa[0]);
  else
    pmRegisterStrings(NULLHANDLE, VumexStringsEn, sizeof VumexStringsEn / sizeof VumexStringsEn[0]);
}

// The string table holds at most 255 bytes a text; in UTF-8 a Japanese text
// takes more bytes than it did, so the buffers are sized for characters.
#define MES_MAX 1024

// The optional extra text goes on a line of its own below the message; null leaves it out.
extern "C" void errorMes(USHORT id, const char *extra) {
  char text[MES_MAX];
  // The load is limited to 768 of the 1024 bytes, so room remains for the line break and the extra
  // text.
  WinLoadString(Hab, NULLHANDLE, id, 256 * 3, text);
  if (extra) {
    mystrlcat(text, "\n", sizeof text);
    mystrlcat(text, extra, sizeof text);
  }
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, TitleVumex, 0,
                MB_OK | MB_ERROR | MB_SYSTEMMODAL | MB_MOVEABLE);
}

extern "C" ULONG warningMes(USHORT id) {
  char text[MES_MAX];
  WinLoadString(Hab, NULLHANDLE, id, 256 * 3, text);
  return WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, TitleVumex, 0,
                       MB_YESNO | MB_WARNING | MB_SYSTEMMODAL | MB_MOVEABLE);
}

// The closing bracket is joined to the note at compile time, so each branch is one string literal.
void warnGoOn(USHORT id) { errorMes(id, messagesInJapanese() ? GO_ON_NOTE_JA ")" : GO_ON_NOTE_EN ")"); }

// Failure is reported to the user here, so callers only have to test for null. Blocks come from
// DosAllocMem and must go back through myfree, not free.
extern "C" void *mymalloc(size_t size) {
  void *p = nullptr;
  // The size is checked before the cast to ULONG, which could otherwise cut 0x100000001 down to 1.
  // A request for 0 bytes becomes 1, so it still yields a block.
  APIRET rc = size > 0xFFFFFFFFu ? ERROR_NOT_ENOUGH_MEMORY
                                 : DosAllocMem(&p, (ULONG)(size ? size : 1), PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_TILE);
  if (rc != NO_ERROR) {
    char extra[32];
    mysnprintf(extra, sizeof extra, "rc=%d", (int)rc);
    errorMes(MES_NO_MEMORY, extra);
    return nullptr;
  }
  return p;
}

extern "C" void *mycalloc(size_t count, size_t size) {
  // Dividing instead of multiplying finds an overflowing product before it can wrap to a small
  // size; testing size first avoids a division by zero.
  if (size && count > (size_t)-1 / size) {
    errorMes(MES_NO_MEMORY, "rc=8");
    return nullptr;
  }
  // A memory object comes zero-filled; clearing it again would only touch
  // every page of it.
  return mymalloc(count * size);
}

extern "C" void myfree(void *block) {
  if (!block) return;
  if (DosFreeMem(block) != NO_ERROR) errorMes(MES_FREE_FAILED, nullptr);
}

// The result points into path, so it lives only as long as path does; a path ending in a slash
// gives an empty name.
const char *baseName(const char *path) {
  const char *s = mystrrchr(path, '/');
  return s ? s + 1 : path;
}

void makeTitle(const char *path) {
  mysnprintf(Title, sizeof Title, "%s - %s -", TitleVumex, baseName(path));
}

// The first three maps reduce 8 bits to 5, so 255 becomes 31 and 8 becomes 1; the C_map8 ones
// leave the value as it is.
void setIdentityMaps(void) {
  for (int i = 0; i < 256; i++) {
    C_map_R[i] = C_map_G[i] = C_map_B[i] = (USHORT)(i >> 3);
    C_map8_R[i] = C_map8_G[i] = C_map8_B[i] = (USHORT)i;
  }
}

// Once it has succeeded, further calls return 1 without touching the state; done is set last, so a
// failure is never remembered as success.
int vumexInitState(void) {
  static int done = 0;
  if (done) return 1;
  vumexRegisterStrings();
  WinLoadString(Hab, NULLHANDLE, 401, sizeof TitleVumex, TitleVumex);
  mystrlcpy(Title, TitleVumex, sizeof Title);
  if (DosCreateMutexSem(nullptr, &HmtxLoad, 0, FALSE) || DosCreateMutexSem(nullptr, &HmtxConv, 0, FALSE) ||
      DosCreateMutexSem(nullptr, &HmtxSave, 0, FALSE) || DosCreateMutexSem(nullptr, &HmtxVbuf, 0, FALSE))
    return 0;
  for (int i = 0; i < 256; i++) {
    // Each default table holds three runs of 256 entries, starting at 0, 256 and 512, all with the
    // same identity ramp.
    C_map_Def[i] = C_map_Def[256 + i] = C_map_Def[512 + i] = (USHORT)(i >> 3);
    C_map8_Def[i] = C_map8_Def[256 + i] = C_map8_Def[512 + i] = (USHORT)i;
  }
  setIdentityMaps();
  // Without a display the layer's system palette stands for its colours.
  for (int i = 0; i < 256; i++) {
    // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue lowest: 0xFF8000
    // gives 255, 128, 0.
    ULONG c = pmSystemColour(i);
    DtPalette[i].bRed = (BYTE)(c >> 16);
    DtPalette[i].bGreen = (BYTE)(c >> 8);
    DtPalette[i].bBlue = (BYTE)c;
    DtPalette[i].fcOptions = 0;
  }
  if (!allocImageState()) return 0;
  done = 1;
  return 1;
}

int allocImageState(void) {
  C_map_Org = (USHORT *)mycalloc(32768, 2);
  // The entries start as 0, which palCache takes for a valid result; its mark for a miss is
  // 0x0FFF, so the table must be filled with that before look-ups.
  C_map_Prc = (USHORT *)mycalloc(32768, 2);
  if (!C_map_Org || !C_map_Prc) return 0;
  CxV = CxVr = 360;
  CyV = 128;
  Vbuf = (unsigned char *)mycalloc(4096, 1);
  Gbuf = (unsigned char *)mycalloc(4096, 1);
  if (!Vbuf || !Gbuf) return 0;
  setIdentityMaps();
  Nofile = 1;
  FlGbuf = FLGBUF_NONE;
  FlVbuf = 0;
  return 1;
}
