#include "testutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vt {

static ULONG respond(PCSZ text, PCSZ caption, ULONG style, void *ctx) {
  Boxes *b = (Boxes *)ctx;
  b->seen.push_back({text, caption, style});
  if ((style & 0x0F) == MB_YESNO || (style & 0x0F) == MB_YESNOCANCEL) return b->answerYesNo;
  return MBID_OK;
}

Boxes::Boxes() {
  vumexInitState();
  pmSetMessageBoxResponder(respond, this);
}

Boxes::~Boxes() { pmSetMessageBoxResponder(nullptr, nullptr); }

std::string stringRes(USHORT id) {
  vumexRegisterStrings();
  char buf[1024];
  WinLoadString(0, 0, id, sizeof buf, buf);
  return buf;
}

bool Boxes::has(USHORT id) const { return count(id) > 0; }

size_t Boxes::count(USHORT id) const {
  std::string t = stringRes(id);
  size_t n = 0;
  for (const Box &b : seen)
    if (b.text.compare(0, t.size(), t) == 0) n++;
  return n;
}

std::string sample(const std::string &rel) { return std::string(VUMEX_SAMPLES) + "/" + rel; }

std::vector<unsigned char> readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string &path, const std::vector<unsigned char> &data) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)data.data(), (std::streamsize)data.size());
  return (bool)f;
}

std::string tempDir() {
  const char *t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vumextest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  char *d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

bool readPpm(const std::string &path, Rgb &out) {
  std::vector<unsigned char> d = readFile(path);
  size_t pos = 0;
  auto token = [&]() -> std::string {
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') pos++;
      } else if (isspace(d[pos])) {
        pos++;
      } else {
        break;
      }
    }
    std::string s;
    while (pos < d.size() && !isspace(d[pos])) s += (char)d[pos++];
    return s;
  };
  if (token() != "P6") return false;
  out.w = atoi(token().c_str());
  out.h = atoi(token().c_str());
  if (token() != "255") return false;
  pos++;
  size_t n = (size_t)out.w * out.h * 3;
  if (d.size() < pos + n) return false;
  out.px.assign(d.begin() + (long)pos, d.begin() + (long)(pos + n));
  return true;
}

Rgb gbufRgb() {
  Rgb r;
  r.w = CxOrg;
  r.h = CyOrg;
  size_t n = (size_t)CxOrg * CyOrg;
  r.px.resize(n * 3);
  for (size_t i = 0; i < n; i++) {
    if (FlGbuf == 1) {
      const unsigned char *e = Gbuf + 4 * Gbuf[1024 + i];
      r.px[3 * i] = e[0];
      r.px[3 * i + 1] = e[1];
      r.px[3 * i + 2] = e[2];
    } else {
      memcpy(&r.px[3 * i], Gbuf + 3 * i, 3);
    }
  }
  return r;
}

int runConv(const std::vector<std::string> &args, std::string *err) {
  std::string errFile = tempDir() + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> av;
    std::string exe = std::string(VUMEX_BIN) + "/vumexconv";
    av.push_back((char *)exe.c_str());
    for (const std::string &a : args) av.push_back((char *)a.c_str());
    av.push_back(nullptr);
    FILE *e = freopen(errFile.c_str(), "w", stderr);
    (void)e;
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execv(exe.c_str(), av.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) {
    std::vector<unsigned char> e = readFile(errFile);
    err->assign(e.begin(), e.end());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vt
