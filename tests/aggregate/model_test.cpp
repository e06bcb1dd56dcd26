// Randomized: every aggregate kind, through inserts, deletions, modifications, undo, in-place
// rewrites, acceptance, resets and packet appends, compared after each few steps with a
// recomputation over the visible records. Values repeat and blanks are common, so that extremes
// are shared and leave one copy at a time.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "aggregate_support.h"
#include "packet/packet_support.h"
#include "platform/lock.h"

namespace {

using namespace aggtest;

// What an aggregate should report: either blank, or the exact bytes that ValueOf must return,
// compared byte for byte; bytes stays empty when blank is set.
struct Expected {
  bool blank = false;
  std::vector<unsigned char> bytes;
};

// Copies the object representation of v, so the type chosen decides the width and layout:
// Of(int32_t) gives 4 bytes and Of(double) 8. Each model must use the same type as the aggregate's
// result.
template <typename T>
Expected Of(T v) {
  Expected e;
  e.bytes.resize(sizeof v);
  memcpy(e.bytes.data(), &v, sizeof v);
  return e;
}
Expected BlankValue() {
  Expected e;
  e.blank = true;
  return e;
}
// Converts cents to a decimal with two places (for example -250 cents becomes -2.50), packs it at
// the given precision, then zeroes every byte past size so that the result matches a field shorter
// than kBcdMaxBytes.
Expected Bcd(int64_t cents, uint32_t precision, uint32_t size) {
  uint8_t packed[kBcdMaxBytes];
  ExtendedToBcd(static_cast<long double>(cents) / 100, precision, 2, packed);
  Expected e;
  e.bytes.assign(packed, packed + kBcdMaxBytes);
  std::fill(e.bytes.begin() + size, e.bytes.end(), 0);
  return e;
}

// The visible records, read back field by field.
std::vector<Row> VisibleRows(DSBASE* ds) {
  std::vector<Row> rows;
  // Record numbers run from 1 to nextRecordNumber - 1, while recordStatus is indexed from 0.
  for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
    // Skips any record with one of the status bits 0x23 set; RandomVisible uses the same test, so
    // both see the same set of records.
    if ((ds->recordStatus[rec - 1] & 0x23) != 0) continue;
    Row r;
    // One flag serves every field, and each has-flag is read from it straight after that field's
    // GetField.
    int blank = 0;
    ds->GetField(rec, kId, &r.id, &blank);
    ds->GetField(rec, kQty, &r.qty, &blank);
    r.hasQty = blank == 0;
    ds->GetField(rec, kPrice, &r.price, &blank);
    r.hasPrice = blank == 0;
    // Zero-filled, so a name shorter than the buffer ends at its first zero byte.
    char name[32] = {};
    ds->GetField(rec, kName, name, &blank);
    r.hasName = blank == 0;
    r.name = name;
    uint8_t packed[kBcdMaxBytes] = {};
    ds->GetField(rec, kAmount, packed, &blank);
    r.hasAmount = blank == 0;
    // Rounds to the nearest cent, so a value that reads back as 2.4999… still becomes 250.
    r.cents = llroundl(BcdToExtended(packed, sizeof packed) * 100);
    ds->GetField(rec, kDay, &r.day, &blank);
    r.hasDay = blank == 0;
    rows.push_back(r);
  }
  return rows;
}

// An aggregate and its recomputation from the visible rows.
struct Case {
  const char* text;
  // Recomputes the expected value from the visible rows; the dataset is passed so that a model can
  // learn a field's length.
  std::function<Expected(const std::vector<Row>&, const DSBASE*)> model;
};

// The first present value starts the search, and the strict comparison keeps the earlier of two
// equal values. The result is blank only when no row has the field.
template <typename T, typename Get, typename Has>
Expected Extreme(const std::vector<Row>& rows, Get get, Has has, bool maximum) {
  bool any = false;
  T best{};
  for (const Row& r : rows) {
    if (!has(r)) continue;
    T v = get(r);
    if (!any || (maximum ? best < v : v < best)) best = v;
    any = true;
  }
  return any ? Of(best) : BlankValue();
}

// Compares names as std::string, so "a" < "ab" < "b". The winner is padded with zeros to the
// field's length: with a length of 4, "ab" becomes 'a','b',0,0.
Expected NameExtreme(const std::vector<Row>& rows, const DSBASE* ds, bool maximum) {
  const std::string* best = nullptr;
  for (const Row& r : rows)
    if (r.hasName && (best == nullptr || (maximum ? *best < r.name : r.name < *best))) best = &r.name;
  if (best == nullptr) return BlankValue();
  Expected e;
  e.bytes.assign(ds->fieldDescs[kName - 1].length, 0);
  memcpy(e.bytes.data(), best->c_str(), best->size());
  return e;
}

// A function-local static, built once. Index 0 must stay COUNT(1), because the test adds that
// aggregate before the first packet.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"COUNT(1)", [](const std::vector<Row>& rows, const DSBASE*) {
         // Counts every visible row, blanks included, so it is never blank.
         return Of(static_cast<int32_t>(rows.size()));
       }},
      {"SUM(Qty)", [](const std::vector<Row>& rows, const DSBASE*) {
         int64_t s = 0;
         int n = 0;
         for (const Row& r : rows) if (r.hasQty) s += r.qty, ++n;
         // Sums in 64 bits, then narrows to the aggregate's 32-bit result; blank when no row has a
         // Qty.
         return n == 0 ? BlankValue() : Of(static_cast<int32_t>(s));
       }},
      {"COUNT(Qty)", [](const std::vector<Row>& rows, const DSBASE*) {
         int32_t n = 0;
         // Each bool adds 0 or 1.
         for (const Row& r : rows) n += r.hasQty;
         return Of(n);
       }},
      {"MIN(Qty)", [](const std::vector<Row>& rows, const DSBASE*) {
         return Extreme<int16_t>(rows, [](const Row& r) { return r.qty; },
                                 [](const Row& r) { return r.hasQty; }, false);
       }},
      {"MAX(Qty)", [](const std::vector<Row>& rows, const DSBASE*) {
         return Extreme<int16_t>(rows, [](const Row& r) { return r.qty; },
                                 [](const Row& r) { return r.hasQty; }, true);
       }},
      {"AVG(Qty)", [](const std::vector<Row>& rows, const DSBASE*) {
         int64_t s = 0;
         int64_t n = 0;
         for (const Row& r : rows) if (r.hasQty) s += r.qty, ++n;
         if (n == 0) return BlankValue();
         // Divides in long double and then rounds once to double: for example, 7 / 3 gives the
         // double nearest to 2.333….
         return Of(static_cast<double>(static_cast<long double>(s) / static_cast<long double>(n)));
       }},
      {"SUM(Price)", [](const std::vector<Row>& rows, const DSBASE*) {
         double s = 0;  // quarters: exact in any order
         int n = 0;
         for (const Row& r : rows) if (r.hasPrice) s += r.price, ++n;
         return n == 0 ? BlankValue() : Of(s);
       }},
      {"AVG(Price)", [](const std::vector<Row>& rows, const DSBASE*) {
         double s = 0;
         int n = 0;
         for (const Row& r : rows) if (r.hasPrice) s += r.price, ++n;
         // The sum of quarters is exact, so the only rounding is in the division.
         return n == 0 ? BlankValue() : Of(s / n);
       }},
      {"MIN(Price)", [](const std::vector<Row>& rows, const DSBASE*) {
         return Extreme<double>(rows, [](const Row& r) { return r.price; },
                                [](const Row& r) { return r.hasPrice; }, false);
       }},
      {"MIN(Name)", [](const std::vector<Row>& rows, const DSBASE* ds) {
         return NameExtreme(rows, ds, false);
       }},
      {"MAX(Name)", [](const std::vector<Row>& rows, const DSBASE* ds) {
         return NameExtreme(rows, ds, true);
       }},
      {"SUM(Amount)", [](const std::vector<Row>& rows, const DSBASE*) {
         int64_t s = 0;
         int n = 0;
         for (const Row& r : rows) if (r.hasAmount) s += r.cents, ++n;
         // The sum is packed at precision 20 across all kBcdMaxBytes, unlike MIN(Amount), which
         // keeps the field's own length.
         return n == 0 ? BlankValue() : Bcd(s, 20, kBcdMaxBytes);
       }},
      {"MIN(Amount)", [](const std::vector<Row>& rows, const DSBASE* ds) {
         Expected least = Extreme<int64_t>(rows, [](const Row& r) { return r.cents; },
                                           [](const Row& r) { return r.hasAmount; }, false);
         if (least.blank) return least;
         // Reads the winning cents back out of the bytes that Extreme packed, then encodes them as
         // BCD.
         return Bcd(As<int64_t>(AggValue{least.bytes, false}), 10, ds->fieldDescs[kAmount - 1].length);
       }},
      {"AVG(Day)", [](const std::vector<Row>& rows, const DSBASE*) {
         int64_t s = 0;
         int64_t n = 0;
         for (const Row& r : rows) if (r.hasDay) s += r.day, ++n;
         if (n == 0) return BlankValue();
         // floorl rounds toward negative infinity: -5 / 2 gives -3, not -2.
         return Of(static_cast<int32_t>(floorl(static_cast<long double>(s) / n)));
       }},
      {"SUM(Price * Qty) / COUNT(Qty)", [](const std::vector<Row>& rows, const DSBASE*) {
         double s = 0;
         int products = 0, counted = 0;
         for (const Row& r : rows) {
           if (r.hasPrice && r.hasQty) s += r.price * r.qty, ++products;
           counted += r.hasQty;
         }
         // Blank when no row has both Price and Qty, or when no row has a Qty.
         if (products == 0 || counted == 0) return BlankValue();
         // The divisor counts every row with a Qty, including rows without a Price: for rows (2.5,
         // 2) and (blank, 3), s = 5 and counted = 2, which gives 2.5.
         return Of(s / counted);
       }},
      {"COUNT(Name) + COUNT(Qty)", [](const std::vector<Row>& rows, const DSBASE*) {
         int32_t n = 0;
         // Adds 0, 1 or 2 for each row.
         for (const Row& r : rows) n += r.hasName + r.hasQty;
         return Of(n);
       }},
  };
  return cases;
}

Row RandomRow(std::mt19937& random, int32_t id) {
  // Each field is blank about 20% of the time. Its value is drawn either way, so the random
  // sequence does not depend on which fields are blank.
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  Row r;
  r.id = id;
  r.hasQty = !chance(20);
  r.qty = static_cast<int16_t>(pick(-4, 6));
  r.hasPrice = !chance(20);
  // Quarters from -3.0 to 5.0, so every sum of prices is exact.
  r.price = pick(-12, 20) * 0.25;
  r.hasName = !chance(20);
  // Names of one or two letters from 'a' to 'f', so that extremes repeat.
  r.name = std::string(1, static_cast<char>('a' + pick(0, 5)));
  if (chance(30)) r.name += static_cast<char>('a' + pick(0, 5));
  r.hasAmount = !chance(20);
  r.cents = pick(-300, 900);
  r.hasDay = !chance(20);
  r.day = pick(-3, 40);
  return r;
}

// A data-only packet of n random rows, made by another dataset of the same fields.
testsupport::Bytes RandomRowsPacket(std::mt19937& random, uint32_t n, bool dataOnly) {
  Dataset source;
  CreateFields(source);
  for (uint32_t i = 0; i < n; ++i) Insert(source.get(), RandomRow(random, static_cast<int32_t>(1000 + i)));
  if (dataOnly) {
    EXPECT_EQ(source->SetPropA(DSPROP_DATA_ONLY, 1), ERR_NONE);
  }
  return testsupport::Save(source.get());
}

uint32_t RandomVisible(std::mt19937& random, DSBASE* ds) {
  std::vector<uint32_t> recs;
  for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec)
    if ((ds->recordStatus[rec - 1] & 0x23) == 0) recs.push_back(rec);
  // Returns 0 when nothing is visible; callers take 0 to mean that there is nothing to do.
  return recs.empty() ? 0 : recs[random() % recs.size()];
}

class AggregateModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AggregateModel, ValuesMatchTheVisibleRecords) {
  // Each seed replays its own reproducible sequence of operations.
  std::mt19937 random(GetParam());
  Dataset ds;
  // Added before the first packet: it takes in the packet's rows.
  std::vector<uint32_t> ids(Cases().size(), 0);
  ids[0] = AddAgg(ds.get(), Cases()[0].text);
  // The first packet leaves the load open, so that data-only packets can be appended.
  ASSERT_EQ(testsupport::Append(ds.get(), RandomRowsPacket(random, 6, false), 0), ERR_NONE);
  for (size_t i = 1; i < Cases().size(); ++i) ids[i] = AddAgg(ds.get(), Cases()[i].text);

  // ASSERT inside the lambda only leaves the lambda, which is why the loop checks HasFatalFailure
  // after each call.
  auto compare = [&](int step, const char* what) {
    const std::vector<Row> rows = VisibleRows(ds.get());
    for (size_t i = 0; i < Cases().size(); ++i) {
      const Expected want = Cases()[i].model(rows, ds.get());
      const AggValue got = ValueOf(ds.get(), ids[i]);
      // The blank flags are compared first; the bytes are compared only when a value is expected.
      ASSERT_EQ(got.blank, want.blank) << Cases()[i].text << " step " << step << " after " << what;
      if (!want.blank) {
        ASSERT_EQ(got.bytes, want.bytes) << Cases()[i].text << " step " << step << " after " << what;
      }
    }
  };
  compare(0, "load");

  int32_t nextId = 1;
  int untilCheck = 1;
  // Share of each roll: insert 40, delete 12, modify 20, undo 9, rewrite 7, append 4, accept 3,
  // drop and add again 2, the reset branch 1 and logging 2.
  for (int step = 1; step <= 1500; ++step) {
    const uint32_t roll = random() % 100;
    const char* what = "";
    if (roll < 40) {
      what = "insert";
      Insert(ds.get(), RandomRow(random, nextId++));
    } else if (roll < 52) {
      what = "delete";
      if (uint32_t rec = RandomVisible(random, ds.get())) {
        ASSERT_EQ(ds->DeleteRecord(rec), ERR_NONE);
      }
    } else if (roll < 72) {
      what = "modify";
      if (uint32_t rec = RandomVisible(random, ds.get())) Modify(ds.get(), rec, RandomRow(random, nextId++));
    } else if (roll < 81) {
      what = "undo";
      // The status is not checked, since there may be nothing left to undo.
      ds->UndoLastChange(nullptr);
    } else if (roll < 88) {
      what = "rewrite";
      if (uint32_t rec = RandomVisible(random, ds.get())) {
        std::vector<unsigned char> record = Encode(ds.get(), RandomRow(random, nextId++));
        // OverWriteRecord runs with the dataset's lock held for the whole call.
        platform::LockGuard guard(ds->Lock());
        ASSERT_EQ(ds->OverWriteRecord(rec, record.data(), 0), ERR_NONE);
      }
    } else if (roll < 92) {
      what = "append";
      ASSERT_EQ(testsupport::Append(ds.get(), RandomRowsPacket(random, 1 + random() % 4, true), 0),
                ERR_NONE);
    } else if (roll < 95) {
      what = "accept";
      ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
    } else if (roll < 97) {
      what = "drop and add again";
      // Picks from 1 to size - 1, so COUNT(1) is never dropped.
      const size_t i = 1 + random() % (Cases().size() - 1);
      ASSERT_EQ(ds->DropAggregate(ids[i]), ERR_NONE);
      // The new identifier replaces the old one, so later comparisons read the new aggregate.
      ids[i] = AddAgg(ds.get(), Cases()[i].text);
    } else if (roll < 98) {
      what = "reset (now and then)";
      // Only one time in five, so a reset happens in about one step in 500.
      if (random() % 5 == 0) {
        ASSERT_EQ(ds->Reset(), ERR_NONE);
      }
    } else {
      what = "logging switched";
      uint32_t logging = 0;
      ds->GetPropA(DSPROP_LOG_CHANGES, &logging);
      // Switches logging off if it is on, and on if it is off.
      ds->SetPropA(DSPROP_LOG_CHANGES, logging ? 0 : 1);
    }
    if (--untilCheck == 0) {
      compare(step, what);
      if (::testing::Test::HasFatalFailure()) return;
      // Lets one to four changes pass before the next comparison.
      untilCheck = 1 + static_cast<int>(random() % 4);  // several changes between observations
    }
  }
  // Step 1501 marks the final comparison, after the last operation.
  compare(1501, "the end");
}

INSTANTIATE_TEST_SUITE_P(Seeds, AggregateModel, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
