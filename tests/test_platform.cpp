// The platform layer's services with the semantics the program relies on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "testutil.h"

namespace {

// Carries the mutex to a helper thread and its return codes back through the void pointer. The
// tests read the codes only after DosWaitThread, so plain fields are enough.
struct ThreadArg {
  HMTX h;
  APIRET rcRelease = 0, rcRequest = 0;
  ULONG countSeen = 0;
};

void releaseFromOther(void *p) {
  ThreadArg *a = (ThreadArg *)p;
  a->rcRelease = DosReleaseMutexSem(a->h);
}

void requestNoWait(void *p) {
  ThreadArg *a = (ThreadArg *)p;
  // The 50 ms limit lets the thread end with ERROR_TIMEOUT while another thread owns the mutex; an
  // endless wait would hang the DosWaitThread that follows.
  a->rcRequest = DosRequestMutexSem(a->h, 50);
}

TEST(Mutex, OwnershipIsPerThreadAndCounted) {
  HMTX h;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, TRUE), NO_ERROR);  // created owned
  ULONG count;
  TID tid;
  PID pid;
  ASSERT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(tid, pmCurrentThread());
  EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);  // recursion
  DosQueryMutexSem(h, &pid, &tid, &count);
  EXPECT_EQ(count, 2u);

  // Another thread can neither release nor take it.
  ThreadArg a{h};
  TID t;
  ASSERT_EQ(DosCreateThread(&t, releaseFromOther, &a, 0, 8192), NO_ERROR);
  DosWaitThread(&t, DCWW_WAIT);
  EXPECT_EQ(a.rcRelease, (APIRET)ERROR_NOT_OWNER);
  DosQueryMutexSem(h, &pid, &tid, &count);
  EXPECT_EQ(count, 2u) << "a release by a non-owner has no effect";
  ASSERT_EQ(DosCreateThread(&t, requestNoWait, &a, 0, 8192), NO_ERROR);
  DosWaitThread(&t, DCWW_WAIT);
  EXPECT_EQ(a.rcRequest, (APIRET)ERROR_TIMEOUT);

  // Released as often as requested, then free.
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  // The count has gone 2, 1, 0 by now, so even the former owner is refused.
  EXPECT_EQ(DosReleaseMutexSem(h), (APIRET)ERROR_NOT_OWNER);
  DosQueryMutexSem(h, &pid, &tid, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tid, 0u);
  // Reuses the same argument: rcRequest still holds ERROR_TIMEOUT, so reading NO_ERROR afterwards
  // proves that this second thread took the mutex.
  ASSERT_EQ(DosCreateThread(&t, requestNoWait, &a, 0, 8192), NO_ERROR);
  DosWaitThread(&t, DCWW_WAIT);
  EXPECT_EQ(a.rcRequest, (APIRET)NO_ERROR);
  // That thread ended holding it; it stays owned by it.
  DosQueryMutexSem(h, &pid, &tid, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN), (APIRET)ERROR_TIMEOUT);
  DosCloseMutexSem(h);
}

struct Waiter {
  HMTX h;
  // Atomic because the test reads it while the waiting thread is still running.
  std::atomic<int> got{0};
};

void waitForever(void *p) {
  Waiter *w = (Waiter *)p;
  DosRequestMutexSem(w->h, SEM_INDEFINITE_WAIT);
  // Set between request and release, so 1 means the request has returned.
  w->got = 1;
  DosReleaseMutexSem(w->h);
}

TEST(Mutex, WaitWithoutLimitEndsWhenReleased) {
  HMTX h;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, TRUE), NO_ERROR);
  Waiter w{h};
  TID t;
  DosCreateThread(&t, waitForever, &w, 0, 8192);
  DosSleep(50);
  EXPECT_EQ(w.got.load(), 0);
  DosReleaseMutexSem(h);
  DosWaitThread(&t, DCWW_WAIT);
  EXPECT_EQ(w.got.load(), 1);
  DosCloseMutexSem(h);
}

// The other process of the named-mutex test: this same program started
// again with VUMEX_SEM_CHILD naming the mutex. It reports on its stdout.
TEST(MutexChild, SeesTheNameAndWaitsForTheOwner) {
  // The variable is set only in the child forked by NamedMutexIsSharedAcrossProcesses; an ordinary
  // run skips here.
  const char *name = getenv("VUMEX_SEM_CHILD");
  if (!name) GTEST_SKIP() << "runs only as the other process";
  HMTX c;
  EXPECT_EQ(DosCreateMutexSem(name, &c, 0, FALSE), (APIRET)ERROR_DUPLICATE_NAME);
  ASSERT_EQ(DosOpenMutexSem(name, &c), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(c, 100), (APIRET)ERROR_TIMEOUT);
  fputs("waiting\n", stdout);
  // Stdout is a pipe here and therefore buffered. Without the flush the parent would stay in fgets
  // and keep the mutex while this process waits for it.
  fflush(stdout);
  // Bounded at 10 seconds, so a release that never arrives fails the test instead of hanging both
  // processes.
  ASSERT_EQ(DosRequestMutexSem(c, 10000), NO_ERROR);
  DosReleaseMutexSem(c);
  DosCloseMutexSem(c);
}

TEST(Mutex, NamedMutexIsSharedAcrossProcesses) {
  // The process id keeps test programs running at the same time from colliding on one name.
  std::string name = "\\SEM32\\VUMEXTEST" + std::to_string(getpid());
  HMTX h;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, 0, FALSE), NO_ERROR);
  HMTX h2;
  EXPECT_EQ(DosCreateMutexSem(name.c_str(), &h2, 0, FALSE), (APIRET)ERROR_DUPLICATE_NAME);
  // Taken before the fork, so the child's 100 ms request is certain to find the mutex owned.
  ASSERT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    setenv("VUMEX_SEM_CHILD", name.c_str(), 1);
    // Exec replaces the memory copied by fork, so the child can reach the mutex only through its
    // name. The filter keeps it from running this test again.
    execl("/proc/self/exe", "child", "--gtest_filter=MutexChild.*", (char *)nullptr);
    // Reached only when exec fails. It leaves without flushing stdio buffers copied from the
    // parent, and 127 makes the exit status check below fail.
    _exit(127);
  }
  // While the parent held its own write end open, fgets would never see end of file and the
  // draining loop below would not finish.
  close(out[1]);
  FILE *f = fdopen(out[0], "r");
  char line[256];
  bool waiting = false;
  // The test framework prints lines of its own first, so these are passed over. If the child ends
  // early, end of file stops the loop and waiting stays false.
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "waiting", 7) == 0) {
      waiting = true;
      break;
    }
  EXPECT_TRUE(waiting);
  // Gives the child time to enter its second request, so that the release meets a waiter.
  DosSleep(100);
  DosReleaseMutexSem(h);
  // Reads the rest until the child closes its stdout; closing the pipe earlier could kill the
  // child with SIGPIPE as it prints its results.
  while (fgets(line, sizeof line, f)) {
  }
  fclose(f);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  // Failed expectations in the child give a nonzero exit status, which is how they reach this
  // test.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DosCloseMutexSem(h);
  // Once closed by everyone, the name is gone.
  HMTX h3;
  EXPECT_EQ(DosOpenMutexSem(name.c_str(), &h3), (APIRET)ERROR_SEM_NOT_FOUND);
  EXPECT_EQ(DosCreateMutexSem(name.c_str(), &h3, 0, FALSE), NO_ERROR);
  DosCloseMutexSem(h3);
}

// Small blocks come from the heap and large ones are mappings of their own:
// either kind is zero-filled, also where a freed block of the same size,
// written all over, was before.
TEST(Memory, ObjectsAreZeroedAndLimitsRefused) {
  for (ULONG size : {1ul, 4096ul, 64ul * 1024 - 16, 64ul * 1024 - 15, 100000ul}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 2; round++) {
      void *p = nullptr;
      ASSERT_EQ(DosAllocMem(&p, size, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
      unsigned char *b = (unsigned char *)p;
      EXPECT_EQ(std::count(b, b + size, 0), (long)size) << "round " << round;
      memset(b, 0xA5, size);
      EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    }
  }
  EXPECT_NE(DosFreeMem(nullptr), NO_ERROR);
  void *p = nullptr;
  pmSetAllocLimit(1 << 20);
  EXPECT_EQ(DosAllocMem(&p, (1 << 20) + 1, PAG_COMMIT), (APIRET)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(p, nullptr);
  // Later tests run in the same process, so the 1 MiB limit must not outlive this one.
  pmSetAllocLimit(0);
}

TEST(Memory, AllocatorShowsMessage7WithTheReturnCode) {
  vt::Boxes boxes;
  pmSetAllocLimit(1 << 20);
  EXPECT_EQ(mymalloc(2 << 20), nullptr);
  pmSetAllocLimit(0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, vt::stringRes(7) + "\nrc=8");
  EXPECT_EQ(boxes.seen[0].caption, "Vumex");
  EXPECT_EQ(boxes.seen[0].style, (ULONG)(MB_OK | MB_ERROR | MB_SYSTEMMODAL | MB_MOVEABLE));
  boxes.clear();
  // The product is 2^80, which wraps to 0 in 64 bits; an unchecked multiplication would turn this
  // into a request for zero bytes.
  EXPECT_EQ(mycalloc((size_t)1 << 40, (size_t)1 << 40), nullptr) << "count x size overflow";
  EXPECT_TRUE(boxes.has(7));
  myfree(nullptr);
  // Still the one box from mycalloc: freeing null reports nothing.
  EXPECT_TRUE(boxes.seen.size() == 1);
}

TEST(Strings, TableTextsAndCutting) {
  vumexRegisterStrings();
  char buf[64];
  EXPECT_EQ(WinLoadString(0, 0, 401, sizeof buf, buf), 5);
  EXPECT_STREQ(buf, "Vumex");
  WinLoadString(0, 0, 402, sizeof buf, buf);
  EXPECT_STREQ(buf, "Ver.0.38");
  EXPECT_EQ(WinLoadString(0, 0, 8, sizeof buf, buf), 0) << "id 8 does not exist";
  // Room for four bytes and the terminator. Each kana takes three bytes in UTF-8, so a second one
  // would need six and is dropped whole.
  char small[5];
  WinLoadString(0, 0, 6, sizeof small, small);
  EXPECT_STREQ(small, "こ") << "cut on a character boundary";
  vt::Boxes boxes;
  // The answer given to the yes/no box, which warningMes hands back to its caller.
  boxes.answerYesNo = MBID_NO;
  EXPECT_EQ(warningMes(1), (ULONG)MBID_NO);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "同名のファイルが存在します。  \n上書きしますか？");
  EXPECT_EQ(boxes.seen[0].style, (ULONG)(MB_YESNO | MB_WARNING | MB_SYSTEMMODAL | MB_MOVEABLE));
  // Emptied so that index 0 below is the box from warnGoOn.
  boxes.clear();
  warnGoOn(13);
  EXPECT_EQ(boxes.seen[0].text, vt::stringRes(13) + "\n(処理は続行します)");
}

TEST(Windowless, PostsToNoWindowAreIgnoredAndTitlesKept) {
  EXPECT_FALSE(WinPostMsg(0, WM_USER + 2, MPVOID, MPVOID));
  EXPECT_FALSE(WinPostMsg(12345, WM_USER + 2, MPVOID, MPVOID));
  EXPECT_TRUE(WinSetWindowText(77, "Vumex - A.PIC -"));
  char t[64];
  WinQueryWindowText(77, sizeof t, t);
  EXPECT_STREQ(t, "Vumex - A.PIC -");
  WinSetWindowText(78, "日本");
  char small[5];
  WinQueryWindowText(78, sizeof small, small);
  EXPECT_STREQ(small, "日") << "cut on a character boundary";
}

}  // namespace
