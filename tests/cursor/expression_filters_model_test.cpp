// Expression filters against a plain model: filtered cursors and unfiltered cursors of the same
// orders over the same random changes. After every step each filtered cursor shows exactly the
// records of its unfiltered twin that pass its expressions, record by record and in the same
// order, and a filtered cursor never stands on a record it does not list. In a keyed order
// records with equal keys may stand in another order in the filtered index (where an insertion
// lands among equal keys depends on the entries the bisection meets), so there each run of equal
// keys is compared as a set; in the default order the order is exact.
//
// Keys repeat (a domain of ten values), both fields are often blank, one to four changes
// (inserts, modifications, deletions, undo) pass between two looks, the filtered cursors move
// between steps, and one of them drops a filter half-way. The expressions lean on blanks: a
// comparison with a blank operand fails at the root, while AND and OR compute on a blank field's
// zero value.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "cursor/cursor_support.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

// What the model knows of a stored record: n (int32) and s (string(6)), each maybe blank.
struct Values {
  bool nBlank = true;
  int32_t n = 0;
  bool sBlank = true;
  std::string s;
  // The values AND and OR see: a blank field reads as zero.
  int32_t N() const { return nBlank ? 0 : n; }
  std::string S() const { return sBlank ? std::string() : s; }
};

Values Read(Dataset& ds, uint32_t rec) {
  Values v;
  int blank = 1;
  EXPECT_EQ(ds->GetField(rec, 1, &v.n, &blank), ERR_NONE);
  v.nBlank = blank != 0;
  char text[7] = {};
  EXPECT_EQ(ds->GetField(rec, 2, text, &blank), ERR_NONE);
  v.sBlank = blank != 0;
  v.s = text;
  return v;
}

typedef std::function<bool(const Values&)> Predicate;
// The key of a keyed order as a comparable text; null for the default order.
typedef std::function<std::string(const Values&)> Key;

std::string NKey(const Values& v) {
  return v.nBlank ? "-" : std::to_string(v.n);
}
std::string SNKey(const Values& v) {
  return (v.sBlank ? "-" : v.s) + "/" + NKey(v);
}

struct Pair {
  const char* name;
  Cursor* filtered;
  Cursor* plain;
  Predicate passes;
  Key key;
};

// Each run of records with equal keys sorted by record number.
std::vector<uint32_t> RunsSorted(Dataset& ds, std::vector<uint32_t> records, const Key& key) {
  if (!key) return records;
  size_t start = 0;
  for (size_t i = 1; i <= records.size(); ++i) {
    if (i < records.size() && key(Read(ds, records[i])) == key(Read(ds, records[start])))
      continue;
    std::sort(records.begin() + static_cast<std::ptrdiff_t>(start),
              records.begin() + static_cast<std::ptrdiff_t>(i));
    start = i;
  }
  return records;
}

std::vector<uint32_t> Records(Cursor& cursor) {
  std::vector<uint32_t> records;
  cursor->MoveToBOF();
  while (cursor->MoveRelative(1) == ERR_NONE)
    records.push_back(cursor.Record());
  return records;
}

DSStatus AddFilter(Cursor& cursor, const char* text, uint32_t* id = nullptr) {
  tabcore::ParseResult parsed = tabcore::ParseExpression(text);
  EXPECT_TRUE(parsed.ok) << text << ": " << parsed.error;
  return cursor->AddFilter(parsed.block.data(), static_cast<uint32_t>(parsed.block.size()), id);
}

TEST(ExpressionFiltersModel, FilteredCursorsShowTheRecordsThatPassInTheSameOrder) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Dataset ds({Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 6)});
    DSIDXDesc byN = IndexDesc("byN", {1});
    ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);

    Cursor evenPlain(ds), evenFiltered(ds);  // the default order
    Cursor rangePlain(ds), rangeFiltered(ds), twoFiltered(ds);  // byN
    Cursor sortedPlain(ds), sortedFiltered(ds);  // s descending, then n
    for (Cursor* c : {&rangePlain, &rangeFiltered, &twoFiltered})
      ASSERT_EQ((*c)->UseIndexOrder("byN"), ERR_NONE);
    const uint32_t byS[] = {2, 1};
    const int32_t descending[] = {1, 0};
    for (Cursor* c : {&sortedPlain, &sortedFiltered})
      ASSERT_EQ((*c)->SortOnFields(2, byS, descending, nullptr), ERR_NONE);

    ASSERT_EQ(AddFilter(evenFiltered, "n IN (0, 2, 4, 6, 8)"), ERR_NONE);
    ASSERT_EQ(AddFilter(rangeFiltered, "(n >= 3 AND n <= 6) OR n IS BLANK"), ERR_NONE);
    uint32_t likeA = 0;
    ASSERT_EQ(AddFilter(twoFiltered, "s LIKE 'a%'", &likeA), ERR_NONE);
    ASSERT_EQ(AddFilter(twoFiltered, "n <> 5"), ERR_NONE);
    ASSERT_EQ(AddFilter(sortedFiltered, "n > 4 OR s = 'b'"), ERR_NONE);
    bool likeDropped = false;

    std::vector<Pair> pairs = {
        {"even", &evenFiltered, &evenPlain,
         [](const Values& v) { return !v.nBlank && v.n % 2 == 0; }, nullptr},
        {"range or blank", &rangeFiltered, &rangePlain,
         [](const Values& v) { return v.nBlank || (v.n >= 3 && v.n <= 6); }, NKey},
        {"two filters", &twoFiltered, &rangePlain,
         [&likeDropped](const Values& v) {
           const bool like = likeDropped || (!v.sBlank && v.s[0] == 'a');
           return like && !v.nBlank && v.n != 5;
         },
         NKey},
        {"sorted", &sortedFiltered, &sortedPlain,
         [](const Values& v) { return v.N() > 4 || v.S() == "b"; }, SNKey},
    };

    std::mt19937 random(seed);
    const char* const strings[] = {"a", "ab", "b", "ba"};
    auto fill = [&](std::vector<unsigned char>& record) {
      const int32_t n = static_cast<int32_t>(random() % 10);
      ds->PutField(record.data(), 1, random() % 6 == 0 ? nullptr : &n);
      char s[7] = {};  // the field's full width: a value is copied at the field's length
      strncpy(s, strings[random() % 4], 6);
      ds->PutField(record.data(), 2, random() % 5 == 0 ? nullptr : s);
    };
    auto anyLive = [&]() {
      evenPlain->MoveToSeqNo(1 + random() % ds->liveRecordCount);
      return evenPlain.Record();
    };

    for (int step = 0; step < 300; ++step) {
      if (step == 150) {
        ASSERT_EQ(twoFiltered->DropFilter(likeA), ERR_NONE);
        likeDropped = true;
      }
      const uint32_t changes = 1 + random() % 4;
      for (uint32_t k = 0; k < changes; ++k) {
        const uint32_t action = random() % 10;
        std::vector<unsigned char> record = ds.Buffer();
        if (action < 4 || ds->liveRecordCount == 0) {
          fill(record);
          ASSERT_EQ(ds->InsertRecord(record.data(), nullptr), ERR_NONE);
        } else if (action < 7) {
          // Often only one of the two fields changes.
          const uint32_t rec = anyLive();
          ASSERT_EQ(ds->GetRecord(rec, record.data()), ERR_NONE);
          std::vector<unsigned char> fresh = ds.Buffer();
          fill(fresh);
          const uint32_t field = 1 + random() % 3;  // 3: both
          for (uint32_t f = 1; f <= 2; ++f) {
            if (field != 3 && field != f) continue;
            unsigned char value[8] = {};
            int blank = 0;
            ds->GetField(fresh.data(), f, value, &blank);
            ds->PutField(record.data(), f, blank != 0 ? nullptr : value);
          }
          ASSERT_EQ(ds->ModifyRecord(rec, record.data(), nullptr), ERR_NONE);
        } else if (action < 9) {
          ASSERT_EQ(ds->DeleteRecord(anyLive()), ERR_NONE);
        } else if (ds->changeLog->logCount > 0) {
          ASSERT_EQ(ds->UndoLastChange(nullptr), ERR_NONE);
        }
      }

      for (const Pair& pair : pairs) {
        SCOPED_TRACE(::testing::Message() << pair.name << ", step " << step);
        // Where the filtered cursor stands after the changes: only on a record it lists.
        const uint32_t standing = pair.filtered->Record();
        std::vector<uint32_t> expected;
        for (uint32_t rec : Records(*pair.plain))
          if (pair.passes(Read(ds, rec))) expected.push_back(rec);
        if (standing != 0) {
          EXPECT_NE(std::find(expected.begin(), expected.end(), standing), expected.end());
        }
        ASSERT_EQ(RunsSorted(ds, Records(*pair.filtered), pair.key),
                  RunsSorted(ds, expected, pair.key));
        uint32_t count = 0;
        ASSERT_EQ((*pair.filtered)->GetRecordCount(&count), ERR_NONE);
        ASSERT_EQ(count, expected.size());
        // Somewhere for the next changes to find it.
        if (!expected.empty() && random() % 2 == 0)
          (*pair.filtered)->MoveToSeqNo(1 + random() % static_cast<uint32_t>(expected.size()));
        else
          (*pair.filtered)->MoveRelative(static_cast<int32_t>(random() % 3) - 1);
      }
    }
  }
}

}  // namespace
