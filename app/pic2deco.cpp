// PIC2 files: the header with its texts, the palette, the comment, the list
// of data blocks and the placement of the decoded block lines into Gbuf.
#include <string.h>
#include <time.h>

#include "pic2.h"

// What preparing a block costs in pixels: its probability table and colour
// cache are set up afresh, so thousands of tiny blocks cost more than their
// pixels.
#define P2_BLOCK_COST 1024

#define P2_NONE ((size_t)-1)
#define P2_HEADER 124
#define P2_SSHEADER 26

// What one decode works with; cleared at the entry.
static struct P2State {
  DecodeFail fail;
  const unsigned char *pbuff;  // the whole file
  size_t len;                  // its bytes
  // The file's palette: first byte, 16-bit count, entries of 32 bits. Kept
  // for the record; nothing of the decoding reads it.
  unsigned char *ppal;
  unsigned char palBuf[1027];
  unsigned char warned[20];
  // Pixels the blocks may still decode. Blocks cover the picture about
  // once; without a bound, blocks much larger than the picture, or many
  // blocks over the same place, make a small file decode for minutes.
  unsigned long long budget;
  // File header fields in native order.
  USHORT flags, depth, aspX, aspY;
  SHORT no, width, height;
  ULONG time, first;
} P2;

static void p2_failStop(void) {
  Nofile = 1;
  Condition = COND_IDLE;
  P2.pbuff = nullptr;
}

static void p2_Error(int n, int warning) { decodeFail(&P2.fail, (USHORT)n, warning); }

void p2_Warn(int n) {
  if (n >= 0 && n < (int)sizeof P2.warned) {
    if (P2.warned[n]) return;
    P2.warned[n] = 1;
  }
  p2_Error(n, 1);
}

// Appends len bytes of Shift_JIS text (ending early at a zero byte).
static void p2_catSjis(char *t, size_t cap, size_t *at, const unsigned char *src, size_t len) {
  *at += mysjis2utf8(t + *at, cap - *at, (const char *)src, len);
}

static void p2_cat(char *t, size_t cap, size_t *at, const char *s) {
  size_t n = mystrlen(s);
  if (n > cap - *at - 1) n = cap - *at - 1;
  memcpy(t + *at, s, n);
  *at += n;
  t[*at] = 0;
}

// The creation time as asctime lays it out, line feed included.
static void p2_asctime(char *out, size_t size, ULONG stamp) {
  static const char wday[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char mon[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = (time_t)stamp;
  struct tm tm;
  if (!localtime_r(&t, &tm)) memset(&tm, 0, sizeof tm);
  mysnprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", wday[(unsigned)tm.tm_wday % 7],
             mon[(unsigned)tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

// Reads the header, the palette and the comment; *text gets the comment
// text to show, or none when the file's comment is empty. Returns the
// offset of the first data block.
static size_t p2_GetFileHeader(char **text) {
  const unsigned char *b = P2.pbuff;
  P2.flags = (USHORT)be16(b + 98);
  P2.no = (SHORT)be16(b + 100);
  P2.time = be32(b + 102);
  P2.first = be32(b + 106);
  P2.depth = (USHORT)be16(b + 110);
  P2.aspX = (USHORT)be16(b + 112);
  P2.aspY = (USHORT)be16(b + 114);
  P2.width = (SHORT)be16(b + 116);
  P2.height = (SHORT)be16(b + 118);

  size_t pos = P2_HEADER;
  P2.ppal = nullptr;
  if (P2.flags & 1) {
    P2.ppal = P2.palBuf;
    memset(P2.palBuf, 0, sizeof P2.palBuf);
    if (pos + 3 <= P2.len) {
      P2.palBuf[0] = b[pos];
      ULONG count = be16(b + pos + 1);
      P2.palBuf[1] = (unsigned char)(count >> 8);
      P2.palBuf[2] = (unsigned char)count;
      pos += 3;
      for (ULONG i = 0; i < count && i < 256 && pos + 3 * (i + 1) <= P2.len; i++) {
        const unsigned char *e = b + pos + 3 * i;
        ULONG v = (ULONG)e[0] << 16 | (ULONG)e[1] << 8 | e[2];
        memcpy(P2.palBuf + 3 + 4 * i, &v, 4);
      }
      pos = pos + 3 * (size_t)count < P2.len ? pos + 3 * (size_t)count : P2.len;
    } else {
      pos = P2.len;
    }
  }

  mysjis2utf8(Author, sizeof Author, (const char *)b + 4, 18);

  // The comment ends at a zero byte or at the end of the file.
  size_t comLen = strnlen((const char *)b + pos, P2.len - pos);
  *text = nullptr;
  if (comLen) {
    // Converted text takes at most three bytes for each byte of the file.
    size_t cap = 512 + 3 * (18 + 30 + 8 + 30) + 3 * comLen + 1;
    char *t = (char *)mymalloc(cap);
    if (t) {
      char line[96];
      size_t at = 0;
      t[0] = 0;
      p2_catSjis(t, cap, &at, b + 4, 18);
      int ja = messagesInJapanese();
      p2_cat(t, cap, &at, ja ? "\nタイトル : " : "\nTitle : ");
      p2_catSjis(t, cap, &at, b + 32, 30);
      mysnprintf(line, sizeof line, ja ? "\n作品番号 : %d   原ファイル名 : " : "\nWork number : %d   Original file : ",
                 (int)P2.no);
      p2_cat(t, cap, &at, line);
      p2_catSjis(t, cap, &at, b + 22, 8);
      char when[64];
      p2_asctime(when, sizeof when, P2.time);
      mysnprintf(line, sizeof line, ja ? "\n作成日時 : %s使用セーバー : " : "\nCreated : %sSaver : ", when);
      p2_cat(t, cap, &at, line);
      p2_catSjis(t, cap, &at, b + 64, 30);
      p2_cat(t, cap, &at, "\n----------------------------------------------\n\n");
      p2_catSjis(t, cap, &at, b + pos, comLen);
      *text = t;
    }
  }
  if (Author[0] == ' ') mystrlcpy(Author, "(N.A.)", sizeof Author);
  return P2.first;
}

// Looks at the block at offset at: *blk gets its offset, or none when the
// list ends there. Returns the offset of the next block, or none. Only the
// first pass (check set) reports a list that leaves the file: 13 when it
// runs into the end of the file, 6 when an offset or size points past it.
static size_t p2_GetDataHeader(size_t at, int check, size_t *blk) {
  *blk = P2_NONE;
  if (at == P2_NONE) return P2_NONE;
  if (at >= P2.len) {
    if (check) p2_Warn(at == P2.len ? 13 : 6);
    return P2_NONE;
  }
  const unsigned char *b = P2.pbuff + at;
  if (b[0] == 0) return P2_NONE;
  size_t need = P2.len - at >= 4 && !memcmp(b, "P2SS", 4) ? P2_SSHEADER : 8;
  if (P2.len - at < need) {
    if (check) p2_Warn(MES_PAST_END);
    return P2_NONE;
  }
  *blk = at;
  ULONG size = be32(b + 4);
  if (size < 8 || size > P2.len - at) {
    if (check) p2_Warn(MES_UNSUPPORTED);
    return P2_NONE;
  }
  return at + size;
}

// Lines done; a list of many tall blocks must not wrap the count.
static void p2_Progress(long long n) {
  long long v = (long long)Cndit_p + n;
  Cndit_p = v > 0x7FFFFFFF ? 0x7FFFFFFF : (LONG)v;
}

static void p2_BlockDeco(size_t at) {
  const unsigned char *b = P2.pbuff + at;
  if (memcmp(b, "P2SS", 4)) {
    p2_Warn(MES_UNSUPPORTED);
    return;
  }
  ULONG flags = be16(b + 8);
  int w = (int)be16(b + 10), h = (int)be16(b + 12);
  LONG bx = (LONG)be16(b + 14), by = (LONG)be16(b + 16);
  ULONG trans = (ULONG)(LONG)(SHORT)be16(b + 18);
  int opaque = !(flags & 1);
  if (bx + w > CxOrg || by + h > CyOrg) p2_Warn(MES_BAD_DATA);
  // Nothing of a block that lies wholly outside can show, and blocks do
  // not depend on each other.
  if (w == 0 || h == 0 || bx >= CxOrg || by >= CyOrg) {
    p2_Progress(h);
    return;
  }
  int rows = by + h > CyOrg ? (int)(CyOrg - by) : h;
  unsigned long long cost = (unsigned long long)w * (unsigned long long)rows + P2_BLOCK_COST;
  if (cost > P2.budget) {
    p2_Warn(MES_BAD_DATA);
    p2_Progress(h);
    return;
  }
  P2.budget -= cost;
  if (!p2_SSInit(P2.depth, b, P2.pbuff + P2.len)) return;
  int cols = bx + w > CxOrg ? (int)(CxOrg - bx) : w;
  for (int l = 0; l < h; l++) {
    // Lines below the picture cannot show, so the block ends there.
    if (by + l >= CyOrg) {
      p2_Progress(h - l);
      break;
    }
    p2_Progress(1);
    const ULONG *line;
    p2_SSLineDecode(l, w, h, &line);
    // A line that ran out of data is not shown, nor is any after it.
    if (p2_SSExhausted()) {
      p2_Warn(MES_PAST_END);
      p2_Progress(h - l - 1);
      break;
    }
    unsigned char *d = Gbuf + ((size_t)(by + l) * (size_t)CxOrg + (size_t)bx) * 3;
    for (int i = 0; i < cols; i++, d += 3) {
      ULONG c = line[i];
      if (!opaque && c == trans) continue;
      unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, bl = c & 0xFF;
      d[0] = (unsigned char)r;
      d[1] = (unsigned char)g;
      d[2] = (unsigned char)bl;
      histAdd(C_map_Org, r, g, bl, &N_colors_o);
    }
  }
  p2_SSEnd();
}

int p2_decode(const DecoderParams *dp) {
  P2 = {};
  p2_SSReset();
  appDecodeFail(&P2.fail, p2_SSEnd, p2_failStop, 0);
  if (setjmp(P2.fail.jump)) return 0;

  if (dp->readFault) p2_Error(dp->readFault, 0);
  makeTitle(dp->filename);
  if (!dp->size) p2_Error(MES_LOAD_FAILED, 0);
  P2.pbuff = dp->data;
  P2.len = dp->size;
  Filetype = FT_PIC2;
  // A file too short for its header, or without a picture size, has
  // nothing to show.
  if (P2.len < P2_HEADER || (SHORT)be16(P2.pbuff + 116) <= 0 || (SHORT)be16(P2.pbuff + 118) <= 0)
    p2_Error(MES_UNSUPPORTED, 0);
  // The picture limit, and as for every picture of the program one block of
  // at most 2 GB: refused while the current picture is still there. A
  // header-only read allocates nothing for the picture.
  if (!HeaderOnly && (!pictureFits(be16(P2.pbuff + 116), be16(P2.pbuff + 118)) ||
                      (unsigned long long)be16(P2.pbuff + 116) * be16(P2.pbuff + 118) * 3 + 2 > 0x7FFFFFFFull))
    p2_Error(MES_NO_MEMORY, 0);

  N_colors_o = 1;
  Cndit_p = 0;
  Cndit_p2 = 1;
  memset(C_map_Org, 0, 32768 * sizeof(USHORT));

  char *text;
  size_t first = p2_GetFileHeader(&text);
  Comment = 0;
  if (text) {
    myfree(Com_text);
    Com_text = text;
    Comment = 1;
  }

  long long lines = 0;
  int blocks = 0;
  for (size_t at = first, blk; at != P2_NONE;) {
    at = p2_GetDataHeader(at, 1, &blk);
    if (blk == P2_NONE) break;
    blocks++;
    if (!memcmp(P2.pbuff + blk, "P2SS", 4)) lines += be16(P2.pbuff + blk + 12);
  }
  Cndit_p2 = lines > 0x7FFFFFFF ? 0x7FFFFFFF : (LONG)lines;

  mysnprintf(Info1, sizeof Info1, "%d bit/pix.  aspect = %d:%d", (int)P2.depth, (int)P2.aspX, (int)P2.aspY);
  mysnprintf(Info2, sizeof Info2, "%d datablocks", blocks);

  CxOrg = P2.width;
  CyOrg = P2.height;
  Condition = COND_DECODING;
  Cndit_p = 0;
  Aspect = P2.aspX == P2.aspY || !P2.aspX || !P2.aspY ? 0 : (LONG)P2.aspX * 2048 / P2.aspY;

  FlGbuf = FLGBUF_NONE;
  if (HeaderOnly) {
    N_colors_o = 0;  // not counted without the pixels
    P2.pbuff = nullptr;
    return 1;
  }
  myfree(Gbuf);
  Gbuf = nullptr;
  size_t bytes = (size_t)CxOrg * (size_t)CyOrg * 3 + 2;
  Gbuf = (unsigned char *)mycalloc(bytes, 1);
  if (!Gbuf) p2_Error(MES_NO_MEMORY, 0);
  myprefault(Gbuf, bytes);
  FlGbuf = FLGBUF_RGB;
  P2.budget = 4ull * (unsigned long long)CxOrg * (unsigned long long)CyOrg + (4ull << 20);

  for (size_t at = first, blk; at != P2_NONE;) {
    at = p2_GetDataHeader(at, 0, &blk);
    if (blk == P2_NONE) break;
    p2_BlockDeco(blk);
  }

  P2.pbuff = nullptr;
  return 1;
}
