/*
 * Runs helper programs in child processes and builds the private MIME database and loader cache
 * that the pixbuf tests work with. setUpLoaderEnvironment drives it: it finds the MIME tool
 * through PATH, runs it, has makeLoaderCache run the query tool, and publishes the results as
 * environment variables. That state belongs to the whole process, so children forked later inherit
 * it.
 */
#include "pixbufenv.h"

#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace pbt {

namespace {

// Returns the first executable match in PATH order. With "/usr/bin:/bin" the colon is at 8, so the
// second search starts at 9 and ends at 13; the next start, 14, lies past the end and stops the
// loop.
std::string onPath(const std::string &prog) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string p = dirs.substr(at, end - at) + "/" + prog;
    if (access(p.c_str(), X_OK) == 0) return p;
    at = end + 1;
  }
  return "";
}

}  // namespace

void preloadSanitizers() {
  if (*VUMEX_PIXBUF_PRELOAD) {
    setenv("LD_PRELOAD", VUMEX_PIXBUF_PRELOAD, 1);
    // Foreign programs' own leaks are not ours to report.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
}

// Output goes to a file, not a pipe, so the parent can simply wait without draining anything.
// args[0] must be a path, since execv does not search PATH.
int run(const std::vector<std::string> &args, std::string *out, const std::vector<std::string> &env, bool ours) {
  TempDir tmp;
  std::string file = tmp.path + "/output";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    if (!ours) preloadSanitizers();
    // Applied after the preload settings, so the caller's values win. putenv keeps the pointers,
    // which stay valid until execv.
    for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> av;
    for (const std::string &a : args) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  std::vector<unsigned char> text = vt::readFile(file);
  if (out) out->assign(text.begin(), text.end());
  // A child killed by a signal gives -1; 127 can mean that it never started.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void removeTree(const std::string &dir) {
  // FTW_DEPTH visits contents before their folder, which remove needs empty; FTW_PHYS removes
  // symbolic links without following them. A failed remove ends the walk.
  nftw(
      dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

TempDir::TempDir() : path(vt::tempDir()) {}

std::string thumbnailer() { return onPath("gdk-pixbuf-thumbnailer"); }

bool makeLoaderCache(const std::string &loader, const std::string &cache, std::string *out) {
  // The system's loaders (PNG for the thumbnails) and the given one.
  std::vector<std::string> query = {VUMEX_PIXBUF_QUERY_LOADERS};
  glob_t g;
  if (glob(VUMEX_PIXBUF_MODULEDIR "/*.so", 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; i++) query.push_back(g.gl_pathv[i]);
  globfree(&g);
  query.push_back(loader);
  std::string text;
  if (run(query, &text) != 0) {
    *out = "gdk-pixbuf-query-loaders failed: " + text;
    return false;
  }
  // A zero exit status alone does not prove that the loader was accepted, so its quoted path must
  // appear in the output.
  if (text.find("\"" + loader + "\"") == std::string::npos || text.find("\"vumex\"") == std::string::npos) {
    *out = "gdk-pixbuf-query-loaders does not list the loader:\n" + text;
    return false;
  }
  // Keep the cache lines only; its warnings went to the same output.
  std::string lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Blank lines stay because they separate the cache's entries.
    if (line.empty() || line[0] == '"' || line[0] == '#') lines += line + "\n";
    at = end + 1;
  }
  if (!vt::writeFile(cache, std::vector<unsigned char>(lines.begin(), lines.end()))) {
    *out = "cannot write " + cache;
    return false;
  }
  return true;
}

std::string setUpLoaderEnvironment(const std::string &dir) {
  if (dir.empty()) return "no temporary directory";
  // The MIME types as the installed package gives them.
  std::string share = dir + "/share", mime = share + "/mime", out;
  mkdir(share.c_str(), 0700);
  mkdir(mime.c_str(), 0700);
  mkdir((mime + "/packages").c_str(), 0700);
  if (!vt::writeFile(mime + "/packages/vumex.xml", vt::readFile(std::string(VUMEX_SOURCE) + "/data/vumex.xml")))
    return "cannot copy the MIME package";
  std::string update = onPath("update-mime-database");
  if (update.empty()) return "update-mime-database is not installed";
  if (run({update, mime}, &out) != 0) return "update-mime-database failed: " + out;
  const char *dirs = getenv("XDG_DATA_DIRS");
  // The private folder goes first to take precedence, while the system's folders stay reachable.
  setenv("XDG_DATA_DIRS", (share + ":" + (dirs && *dirs ? dirs : "/usr/local/share:/usr/share")).c_str(), 1);

  std::string cache = dir + "/loaders.cache";
  if (!makeLoaderCache(VUMEX_PIXBUF_LOADER, cache, &out)) return out;
  // Set only once the cache exists; an earlier failure leaves this variable untouched.
  setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
  return "";
}

}  // namespace pbt
