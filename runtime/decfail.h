// How every decoder fails. A fault that ends the decode frees what the
// decode holds, shows its message and jumps back to the decoder's entry;
// a fault the decode can go on after only shows its message with a note
// saying so.
#ifndef DECFAIL_H
#define DECFAIL_H

#include <setjmp.h>
#include <stdint.h>

#include "decparam.h"
#include "vumexlib.h"

// The start of the note a message gets when the work goes on after it, in
// each language (the string table's own texts end it with a full stop).
#define GO_ON_NOTE_JA "(処理は続行します"
#define GO_ON_NOTE_EN "(processing goes on"
// The note a decoder's warning gets when no routine of the program shows it.
#define DECODE_GO_ON_TEXT GO_ON_NOTE_JA ")"

typedef struct DecodeFail {
  jmp_buf jump;  // set at the decoder's entry
  void (*show)(uint16_t message, const char *extra);
  // Shows a warning after which the decode goes on; none: show with
  // DECODE_GO_ON_TEXT.
  void (*warn)(uint16_t message);
  // Frees what the decode holds, before the message (may be none).
  void (*cleanup)(void);
  // Releases the load's mutex; with releaseLoad set it runs after the
  // cleanup and before the message, which then cannot wait on the load.
  void (*unlock)(void);
  uint32_t releaseLoad;
  // What follows the message (may be none).
  void (*afterMessage)(void);
} DecodeFail;

// The fault message; goOn set: a warning, and the call returns.
VUMEXLIB_API void decodeFail(DecodeFail *f, uint16_t message, int goOn);
// The decode ends with message and its extra text.
VUMEXLIB_API void decodeFailText(DecodeFail *f, uint16_t message, const char *extra)
    __attribute__((noreturn));

// A decoder module's record: its messages through the program's routines,
// cleanup (may be none) before a fatal one.
static inline void decodeFailFor(DecodeFail *f, const DecoderParams *dp, void (*cleanup)(void)) {
  f->show = dp->pfnErrorMes;
  f->warn = dp->pfnWarnGoOn;
  f->cleanup = cleanup;
}

// The fault the reader met, shown alone as when the file did not open;
// whether there was one.
static inline int decodeReadFault(const DecoderParams *dp) {
  if (!dp->readFault) return 0;
  dp->pfnErrorMes(dp->readFault, nullptr);
  return 1;
}

#endif
