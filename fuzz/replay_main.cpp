// Runs a fuzz harness over every file of the directories named, so that the
// seed corpus and the regression inputs are replayed in the test suite.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void runFile(const std::string &path, int &count) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return;
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  fclose(f);
  LLVMFuzzerTestOneInput(d.data(), d.size());
  count++;
}

int main(int argc, char **argv) {
  int count = 0, missing = 0;
  for (int i = 1; i < argc; i++) {
    struct stat st;
    // A corpus that is not there must fail the test, not replay nothing.
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      missing++;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      runFile(argv[i], count);
      continue;
    }
    DIR *d = opendir(argv[i]);
    if (!d) continue;
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string p = std::string(argv[i]) + "/" + e->d_name;
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) runFile(p, count);
    }
    closedir(d);
  }
  printf("replayed %d inputs\n", count);
  return missing ? 1 : 0;
}
