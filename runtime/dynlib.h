// A system library opened when it is first needed rather than by the loader
// at start: a run that never meets a JPEG or writes a PNG never maps
// libjpeg, libpng or zlib. Each library has a file of its own that defines,
// hidden, the functions the program calls and passes them on.
#ifndef DYNLIB_H
#define DYNLIB_H

#include <dlfcn.h>
#include <stdlib.h>

// Opens the library by its versioned name, or by the one the environment
// variable names instead (the tests name a missing one there), and looks up
// names[0..n) into fns. 0, with fns cleared, when it cannot be opened or
// lacks one of them; the caller then fails as its library would.
static inline int dynlibOpen(const char *soname, const char *envName, const char *const *names, void **fns, int n) {
  const char *other = getenv(envName);
  void *lib = dlopen(other && *other ? other : soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 0;
  for (int i = 0; i < n; i++) {
    fns[i] = dlsym(lib, names[i]);
    if (!fns[i]) {
      for (int j = 0; j < n; j++) fns[j] = nullptr;
      dlclose(lib);
      return 0;
    }
  }
  return 1;
}

// The table of a library's functions, from a list X(name) of them: an
// index per function, its name, and the call through the pointer found.
#define DYNLIB_INDEX(f) DYN_##f,
#define DYNLIB_NAME(f) #f,
#define DYNLIB_CALL(fns, f) (reinterpret_cast<decltype(&::f)>((fns)[DYN_##f]))

// A library's table, in an unnamed namespace of its file: the indexes, the
// names, the pointers fns, and loaded(), which opens the library the first
// time it is asked (once, whichever thread asks) and says whether it is there.
#define DYNLIB_TABLE(FUNCS, fns, loaded, soname, envName)                           \
  enum { FUNCS(DYNLIB_INDEX) fns##Count };                                          \
  const char *const fns##Names[] = {FUNCS(DYNLIB_NAME)};                            \
  void *fns[fns##Count];                                                            \
  int loaded(void) {                                                                \
    static const int ok = dynlibOpen(soname, envName, fns##Names, fns, fns##Count); \
    return ok;                                                                      \
  }

#endif
