// The language of messages: Japanese for Japanese locales, English for the
// others, chosen from the environment as gettext chooses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"
#include "vumex.h"

namespace {

// Sets the four locale variables, then checks the language of the program's messages, its warning
// boxes and the converter's error output against fixed Japanese and English text. setLocale
// changes the process environment and registers the strings again, so it has to run before the
// vt::stringRes, warnGoOn or vt::runConv call it is meant for. The environment outlives a test,
// which is why the Lang fixture saves it before each one and restores it after. The array's order
// is shared by Env, setLocale and the fixture, which pair values with names by index.
const char *const LocaleVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// The members stand in the order of LocaleVars. Null and "" differ: null removes the variable, ""
// leaves it set but empty.
struct Env {
  const char *language, *lcAll, *lcMessages, *lang;  // null: unset
};

// Writes all four variables each time, so nothing from an earlier case remains.
void setLocale(const Env &e) {
  const char *values[] = {e.language, e.lcAll, e.lcMessages, e.lang};
  for (int i = 0; i < 4; i++) {
    if (values[i]) setenv(LocaleVars[i], values[i], 1);
    else unsetenv(LocaleVars[i]);
  }
  // Must follow the last setenv or unsetenv, because the language is chosen from the environment
  // as it stands at this call.
  vumexRegisterStrings();
}

const std::string Japanese3 = "ファイルロードに失敗しました";
const std::string English3 = "Loading the file failed";

// Keeps one saved string per entry of LocaleVars, at the same index. A string of one NUL byte
// stands for a variable that was unset; no real value can equal it, since getenv's strings end at
// the first NUL.
struct Lang : ::testing::Test {
  std::vector<std::string> saved;
  void SetUp() override {
    // The value is copied into a std::string because a later setenv may invalidate the pointer
    // getenv returned.
    for (const char *v : LocaleVars) saved.push_back(getenv(v) ? getenv(v) : std::string(1, '\0'));
  }
  void TearDown() override {
    for (int i = 0; i < 4; i++) {
      // A variable that was set but empty has length 0, not 1, so it goes to the other branch and
      // is set to "" again.
      if (saved[i] == std::string(1, '\0')) unsetenv(LocaleVars[i]);
      else setenv(LocaleVars[i], saved[i].c_str(), 1);
    }
    // Brings the messages back in line with the restored environment for the tests that follow in
    // this process.
    vumexRegisterStrings();
  }
};

TEST_F(Lang, TheFirstSetVariableChoosesTheTable) {
  struct Case {
    Env env;
    bool japanese;
  } cases[] = {
      {{nullptr, nullptr, nullptr, "en_US.UTF-8"}, false},
      {{nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, true},
      {{nullptr, nullptr, nullptr, "ja"}, true},
      {{nullptr, nullptr, nullptr, "ja_JP.eucJP@x"}, true},
      {{"ja", nullptr, nullptr, "en_US.UTF-8"}, true},           // LANGUAGE over LANG
      {{"en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8"}, false},    // the list's first entry
      {{nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, true},  // LC_ALL over LC_MESSAGES
      {{nullptr, "en_US.UTF-8", "ja_JP.UTF-8", nullptr}, false},
      {{nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8"}, true},  // LC_MESSAGES over LANG
      {{"", "", "", "ja_JP.UTF-8"}, true},                       // empty ones do not count
      {{nullptr, nullptr, nullptr, "C"}, false},
      {{nullptr, nullptr, nullptr, "POSIX"}, false},
      {{nullptr, nullptr, nullptr, "C.UTF-8"}, false},
      {{nullptr, nullptr, nullptr, "jv_ID.UTF-8"}, false},       // Javanese is no Japanese
      {{nullptr, nullptr, nullptr, "jam"}, false},
      {{nullptr, nullptr, nullptr, nullptr}, false},
      {{nullptr, nullptr, nullptr, ""}, false},
  };
  for (const Case &c : cases) {
    setLocale(c.env);
    std::string what = std::string("LANGUAGE=") + (c.env.language ? c.env.language : "(unset)") +
                       " LC_ALL=" + (c.env.lcAll ? c.env.lcAll : "(unset)") +
                       " LC_MESSAGES=" + (c.env.lcMessages ? c.env.lcMessages : "(unset)") +
                       " LANG=" + (c.env.lang ? c.env.lang : "(unset)");
    EXPECT_EQ(vt::stringRes(3), c.japanese ? Japanese3 : English3) << what;
  }
}

// Every id in both tables, with the same line breaks and placeholders, and
// the note after a warning in the same language.
TEST_F(Lang, BothTablesHoldTheSameMessages) {
  // There is no id 8 here, so index and id part ways: ids[2] is 3, but ids[7] is 9.
  const USHORT ids[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 401, 402};
  std::vector<std::string> ja, en;
  setLocale({nullptr, nullptr, nullptr, "ja_JP.UTF-8"});
  // The Japanese texts are collected before the switch, as vt::stringRes answers in just the
  // language registered last.
  for (USHORT id : ids) ja.push_back(vt::stringRes(id));
  setLocale({nullptr, nullptr, nullptr, "en_US.UTF-8"});
  for (USHORT id : ids) en.push_back(vt::stringRes(id));
  for (size_t i = 0; i < ja.size(); i++) {
    EXPECT_FALSE(en[i].empty()) << "id " << ids[i];
    EXPECT_EQ(std::count(en[i].begin(), en[i].end(), '\n'), std::count(ja[i].begin(), ja[i].end(), '\n'))
        << "id " << ids[i] << ": " << en[i];
    // Compares the number of percent signs, not their kind or order.
    EXPECT_EQ(std::count(en[i].begin(), en[i].end(), '%'), std::count(ja[i].begin(), ja[i].end(), '%'));
    // The unsigned type matters: where char is signed, the bytes of UTF-8 Japanese would be
    // negative and pass as below 0x80.
    for (unsigned char c : en[i]) EXPECT_LT(c, 0x80) << "id " << ids[i] << " is not all English: " << en[i];
  }
  EXPECT_EQ(en[2], English3);
  EXPECT_EQ(ja[2], Japanese3);
  EXPECT_EQ(en[0], "A file of the same name exists.  \nOverwrite it?");

  struct Note {
    const char *lang;
    std::string text;
  } notes[] = {{"ja_JP.UTF-8", "\n(処理は続行します)"}, {"en_US.UTF-8", "\n(processing goes on)"}};
  for (const Note &n : notes) {
    setLocale({nullptr, nullptr, nullptr, n.lang});
    // A new record for each language, so exactly one box is expected below.
    vt::Boxes boxes;
    warnGoOn(13);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, vt::stringRes(13) + n.text) << n.lang;
  }
}

// The converter takes its messages from the same table.
TEST_F(Lang, TheConverterSpeaksTheLocalesLanguage) {
  std::string dir = vt::tempDir(), in = dir + "/notes.txt";
  // Six bytes that begin no known picture format, under a name that is not XBM's, so the
  // conversion has to fail.
  vt::writeFile(in, std::vector<unsigned char>{'n', 'o', ' ', 'p', 'i', 'c'});
  struct Case {
    Env env;
    std::string want;
  } cases[] = {
      {{nullptr, nullptr, nullptr, "en_US.UTF-8"}, "Data of this format is not supported."},
      {{nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, "この形式のデータはサポートしていません。"},
      {{"ja", nullptr, nullptr, "en_US.UTF-8"}, "この形式のデータはサポートしていません。"},
      {{nullptr, "C", "ja_JP.UTF-8", nullptr}, "Data of this format is not supported."},
  };
  for (const Case &c : cases) {
    setLocale(c.env);
    std::string err;
    EXPECT_NE(vt::runConv({in, dir + "/out.bmp"}, &err), 0);
    EXPECT_NE(err.find(c.want), std::string::npos) << err;
  }
}

// A warning the decode goes on after carries its note in the same language,
// from the program's decoders and from the decoder modules alike.
TEST_F(Lang, TheNoteThatTheWorkGoesOnFollowsTheLocale) {
  std::string dir = vt::tempDir();
  const char *const samples[] = {"mag/WIZ256.MAG", "pnm/ROSE_R.PPM"};
  for (const char *sample : samples) {
    std::vector<unsigned char> d = vt::readFile(vt::sample(sample));
    // The first half keeps the header, so the type is still found and the decode runs out of data
    // later, which warns instead of failing.
    d.resize(d.size() / 2);
    // Takes the part after the slash: "mag/WIZ256.MAG" becomes WIZ256.MAG in the temporary
    // directory.
    std::string in = dir + "/" + std::string(sample).substr(std::string(sample).find('/') + 1);
    vt::writeFile(in, d);
    const struct {
      const char *lang, *note, *other;
    } langs[] = {{"en_US.UTF-8", "(processing goes on)", "(処理は続行します)"},
                 {"ja_JP.UTF-8", "(処理は続行します)", "(processing goes on)"}};
    for (const auto &l : langs) {
      setLocale({nullptr, nullptr, nullptr, l.lang});
      std::string err;
      EXPECT_EQ(vt::runConv({in, dir + "/out.bmp"}, &err), 0) << sample << " " << err;
      EXPECT_NE(err.find(l.note), std::string::npos) << sample << " " << l.lang << ": " << err;
      // The other language's note must be absent too, which catches output that mixes both.
      EXPECT_EQ(err.find(l.other), std::string::npos) << sample << " " << l.lang << ": " << err;
    }
  }
}

}  // namespace
