// Times whole processes side by side: the commands run in turn, round after
// round, so that each round sees the same machine state; prints each one's
// median and fastest wall time and its peak memory. Each round runs them in
// an order of its own, the same from run to run, so that no command always
// follows the same one (a save's flush to the disk slows what comes right
// after it).
//
//   wholeproc ROUNDS CMD ARGS... [>OUT] [:: CMD ARGS... [>OUT]]...
// ">OUT" sends the command's standard output to OUT (for tools that only
// write there); its standard error goes to /dev/null.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

struct Command {
  std::vector<std::string> args;
  std::string out;  // empty: /dev/null
  std::vector<double> ms;
  long peakKb = 0;
  int failures = 0;
};

static double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void runOnce(Command &c) {
  std::vector<char *> argv;
  for (std::string &a : c.args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(c.out.empty() ? "/dev/null" : c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0) _exit(127);
    dup2(out, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
    c.failures++;
    return;
  }
  c.ms.push_back(now() - start);
  c.peakKb = std::max(c.peakKb, ru.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.failures++;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: wholeproc ROUNDS CMD ARGS... [>OUT] [:: CMD ARGS... [>OUT]]...\n");
    return 2;
  }
  int rounds = atoi(argv[1]);
  std::vector<Command> cmds(1);
  for (int i = 2; i < argc; i++) {
    if (!strcmp(argv[i], "::")) cmds.emplace_back();
    else if (argv[i][0] == '>') cmds.back().out = argv[i] + 1;
    else cmds.back().args.push_back(argv[i]);
  }
  for (const Command &c : cmds)
    if (c.args.empty()) return 2;
  for (Command &c : cmds) runOnce(c);  // warm the caches once, untimed
  for (Command &c : cmds) c.ms.clear();
  std::vector<size_t> order(cmds.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::mt19937 shuffle(1);
  for (int r = 0; r < rounds; r++) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) runOnce(cmds[i]);
  }
  for (Command &c : cmds) {
    std::sort(c.ms.begin(), c.ms.end());
    double median = c.ms.empty() ? 0 : c.ms[c.ms.size() / 2];
    printf("%9.2f ms median %9.2f ms fastest %8.1f MB peak%s  %s\n", median, c.ms.empty() ? 0 : c.ms[0],
           (double)c.peakKb / 1024, c.failures ? "  FAILED" : "", c.args[0].c_str());
  }
  return 0;
}
