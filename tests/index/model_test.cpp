// A differential test: the index against a plain model of its procedures (the same probe order,
// insertion rule and sort, written straightforwardly over a std::vector), driven through random
// inserts, deletes and modifications with many duplicate keys. The entry arrays must agree after
// every step, which pins the placement of equal keys exactly.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <optional>
#include <random>
#include <vector>

#include "index/dsidx.h"
#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using Key = std::optional<int32_t>;  // nullopt: blank

// The model of one index keyed on the int32 field n (or keyless).
struct ModelIndex {
  // With keyed false, Add appends without searching and Change always writes the new record into
  // the old one's slot, as the default order does.
  bool keyed = true;
  bool descending = false;
  bool unique = false;
  // Maps each record number to its key. Compare reads it with at(), so a record must be entered
  // here before any model compares it.
  const std::map<uint32_t, Key>* keys = nullptr;
  std::vector<uint32_t> entries;  // entries[0] is entry 1

  // > 0 when record x sorts before record y.
  int Compare(uint32_t x, uint32_t y) const {
    const Key& a = keys->at(x);
    const Key& b = keys->at(y);
    int c;
    // In ascending order a blank sorts before any value: a blank against 5 gives c = 1 - 0 = 1,
    // and two blanks give 0. Negating for descending puts blanks last.
    if (!a || !b) {
      c = (!a ? 1 : 0) - (!b ? 1 : 0);
    } else {
      c = *a < *b ? 1 : (*a == *b ? 0 : -1);
    }
    return descending ? -c : c;
  }
  int CompareEntry(size_t p, uint32_t rec) const { return Compare(entries[p - 1], rec); }

  // Found: the entry's position; not found: the last entry before the target, as negative - 1.
  bool Search(uint32_t rec, size_t* position) const {
    // Probes run in a fixed order: the last entry, then the first, then a binary search between
    // them. Add places duplicates by whichever equal entry is hit first.
    const size_t n = entries.size();
    if (n == 0) return *position = 0, false;
    // The last entry sorts before rec, so position n makes Add append.
    if (CompareEntry(n, rec) > 0) return *position = n, false;
    if (CompareEntry(n, rec) == 0) return *position = n, true;
    if (CompareEntry(1, rec) < 0) return *position = 0, false;
    if (CompareEntry(1, rec) == 0) return *position = 1, true;
    // The loop keeps entry lo sorting before rec and entry hi after it, so a miss ends with lo as
    // the last entry before rec.
    size_t lo = 1, hi = n;
    while (lo + 1 < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const int c = CompareEntry(mid, rec);
      if (c == 0) return *position = mid, true;
      if (c < 0)
        hi = mid;
      else
        lo = mid;
    }
    return *position = lo, false;
  }
  bool Add(uint32_t rec) {
    size_t p = entries.size();
    if (keyed) {
      // A duplicate goes right after the equal entry the probes hit. With keys [3,5,5,7] and a new
      // 5, the last and first probes miss and mid = 2 hits, giving [3,5,new,5,7].
      const bool found = Search(rec, &p);
      if (found && unique) return false;
    }
    entries.insert(entries.begin() + static_cast<long>(p), rec);
    return true;
  }
  void Remove(uint32_t rec) {
    // Only the first match is removed. An absent record leaves the entries unchanged.
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == rec) {
        entries.erase(entries.begin() + static_cast<long>(i));
        return;
      }
  }
  bool Change(uint32_t oldRec, uint32_t newRec) {
    size_t p = 0;
    // The loop expects oldRec to be in the entries.
    while (entries[p] != oldRec)
      ++p;
    // With an equal key the new version takes the old one's slot, so it keeps its place among
    // duplicates.
    if (!keyed || Compare(oldRec, newRec) == 0) {
      entries[p] = newRec;
      return true;
    }
    Remove(oldRec);
    // On a unique refusal the old record is added back. It has no duplicates, so the search
    // returns it to its former spot, and false tells the caller to expect ERR_KEY_VIOLATION.
    if (Add(newRec)) return true;
    Add(oldRec);
    return false;
  }
  // The bulk build's sort: median-of-three quicksort leaving parts of ten or fewer to a final
  // insertion sort; slot 0 and slot n + 1 hold the sentinels.
  void Sort() {
    const size_t n = entries.size();
    if (n <= 1) return;
    // The sentinel 0 sorts before every record and 0xFFFFFFFF after every record. This lets the
    // partition scans and the insertion sort stop without bounds checks.
    std::vector<uint32_t> s(n + 2);
    s[0] = 0;
    for (size_t i = 0; i < n; ++i)
      s[i + 1] = entries[i];
    s[n + 1] = 0xFFFFFFFF;
    auto before = [&](uint32_t a, uint32_t b) {
      if (a == 0 || b == 0xFFFFFFFF) return a != b;
      if (b == 0 || a == 0xFFFFFFFF) return false;
      return Compare(a, b) > 0;
    };
    std::vector<std::pair<size_t, size_t>> work;
    // An array of ten or fewer entries skips the quicksort and is left wholly to the insertion
    // sort.
    if (n > 10) work.push_back({1, n});
    while (!work.empty()) {
      size_t lo = work.back().first, hi = work.back().second;
      work.pop_back();
      while (true) {
        const size_t mid = lo + (hi - lo) / 2;
        // These swaps leave the median of s[lo], s[mid] and s[hi] in s[lo], where it serves as the
        // pivot.
        if (before(s[hi], s[lo])) std::swap(s[lo], s[hi]);
        if (before(s[lo], s[mid])) {
          std::swap(s[lo], s[mid]);
          if (before(s[hi], s[lo])) std::swap(s[lo], s[hi]);
        }
        const uint32_t pivot = s[lo];
        // In this partition, i skips right past entries sorting before the pivot and j skips left
        // past entries sorting after it. j stops at s[lo] at the latest, since the pivot is not
        // before itself.
        size_t i = lo, j = hi + 1;
        while (true) {
          do
            ++i;
          while (before(s[i], pivot));
          do
            --j;
          while (before(pivot, s[j]));
          if (i >= j) break;
          std::swap(s[i], s[j]);
        }
        // The pivot reaches its final place j. The parts still to sort are lo..j-1 and j+1..hi, of
        // sizes left and right.
        std::swap(s[lo], s[j]);
        const size_t left = j - lo, right = hi - j;
        // The larger part is continued here, the smaller sorted first: the order in which parts
        // are sorted does not change the result, as parts do not overlap.
        if (right >= left) {
          if (left > 10) work.push_back({lo, j - 1});
          if (right > 10) {
            lo = j + 1;
            continue;
          }
        } else {
          if (right > 10) work.push_back({j + 1, hi});
          if (left > 10) {
            hi = j - 1;
            continue;
          }
        }
        break;
      }
    }
    // One pass over the whole array orders the parts of ten or fewer. It starts at 2 because a
    // single entry is already in order, and s[0] ends the while loop.
    for (size_t i = 2; i <= n; ++i) {
      const uint32_t x = s[i];
      size_t j = i;
      while (before(x, s[j - 1])) {
        s[j] = s[j - 1];
        --j;
      }
      s[j] = x;
    }
    for (size_t i = 0; i < n; ++i)
      entries[i] = s[i + 1];
  }
};

// Copies entries 1..Count so that element 0 is entry 1, the layout ModelIndex uses.
std::vector<uint32_t> Entries(const DSIDX* index) {
  std::vector<uint32_t> out;
  for (uint32_t p = 1; p <= index->entries.Count(); ++p)
    out.push_back(index->entries.At(p));
  return out;
}

DSIDXDesc Desc(const char* name, bool descending, bool unique) {
  DSIDXDesc desc;
  // Zeroing first means strncpy, which copies at most size - 1 bytes, leaves the name terminated.
  // Field 1 is n.
  memset(&desc, 0, sizeof desc);
  strncpy(desc.name, name, sizeof desc.name - 1);
  desc.fieldCount = 1;
  desc.fields[0] = 1;
  desc.descending[0] = descending ? 1 : 0;
  desc.unique = unique ? 1 : 0;
  return desc;
}

TEST(IndexModel, AgreesWithThePlainModelAfterEveryStep) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Dataset ds({Field("n", FLDTYPE_INT32)});
    std::mt19937 random(seed);
    std::map<uint32_t, Key> keys;
    std::vector<uint32_t> live;

    auto insert = [&](Key key) -> DSStatus {
      std::vector<unsigned char> buffer = ds.Buffer();
      int32_t v = key.value_or(0);
      ds->PutField(buffer.data(), 1, key ? &v : nullptr);
      // The key is filed before the insert so the models can compare the new record. A failed
      // insert leaves its key here but keeps it out of live.
      keys[ds->nextRecordNumber] = key;  // the number the record would get
      uint32_t rec = 0;
      DSStatus status = ds->InsertRecord(buffer.data(), &rec);
      if (status == ERR_NONE) live.push_back(rec);
      return status;
    };
    auto randomKey = [&]() -> Key {
      if (random() % 10 == 0) return std::nullopt;
      return static_cast<int32_t>(random() % 12);  // many duplicates
    };

    // Records before the indexes exist, so that the bulk build and its sort are compared too.
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(insert(randomKey()), ERR_NONE);
    // The models start from the records in arrival order. up and down go through the same sort as
    // the bulk build, so equal keys must land exactly where the index puts them, while keyless
    // keeps arrival order.
    ModelIndex up, down, keyless;
    up.keys = down.keys = keyless.keys = &keys;
    down.descending = true;
    keyless.keyed = false;
    for (uint32_t rec : live)
      up.entries.push_back(rec), down.entries.push_back(rec);
    keyless.entries = live;
    up.Sort();
    down.Sort();
    DSIDXDesc upDesc = Desc("up", false, false), downDesc = Desc("down", true, false);
    ASSERT_EQ(ds->CreateIndex(&upDesc), ERR_NONE);
    ASSERT_EQ(ds->CreateIndex(&downDesc), ERR_NONE);
    DSIDX *upIndex = nullptr, *downIndex = nullptr;
    ds->FindIndex("up", &upIndex);
    ds->FindIndex("down", &downIndex);
    ASSERT_EQ(Entries(upIndex), up.entries) << "bulk build, seed " << seed;
    ASSERT_EQ(Entries(downIndex), down.entries) << "bulk build, seed " << seed;

    for (int step = 0; step < 3000; ++step) {
      const int action = static_cast<int>(random() % 3);
      if (live.empty() || action == 0) {
        const uint32_t rec = ds->nextRecordNumber;
        ASSERT_EQ(insert(randomKey()), ERR_NONE);
        // rec was read before the insert, so it is the number the new record received.
        keyless.Add(rec), up.Add(rec), down.Add(rec);
      } else if (action == 1) {
        const size_t i = random() % live.size();
        ASSERT_EQ(ds->DeleteRecord(live[i]), ERR_NONE);
        keyless.Remove(live[i]), up.Remove(live[i]), down.Remove(live[i]);
        live.erase(live.begin() + static_cast<long>(i));
      } else {
        const size_t i = random() % live.size();
        // One modification in three keeps the old key, which exercises the in-place branch of
        // Change.
        const Key key = random() % 3 == 0 ? keys[live[i]] : randomKey();
        std::vector<unsigned char> buffer = ds.Buffer();
        int32_t v = key.value_or(0);
        ds->PutField(buffer.data(), 1, key ? &v : nullptr);
        const uint32_t newRec = ds->nextRecordNumber;
        keys[newRec] = key;
        ASSERT_EQ(ds->ModifyRecord(live[i], buffer.data(), nullptr), ERR_NONE);
        keyless.Change(live[i], newRec), up.Change(live[i], newRec), down.Change(live[i], newRec);
        live[i] = newRec;
      }
      ASSERT_EQ(Entries(ds->defaultOrder), keyless.entries) << "step " << step;
      ASSERT_EQ(Entries(upIndex), up.entries) << "step " << step;
      ASSERT_EQ(Entries(downIndex), down.entries) << "step " << step;
    }
  }
}

TEST(IndexModel, UniqueRefusalsAgreeWithTheModel) {
  Dataset ds({Field("n", FLDTYPE_INT32)});
  DSIDXDesc desc = Desc("unique", false, true);
  ASSERT_EQ(ds->CreateIndex(&desc), ERR_NONE);
  DSIDX* index = nullptr;
  ds->FindIndex("unique", &index);
  std::map<uint32_t, Key> keys;
  ModelIndex model;
  model.keys = &keys;
  model.unique = true;
  std::mt19937 random(5);
  std::vector<uint32_t> live;
  for (int step = 0; step < 2000; ++step) {
    // Keys come from 0..39 over 2000 steps, so many inserts and modifications collide and are
    // refused.
    const Key key = static_cast<int32_t>(random() % 40);
    std::vector<unsigned char> buffer = ds.Buffer();
    int32_t v = *key;
    ds->PutField(buffer.data(), 1, &v);
    const uint32_t rec = ds->nextRecordNumber;
    keys[rec] = key;
    // Insert when nothing is live, otherwise insert or modify with equal odds.
    if (live.empty() || random() % 2 == 0) {
      const bool accepted = model.Add(rec);
      // The model decides first. The index must answer ERR_KEY_VIOLATION exactly when the model
      // refuses, and ERR_NONE otherwise.
      ASSERT_EQ(ds->InsertRecord(buffer.data(), nullptr), accepted ? ERR_NONE : ERR_KEY_VIOLATION);
      if (accepted) live.push_back(rec);
    } else {
      const size_t i = random() % live.size();
      const bool accepted = model.Change(live[i], rec);
      ASSERT_EQ(ds->ModifyRecord(live[i], buffer.data(), nullptr),
                accepted ? ERR_NONE : ERR_KEY_VIOLATION);
      if (accepted) live[i] = rec;
    }
    ASSERT_EQ(Entries(index), model.entries) << "step " << step;
  }
}

}  // namespace
