// The converter's batch form: many pictures into one folder.
#ifndef BATCH_H
#define BATCH_H

#include <vector>

#define BATCH_MAX_JOBS 256

struct BatchJob {
  const char *program = nullptr;        // this program's argv[0]
  const char *format = "bmp";           // --format, which names the outputs
  std::vector<const char *> options;    // handed to every conversion as given
  std::vector<const char *> inputs;
  const char *outDir = nullptr;
  int jobs = 0;    // conversions at a time; 0: one per CPU
  int force = 0;   // files of outDir with an output's name are replaced
};

// Converts each input into outDir through the two-argument form of this
// program, each in a process of its own. Returns the exit status: 0 when
// every file was converted, 1 when any failed.
int runBatch(const BatchJob &job);

#endif
