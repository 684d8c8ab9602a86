// PIC decoder: the whole file, in memory, is decoded into a 24-bit Gbuf.
// Modes: PIC_WHOLE decodes normally, PIC_HEADER reads the header only,
// PIC_HALF decodes into the Gbuf the caller provides (one half of a split
// picture). HeaderOnly makes PIC_WHOLE read the header only as well.
#include <string.h>

#include "bitread.h"
#include "bytes.h"
#include "vumex.h"

enum { PIC_C15, PIC_CPAL, PIC_C332, PIC_C3, PIC_C1_16, PIC_COTHER };

// What the header says of the colour codes; none of them: 15-bit colours.
#define PIC_F_PALETTE 1  // codes index a palette of the file
#define PIC_F_NOT15 2    // not 15 bits a pixel
#define PIC_F_ODD 4      // bits a pixel not a multiple of 3
#define PIC_F_MACHINE 8  // a machine's own layout
// The machine code's low byte of an extended PIC, with its own palette.
#define PIC_MACHINE_EXTENDED 0x0F

#define PIC_CHAIN_SPARE 65536

// What one decode works with; cleared at the entry.
static struct PicState {
  DecodeFail fail;
  // Bit reader over the file's bytes: the current byte and how many of its
  // bits are still unread. Past the end every bit reads 0.
  const unsigned char *p, *end;
  USHORT bits;
  int inHeader;  // running out inside the header is fatal
  int eod;       // the stream ran past the end of the file

  USHORT machine;
  signed char bpp;
  signed char cwidth;
  unsigned char flags;
  ULONG pal[256];

  int colmode;
  int colbits;  // bits of a colour code after the cache bit

  ULONG cc[128];
  USHORT prev[128], next[128];
  USHORT head;

  // A bit a pixel: set where a chain painted it, so that a run keeps its
  // colour there.
  uint64_t *mark;

  // Chain steps left to the picture. A sound file takes about one a pixel;
  // a hostile one could chain below the picture for as long as it lasts.
  uint64_t chainBudget;
  int over;  // the budget ran out: the picture ends as at an early end
} Pic;

static void pic_failFree(void) {
  Nofile = 1;
  Condition = COND_IDLE;
  myfree(Pic.mark);
  Pic.mark = nullptr;
}

static void picError(USHORT n) { decodeFail(&Pic.fail, n, 0); }

static void pic_data_end(void) {
  if (Pic.inHeader) picError(MES_PAST_END);
  if (!Pic.eod) {
    Pic.eod = 1;
    decodeFail(&Pic.fail, MES_PAST_END, 1);
  }
}

// An n-bit field, 0 <= n <= 32, first bit most significant.
static ULONG pic_bit_load_slow(int n) {
  uint64_t v = 0;
  while (n > 0) {
    if (Pic.bits == 0 && Pic.p < Pic.end) {
      Pic.p++;
      Pic.bits = 8;
    }
    if (Pic.p >= Pic.end) {
      Pic.bits = 0;
      pic_data_end();
      return (ULONG)(v << n);
    }
    int take = n < Pic.bits ? n : Pic.bits;
    unsigned b = ((unsigned)*Pic.p >> (Pic.bits - take)) & ((1u << take) - 1);
    v = (v << take) | b;
    Pic.bits = (USHORT)(Pic.bits - take);
    n -= take;
  }
  return (ULONG)v;
}

static inline ULONG pic_bit_load(int n) {
  // Away from the end, one 8-byte window holds every field.
  if (n > 0 && Pic.end - Pic.p >= 8) {
    const unsigned char *q = Pic.p;
    uint64_t win = (uint64_t)be32(q) << 32 | be32(q + 4);
    ULONG v = (ULONG)((win << (8 - Pic.bits)) >> (64 - n));
    unsigned used = (unsigned)(8 - Pic.bits) + (unsigned)n;
    Pic.p += used >> 3;
    Pic.bits = (USHORT)(8 - (used & 7));
    return v;
  }
  return pic_bit_load_slow(n);
}

// Takes n <= 32 bits looked at; bits past the end end the data.
static inline void pb_skip(MsbBits &r, unsigned n) {
  if (n > r.cnt) {
    r.buf = 0;
    r.cnt = 0;
    pic_data_end();
    return;
  }
  msbDrop(r, n);
}

// An n-bit field, 1 <= n <= 32.
static inline ULONG pb_bits(MsbBits &r, int n) {
  ULONG v = (ULONG)((uint64_t)msbPeek32(r) >> (32 - n));
  pb_skip(r, (unsigned)n);
  return v;
}

static MsbBits pb_start(void) {
  MsbBits r = {Pic.p, Pic.end, 0, 0};
  if (r.next >= r.end || Pic.bits == 8) return r;
  // The unread low bits of the current byte.
  if (Pic.bits) r.buf = (uint64_t)(*r.next & ((1u << Pic.bits) - 1)) << (64 - Pic.bits);
  r.cnt = Pic.bits;
  r.next++;
  return r;
}

// Header bytes are whole bytes of the stream.
static unsigned pic_byte(void) { return pic_bit_load(8); }

// Length code: k one-bits, a zero-bit, then k + 1 bits v; L = v + 2^(k+1) - 1.
// Saturates far beyond any picture so that hostile codes stay finite.
static uint64_t pic_read_len_slow(MsbBits &r) {
  uint64_t k = 0;
  for (;;) {
    uint32_t v = msbPeek32(r);
    if (v == 0xFFFFFFFFu) {
      k += 32;
      pb_skip(r, 32);
      continue;
    }
    unsigned ones = (unsigned)__builtin_clz(~v);
    k += ones;
    pb_skip(r, ones + 1);
    break;
  }
  if (k + 1 > 47) {
    for (uint64_t n = k + 1; n > 0;) {
      int take = n > 32 ? 32 : (int)n;
      pb_bits(r, take);
      n -= (uint64_t)take;
    }
    return (uint64_t)1 << 48;
  }
  int n = (int)k + 1;
  uint64_t v = n > 32 ? ((uint64_t)pb_bits(r, n - 32) << 32) | pb_bits(r, 32) : pb_bits(r, n);
  return v + ((uint64_t)1 << n) - 1;
}

static inline uint64_t pic_read_len(MsbBits &r) {
  uint32_t v = msbPeek32(r);
  unsigned k = (unsigned)__builtin_clz(~v | 1u);
  // Short codes whole inside the look.
  if (k > 15) return pic_read_len_slow(r);
  unsigned n = k + 1;
  pb_skip(r, 2 * n);
  return (uint64_t)((v << n) >> (32 - n)) + ((uint64_t)1 << n) - 1;
}

static void pic_color_cash_init(void) {
  for (int i = 0; i < 128; i++) {
    Pic.cc[i] = 0;
    Pic.next[i] = (USHORT)((i + 1) & 127);
    Pic.prev[i] = (USHORT)((i + 127) & 127);
  }
  Pic.head = 0;
}

// The slot after the head is the least recently used one.
static inline void pic_new_color(ULONG c) {
  Pic.head = Pic.next[Pic.head];
  Pic.cc[Pic.head] = c;
}

static inline ULONG pic_get_color(unsigned s) {
  if (s != Pic.head) {
    Pic.next[Pic.prev[s]] = Pic.next[s];
    Pic.prev[Pic.next[s]] = Pic.prev[s];
    USHORT after = Pic.next[Pic.head];
    Pic.prev[s] = Pic.head;
    Pic.next[s] = after;
    Pic.prev[after] = (USHORT)s;
    Pic.next[Pic.head] = (USHORT)s;
    Pic.head = (USHORT)s;
  }
  return Pic.cc[s];
}

static inline ULONG picRgb(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }

static inline ULONG pic_read_color(MsbBits &r) {
  if (Pic.colmode == PIC_CPAL) return Pic.pal[pb_bits(r, Pic.bpp)];
  if (Pic.colmode == PIC_C332) {
    ULONG v = pb_bits(r, 8);
    return picRgb(((v >> 2) & 7) << 5, (v >> 5) << 5, (v & 3) << 6);
  }
  // The cache bit and the code, at most 26 bits, from one look.
  uint32_t look = msbPeek32(r);
  if (look >> 31) {
    pb_skip(r, 8);
    return pic_get_color((look >> 24) & 127);
  }
  pb_skip(r, 1 + (unsigned)Pic.colbits);
  ULONG v = (look << 1) >> (32 - Pic.colbits);
  ULONG c;
  unsigned w = (unsigned)Pic.cwidth, m = (1u << w) - 1, s = 8 - w;
  switch (Pic.colmode) {
  case PIC_C15:
    c = picRgb(((v >> 5) & 31) << 3, (v >> 10) << 3, (v & 31) << 3);
    break;
  case PIC_C3:
    if (Pic.bpp == 16) v &= 0x7FFF;
    c = picRgb(((v >> (2 * w)) & m) << s, ((v >> w) & m) << s, (v & m) << s);
    break;
  case PIC_C1_16:
    c = picRgb(((v >> 5) & 31) << 3, (v >> 10) << 2, (v & 31) << 3);
    break;
  default:
    if (Pic.bpp % 3) v >>= 1;
    c = picRgb(((v >> w) & m) << s, ((v >> (2 * w)) & m) << s, (v & m) << s);
    break;
  }
  pic_new_color(c);
  return c;
}

// "/MM/" token "/" token "/" ... ":" comment; the token XSS turns the aspect
// correction off.
static void pic_ext_comment(char *text) {
  char *p = text + 4;
  while (*p && *p != ':') {
    char *slash = mystrchr(p, '/');
    char *tok = p;
    if (slash) {
      *slash = 0;
      p = slash + 1;
    } else {
      p += mystrlen(p);
    }
    if (!mystrncmp(tok, "XSS", 4)) Aspect = 0;
  }
  if (*p == ':') p++;
  mymemmove(text, p, mystrlen(p) + 1);
  if (!text[0]) Comment = 0;
}

static void pic_ext_pic_set(void) {
  pic_bit_load(16);
  pic_bit_load(16);
  pic_bit_load(8);
  pic_bit_load(8);
  if (Pic.bpp > 8) return;
  if (Pic.bpp < 1) picError(MES_UNSUPPORTED);
  unsigned w = pic_bit_load(8);
  for (int i = 0; i < (1 << Pic.bpp); i++) {
    unsigned f[3];
    for (int j = 0; j < 3; j++) {
      // A field wider than 8 bits keeps its low 8 bits.
      unsigned n = w;
      ULONG v = 0;
      while (n > 16) {
        pic_bit_load(16);
        n -= 16;
      }
      v = pic_bit_load((int)n);
      f[j] = w <= 7 ? (v << (8 - w)) & 0xFF : v & 0xFF;
    }
    Pic.pal[i] = picRgb(f[1], f[0], f[2]);
  }
  Pic.flags |= PIC_F_PALETTE;
}

static void pic_header_myread(void) {
  Pic.inHeader = 1;
  size_t len = (size_t)(Pic.end - Pic.p);
  if (len < 3 || mystrncmp((const char *)Pic.p, "PIC", 3)) picError(MES_NOT_PIC);
  Pic.p += 3;
  Comment = 0;
  const unsigned char *eoc = Pic.p < Pic.end ? (const unsigned char *)memchr(Pic.p, 0x1A, (size_t)(Pic.end - Pic.p)) : nullptr;
  if (!eoc) picError(MES_PAST_END);
  if (eoc != Pic.p) {
    size_t n = (size_t)(eoc - Pic.p);
    Comment = 1;
    myfree(Com_text);
    Com_text = (char *)mymalloc(n * 3 + 1);
    if (!Com_text) {
      Comment = 0;
      picError(MES_NO_MEMORY);
    }
    mysjis2utf8(Com_text, n * 3 + 1, (const char *)Pic.p, n);
    Pic.p = eoc + 1;
  }
  // Up to and including the first 0x00 (the 0x1A itself when there is no
  // comment).
  while (pic_byte() != 0) {
  }
  Pic.machine = (USHORT)pic_bit_load(16);
  Pic.bpp = (signed char)(pic_bit_load(16) & 0xFF);
  CxOrg = (SHORT)pic_bit_load(16);
  CyOrg = (SHORT)pic_bit_load(16);
  Pic.cwidth = (signed char)(Pic.bpp / 3);
  Pic.flags = 0;
  if (Pic.bpp % 3) Pic.flags |= PIC_F_ODD;
  if (Pic.bpp != 15) Pic.flags |= PIC_F_NOT15;
  if (Pic.machine) Pic.flags |= PIC_F_MACHINE;
  if (CxOrg <= 0 || CyOrg <= 0) picError(MES_UNSUPPORTED);
  if (Pic.machine == 0 && Pic.bpp <= 14) {
    // The palette table holds 256 colours.
    if (Pic.bpp < 1 || Pic.bpp > 8) picError(MES_UNSUPPORTED);
    for (int i = 0; i < (1 << Pic.bpp); i++) {
      ULONG e = pic_bit_load(16);
      Pic.pal[i] = picRgb(((e >> 6) & 31) << 3, ((e >> 11) & 31) << 3, ((e >> 1) & 31) << 3);
    }
    Pic.flags |= PIC_F_PALETTE;
  }
  if ((Pic.machine & 0xFF) == PIC_MACHINE_EXTENDED) pic_ext_pic_set();

  if (Pic.flags == 0) {
    Pic.colmode = PIC_C15;
    Pic.colbits = 15;
    Pic.cwidth = 5;
  } else if (Pic.flags & PIC_F_PALETTE) {
    Pic.colmode = PIC_CPAL;
  } else if (Pic.bpp == 8) {
    Pic.colmode = PIC_C332;
  } else {
    // Every other code gives each component its own width of 1 to 8 bits.
    if (Pic.bpp < 3 || Pic.cwidth > 8) picError(MES_UNSUPPORTED);
    if ((Pic.machine & 7) == 3) {
      Pic.colmode = PIC_C3;
      Pic.colbits = 3 * Pic.cwidth + (Pic.bpp == 16);
    } else if ((Pic.machine & 7) == 1 && Pic.bpp == 16) {
      Pic.colmode = PIC_C1_16;
      Pic.colbits = 16;
    } else {
      Pic.colmode = PIC_COTHER;
      Pic.colbits = 3 * Pic.cwidth + (Pic.bpp % 3 != 0);
    }
  }

  Aspect = 0;
  if ((Pic.machine == 0 && Pic.bpp > 4) || Pic.machine == 0x0F01) Aspect = 2730;
  if (Comment == 1 && Com_text && !mystrncmp(Com_text, "/MM/", 4)) pic_ext_comment(Com_text);
  mysnprintf(Info1, sizeof Info1, "%dbit/pixel        ", (int)Pic.bpp);
  if (Aspect) mystrlcat(Info1, "aspect ratio = 4:3", sizeof Info1);
  mysnprintf(Info2, sizeof Info2, "machne %d   mode %02x", Pic.machine & 0xF, (Pic.machine >> 4) & 0xF);
  if ((Pic.machine & 0xFF) == PIC_MACHINE_EXTENDED) mystrlcat(Info2, "   (extended PIC)", sizeof Info2);
  else if (Pic.flags & PIC_F_PALETTE) mystrlcat(Info2, "   (APIC)", sizeof Info2);
  mystrlcpy(Author, "(N.A.)", sizeof Author);
  Pic.inHeader = 0;
}

static inline unsigned picKey(ULONG c) { return (((c >> 19) & 31) << 10) | (((c >> 11) & 31) << 5) | ((c >> 3) & 31); }

static inline void picCount(unsigned key) {
  USHORT v = C_map_Org[key];
  C_map_Org[key] = v == 0xFFFF ? 0xFF00 : (USHORT)(v + 1);
}

// The same for a colour just read, counted among the colours when new.
static inline void picCountNew(unsigned key) {
  USHORT v = C_map_Org[key];
  N_colors_o += v == 0;
  C_map_Org[key] = v == 0xFFFF ? 0xFF00 : (USHORT)(v + 1);
}

static inline void picPut(unsigned char *p, ULONG c) {
  p[0] = (unsigned char)(c >> 16);
  p[1] = (unsigned char)(c >> 8);
  p[2] = (unsigned char)c;
}

// A chain step from its first four bits: 01 is one to the left, 10 straight
// down, 11 one to the right, 0010 and 0011 two to the left and right, 000
// the end of the chain.
#define PIC_CHAIN_END 9
static const signed char PicChainDx[16] = {PIC_CHAIN_END, PIC_CHAIN_END, -2, 2, -1, -1, -1, -1, 0, 0, 0, 0, 1, 1, 1, 1};
static const unsigned char PicChainBits[16] = {3, 3, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

// Paints one chain from (x, y); a step outside the left or right edge ends
// it, and what follows is read as picture stream again.
static inline void pic_expand_chain(MsbBits &r, LONG x, LONG y, ULONG c) {
  int paint = 1;
  for (;;) {
    if (Pic.chainBudget == 0) {
      Pic.over = 1;
      decodeFail(&Pic.fail, MES_BAD_DATA, 1);
      return;
    }
    Pic.chainBudget--;
    unsigned code = msbPeek32(r) >> 28;
    pb_skip(r, PicChainBits[code]);
    LONG dx = PicChainDx[code];
    if (dx == PIC_CHAIN_END) return;
    // A step whose code the file cut short paints nothing; the picture
    // ends before it.
    if (Pic.eod) return;
    x += dx;
    y++;
    if (x < 0 || x >= CxOrg) return;
    if (y >= CyOrg) paint = 0;
    if (paint) {
      size_t at = (size_t)y * (size_t)CxOrg + (size_t)x;
      Pic.mark[at >> 6] |= 1ull << (at & 63);
      picPut(Gbuf + at * 3, c);
    }
  }
}

// The colour an all-zero code gives: what the rest of a picture is filled
// with when its data end.
static ULONG pic_zero_color(void) { return Pic.colmode == PIC_CPAL ? Pic.pal[0] : 0; }

static void pic_expand(void) {
  const LONG w = CxOrg;
  const size_t total = (size_t)CxOrg * (size_t)CyOrg;
  size_t pos = (size_t)-1;
  LONG x = -1, y = 0;
  ULONG cur = 0;
  unsigned curKey = 0;
  unsigned char *g = Gbuf;
  Pic.chainBudget = 4 * (uint64_t)total + PIC_CHAIN_SPARE;
  Pic.over = 0;
  MsbBits r = pb_start();
  // Advancing past the last pixel ends the picture.
#define PIC_ADVANCE()        \
  do {                       \
    pos++;                   \
    if (++x == w) {          \
      x = 0;                 \
      y++;                   \
      Cndit_p++;             \
    }                        \
    if (pos == total) return; \
  } while (0)
  for (;;) {
    uint64_t len = pic_read_len(r);
    // A code the file cut short is not used: the rest of the picture is
    // filled from the next pixel on.
    if (Pic.eod) break;
    for (uint64_t i = 1; i < len; i++) {
      PIC_ADVANCE();
      if (Pic.mark[pos >> 6] >> (pos & 63) & 1) {
        const unsigned char *s = g + pos * 3;
        cur = picRgb(s[0], s[1], s[2]);
        curKey = picKey(cur);
      } else {
        picPut(g + pos * 3, cur);
      }
      picCount(curKey);
    }
    PIC_ADVANCE();
    ULONG c = pic_read_color(r);
    if (Pic.eod) {
      // Filled from this pixel on.
      pos--;
      x--;
      break;
    }
    cur = c;
    curKey = picKey(cur);
    picPut(g + pos * 3, cur);
    picCountNew(curKey);
    unsigned chain = msbPeek32(r) >> 31;
    pb_skip(r, 1);
    if (chain && !Pic.eod) pic_expand_chain(r, x, y, cur);
    // The picture is full: the length code that would follow is not needed,
    // and a file that ends here has ended in time.
    if (pos + 1 == total) {
      Cndit_p++;
      return;
    }
    if (Pic.eod || Pic.over) break;
  }
  // The rest, chain pixels included, is one colour; nothing more is read.
  cur = pic_zero_color();
  curKey = picKey(cur);
  for (;;) {
    PIC_ADVANCE();
    picPut(g + pos * 3, cur);
    picCountNew(curKey);
  }
#undef PIC_ADVANCE
}

int pic_decode(const DecoderParams *dp, int mode) {
  Pic = {};
  appDecodeFail(&Pic.fail, pic_failFree, nullptr, 1);
  if (setjmp(Pic.fail.jump)) return 0;
  LONG wantCx = CxOrg, wantCy = CyOrg;
  if (dp->readFault) picError(dp->readFault);
  makeTitle(dp->filename);
  if (!dp->size) picError(MES_LOAD_FAILED);
  Filetype = FT_PIC;
  if (mode != PIC_HALF) {
    N_colors_o = 0;
    Cndit_p = 0;
    Cndit_p2 = 1;
    memset(C_map_Org, 0, 32768 * sizeof(USHORT));
  }
  Pic.p = dp->data;
  Pic.end = dp->data + dp->size;
  Pic.bits = 8;
  pic_color_cash_init();
  pic_header_myread();
  if (mode == PIC_HEADER || HeaderOnly) {
    // The description is no longer that of the picture in Gbuf.
    if (mode != PIC_HEADER) FlGbuf = FLGBUF_NONE;
    return 1;
  }
  // The caller's buffer holds exactly the size it read from the headers,
  // and the caller checked the joined size against the picture limit.
  if (mode == PIC_HALF && (CxOrg != wantCx || CyOrg != wantCy || !Gbuf)) picError(MES_UNSUPPORTED);
  if (mode == PIC_WHOLE && !pictureFits(CxOrg, CyOrg)) picError(MES_NO_MEMORY);
  Condition = COND_DECODING;
  uint64_t px = (uint64_t)CxOrg * (uint64_t)CyOrg;
  if (mode != PIC_HALF) {
    FlGbuf = FLGBUF_NONE;
    myfree(Gbuf);
    Gbuf = (unsigned char *)mymalloc((size_t)(px * 3 + 2));
    if (!Gbuf) picError(MES_NO_MEMORY);
    myprefault(Gbuf, (size_t)(px * 3 + 2));
    Cndit_p2 = CyOrg;
  }
  Pic.mark = (uint64_t *)mycalloc((size_t)(px / 64 + 1), sizeof(uint64_t));
  if (!Pic.mark) picError(MES_NO_MEMORY);
  pic_expand();
  myfree(Pic.mark);
  Pic.mark = nullptr;
  FlGbuf = FLGBUF_RGB;
  return 1;
}
