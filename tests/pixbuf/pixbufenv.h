// The environment of the gdk-pixbuf tests: a loader cache that holds the
// built loader beside the system's, and a MIME database that knows the
// four types (gdk-pixbuf picks its loader by the MIME type that GIO
// guesses from a file's name and bytes).
#ifndef PIXBUFENV_H
#define PIXBUFENV_H

#include <string>
#include <vector>

namespace pbt {

// Makes both in dir and points this process and its children to them
// (GDK_PIXBUF_MODULE_FILE, XDG_DATA_DIRS); "" or what failed.
std::string setUpLoaderEnvironment(const std::string &dir);
// Runs a program with the sanitizers' runtime preloaded when this build
// has them (the loader needs it in a foreign process); its exit status,
// -1 when it did not exit, and its output in *out.
// env: NAME=VALUE settings of the child's own; ours: one of this build's
// programs, which needs no preloading.
int run(const std::vector<std::string> &args, std::string *out, const std::vector<std::string> &env = {},
        bool ours = false);
// A loader cache of the system's loaders and the given one; false and what
// went wrong in *out when it fails or leaves the loader out.
bool makeLoaderCache(const std::string &loader, const std::string &cache, std::string *out);
// The environment a foreign program needs to load the sanitized loader.
void preloadSanitizers();
// Removes a folder and all below it.
void removeTree(const std::string &dir);
// A fresh folder, removed with all below it at the end of its scope.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir() { removeTree(path); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};
// gdk-pixbuf-thumbnailer's path, "" when it is missing.
std::string thumbnailer();

}  // namespace pbt

#endif
