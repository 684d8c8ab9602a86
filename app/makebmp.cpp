// Placeholder display conversion.
#include "vumex.h"

int MakeBmpResult;

void make_bmp(void) {
  errorMes(4, nullptr);
  Condition = 0;
  MakeBmpResult = 0;
}

void make_bmpThread(void *) { make_bmp(); }
