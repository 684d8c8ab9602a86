// Placeholder writers.
#include "vumex.h"

int save_bmp(const char *) { errorMes(2, nullptr); return 0; }
int save_R8bmp(const char *) { errorMes(2, nullptr); return 0; }
int save_R8bmp_main(int) { return 0; }
int save_ppm(const char *, HAB) { errorMes(2, nullptr); return 0; }
void saveThread(void *) {}
