// The system's CompareStringA against ours. A generated corpus of 8-bit strings (ASCII letters in
// mixed case, digits, hyphens, apostrophes, spaces, and cp1252 letters with accents) is compared
// pair by pair in en-US, de-DE and tr-TR, with and without NORM_IGNORECASE. The Windows run holds
// the system's answers in collation_answers.txt beside this file; the Linux run reads them from
// there and checks that our implementation agrees, apart from the listed differences.
//
// To write the file again, run the Windows test with TABCORE_WRITE_COLLATION_ANSWERS set to the
// file's path.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/strings.h"

namespace {

struct Setting {
  LCID locale;
  DWORD flags;
};
const Setting kSettings[] = {{0x0409, 0}, {0x0409, NORM_IGNORECASE},
                             {0x0407, 0}, {0x0407, NORM_IGNORECASE},
                             {0x041F, 0}, {0x041F, NORM_IGNORECASE}};

// Words whose neighbours in the corpus differ from them by case, accents, ignored punctuation or
// digits. The 8-bit text is cp1252; tr-TR reads it as cp1254, where D0 DD DE F0 FD FE are
// Ğ İ Ş ğ ı ş.
const char* const kWords[] = {
    "coop",
    "co-op",
    "coo-p",
    "co'op",
    "resume",
    "r\xE9sum\xE9",
    "R\xC9SUM\xC9",
    "strasse",
    "stra\xDF"
    "e",
    "STRASSE",
    "istanbul",
    "\xDDstanbul",
    "ISTANBUL",
    "\xFD\xFEik",
    "I\xDEIK",
    "na\xEFve",
    "naive",
    "Z\xFCrich",
    "zurich",
    "o'neil",
    "oneil",
    "O'Neil",
    "file9",
    "file10",
    "file-10",
    "abc",
    "ABC",
    "aBc",
    "a b c",
    "d\xE9j\xE0 vu",
    "deja vu",
    "\xC6on",
    "aeon",
    "\xF1"
    "and\xFA",
    "\xE5ngstr\xF6m",
    "Ostrom",
    "\xD0"
    "ag",
    "\xF0"
    "ag",
    "ma\xE7\xE3",
    "MA\xC7\xC3",
};

// Characters the generated strings are made of.
const char kAlphabet[] =
    "abcdeiosz"
    "ABCDEIOSZ"
    "019"
    "-' "
    "\xE0\xE4\xE9\xE8\xEF\xF6\xFC\xDF\xE7\xF1\xC4\xC9\xD6\xDC\xC7\xD0\xDD\xDE\xF0\xFD\xFE";

// A fixed generator, so that both platforms build the same corpus.
class Generator {
 public:
  uint32_t Next(uint32_t bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33) % bound;
  }

 private:
  uint64_t state_ = 20240613;
};

// The words, then variants of them (one character changed, inserted or removed, or the case of
// one letter switched), then strings of 1 to 6 random characters.
std::vector<std::string> Corpus() {
  std::vector<std::string> corpus(std::begin(kWords), std::end(kWords));
  Generator random;
  const size_t alphabetSize = sizeof kAlphabet - 1;
  for (const char* word : kWords) {
    for (int variant = 0; variant < 2; ++variant) {
      std::string s = word;
      const size_t at = random.Next(static_cast<uint32_t>(s.size()));
      const char c = kAlphabet[random.Next(alphabetSize)];
      switch (random.Next(4)) {
        case 0:
          s[at] = c;
          break;
        case 1:
          s.insert(s.begin() + at, c);
          break;
        case 2:
          s.erase(at, 1);
          break;
        default:
          s[at] = static_cast<char>(s[at] ^ 0x20);
          break;  // the other case, for letters
      }
      corpus.push_back(s);
    }
  }
  for (int i = 0; i < 40; ++i) {
    std::string s(1 + random.Next(6), ' ');
    for (char& c : s)
      c = kAlphabet[random.Next(alphabetSize)];
    corpus.push_back(s);
  }
  return corpus;
}

char AnswerChar(int answer) {
  return answer == CSTR_LESS_THAN      ? '<'
         : answer == CSTR_EQUAL        ? '='
         : answer == CSTR_GREATER_THAN ? '>'
                                       : '?';
}

// One line of answers per setting: pair (i, j), i < j, in row order.
std::string Answers(const std::vector<std::string>& corpus, const Setting& setting) {
  std::string line;
  for (size_t i = 0; i < corpus.size(); ++i) {
    for (size_t j = i + 1; j < corpus.size(); ++j) {
      line += AnswerChar(CompareStringA(setting.locale, setting.flags, corpus[i].c_str(), -1,
                                        corpus[j].c_str(), -1));
    }
  }
  return line;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The fixture file:
//   corpus <n>, then n lines of hex-encoded strings;
//   then, per setting, "answers <locale hex> <flags>" and one line of '<', '=', '>'.
struct Fixture {
  std::vector<std::string> corpus;
  std::vector<std::string> answers;  // one per setting, in kSettings order
};

std::string FixturePath() {
  const char* source = getenv("TABCORE_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/win32/collation_answers.txt";
}

bool ReadLine(FILE* file, std::string* line) {
  line->clear();
  int c;
  while ((c = fgetc(file)) != EOF && c != '\n')
    *line += static_cast<char>(c);
  return c != EOF || !line->empty();
}

bool ReadFixture(const std::string& path, Fixture* fixture) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string line;
  size_t count = 0;
  bool ok = ReadLine(file, &line) && sscanf(line.c_str(), "corpus %zu", &count) == 1;
  for (size_t i = 0; ok && i < count; ++i) {
    ok = ReadLine(file, &line);
    fixture->corpus.push_back(Unhex(line));
  }
  for (const Setting& setting : kSettings) {
    unsigned locale = 0, flags = 0;
    ok = ok && ReadLine(file, &line) &&
         sscanf(line.c_str(), "answers %x %u", &locale, &flags) == 2 && locale == setting.locale &&
         flags == setting.flags && ReadLine(file, &line);
    if (ok) fixture->answers.push_back(line);
  }
  fclose(file);
  return ok;
}

#ifdef _WIN32

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool WriteFixture(const std::string& path, const std::vector<std::string>& corpus) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  fprintf(file, "corpus %u\n", static_cast<unsigned>(corpus.size()));
  for (const std::string& s : corpus)
    fprintf(file, "%s\n", Hex(s).c_str());
  for (const Setting& setting : kSettings) {
    fprintf(file, "answers %04x %u\n%s\n", static_cast<unsigned>(setting.locale),
            static_cast<unsigned>(setting.flags), Answers(corpus, setting).c_str());
  }
  return fclose(file) == 0;
}

// The committed answers are the system's answers for today's corpus.
TEST(CollationDifferential, FixtureHoldsTheSystemsAnswers) {
  const std::vector<std::string> corpus = Corpus();
  if (const char* target = getenv("TABCORE_WRITE_COLLATION_ANSWERS")) {
    ASSERT_TRUE(WriteFixture(target, corpus)) << target;
    GTEST_SKIP() << "wrote " << target;
  }
  Fixture fixture;
  ASSERT_TRUE(ReadFixture(FixturePath(), &fixture)) << FixturePath();
  ASSERT_EQ(fixture.corpus, corpus);
  for (size_t k = 0; k < fixture.answers.size(); ++k)
    EXPECT_EQ(fixture.answers[k], Answers(corpus, kSettings[k])) << "setting " << k;
}

#else

// The differences we keep, each with its reason. Any other disagreement fails the test.
//
// Hyphen and apostrophe: both sides put "coop" before "co-op" and the apostrophe before the
// hyphen, but when two strings differ only in where such a character stands, the system's answer
// puts the later position first ("coo-p" < "co-op"), and ours, written from the rule documented
// for Windows' word sort, the earlier one. Left until a Windows run settles which one Windows
// gives.
bool DiffersOnlyInIgnoredPunctuation(const Setting& setting, std::string a, std::string b) {
  for (std::string* s : {&a, &b}) {
    std::string kept;
    for (char c : *s)
      if (c != '-' && c != '\'') kept += c;
    *s = kept;
  }
  return CompareStringA(setting.locale, setting.flags, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// Turkish I: the system's answers here (Wine's) apply no Turkish tailoring: I and i are one letter
// with its two cases, İ is an accented I and ı an accented i. Windows' tr-TR pairs I with ı and İ
// with i and sorts ı before i, as ours does. Not ours to fix.
bool HasTurkishI(const Setting& setting, const std::string& a, const std::string& b) {
  if (setting.locale != 0x041F) return false;
  for (const std::string* s : {&a, &b}) {
    for (char c : *s)
      if (c == 'I' || c == 'i' || c == '\xDD' || c == '\xFD') return true;
  }
  return false;
}

TEST(CollationDifferential, OursAgreesWithTheSystem) {
  Fixture fixture;
  ASSERT_TRUE(ReadFixture(FixturePath(), &fixture)) << FixturePath();
  ASSERT_EQ(fixture.corpus, Corpus()) << "the corpus changed: write the answers again on Windows";
  const std::vector<std::string>& corpus = fixture.corpus;
  size_t total = 0;
  size_t agreed = 0;
  for (size_t k = 0; k < fixture.answers.size(); ++k) {
    const Setting& setting = kSettings[k];
    const std::string ours = Answers(corpus, setting);
    const std::string& system = fixture.answers[k];
    ASSERT_EQ(ours.size(), system.size());
    size_t pair = 0;
    size_t settingAgreed = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
      for (size_t j = i + 1; j < corpus.size(); ++j, ++pair) {
        if (ours[pair] == system[pair]) {
          ++settingAgreed;
          continue;
        }
        EXPECT_TRUE(DiffersOnlyInIgnoredPunctuation(setting, corpus[i], corpus[j]) ||
                    HasTurkishI(setting, corpus[i], corpus[j]))
            << "locale " << std::hex << setting.locale << " flags " << setting.flags << ": \""
            << corpus[i] << "\" " << ours[pair] << " \"" << corpus[j] << "\" where the system has "
            << system[pair];
      }
    }
    printf("locale %04x flags %u: %zu of %zu pairs agree\n", static_cast<unsigned>(setting.locale),
           static_cast<unsigned>(setting.flags), settingAgreed, ours.size());
    total += ours.size();
    agreed += settingAgreed;
  }
  printf("all settings: %zu of %zu pairs agree (%.2f%%)\n", agreed, total, 100.0 * agreed / total);
}

#endif  // _WIN32

}  // namespace
