/*
 * Turns a decoder's fault into either a warning that returns or an ordered shutdown that leaves by
 * longjmp.
 */
#include "decfail.h"

VUMEXLIB_API void decodeFail(DecodeFail *f, uint16_t message, int goOn) {
  if (goOn) {
    if (f->warn) f->warn(message);
    else f->show(message, DECODE_GO_ON_TEXT);
    return;
  }
  decodeFailText(f, message, nullptr);
}

VUMEXLIB_API void decodeFailText(DecodeFail *f, uint16_t message, const char *extra) {
  if (f->cleanup) f->cleanup();
  if (f->releaseLoad && f->unlock) f->unlock();
  f->show(message, extra);
  if (f->afterMessage) f->afterMessage();
  // The function that called setjmp must still be running here; its setjmp returns 1.
  longjmp(f->jump, 1);
}
