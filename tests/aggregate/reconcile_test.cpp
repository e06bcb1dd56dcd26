// Reconcile changes records through the record operations, undo and in-place rewrites: whatever
// the host answers for whichever kind of change, the aggregates match the visible records after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aggregate_support.h"
#include "packet/packet_support.h"

namespace {

using aggtest::AddAgg;
using aggtest::AggValue;
using aggtest::ValueOf;
using testsupport::Bytes;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::InsertValues;
using testsupport::Int32;
using testsupport::PacketArray;
using testsupport::Save;
using testsupport::Text;
using testsupport::Value;

// An error packet of one row refusing delta row recordNo, with the other side's values.
Bytes ErrorPacket(int32_t recordNo, const std::vector<Value>& server, int32_t code) {
  // Six ERROR_ columns come first, then A and S to match the Orders fields; server[0] and
  // server[1] fill those last two, so server must hold at least two values.
  std::vector<DSFLDDesc> fields = {
      Field("ERROR_RECORDNO", FLDTYPE_INT32), Field("ERROR_MESSAGE", FLDTYPE_STRING, 40),
      Field("ERROR_RESPONSE", FLDTYPE_INT32), Field("ERROR_CONTEXT", FLDTYPE_STRING, 20),
      Field("ERROR_CATEGORY", FLDTYPE_INT32), Field("ERROR_CODE", FLDTYPE_INT32),
      Field("A", FLDTYPE_INT32),          Field("S", FLDTYPE_STRING, 8)};
  Dataset errors;
  // EXPECT_EQ rather than ASSERT_EQ, because gtest's ASSERT macros can only be used in functions
  // returning void, and this one returns Bytes.
  EXPECT_EQ(errors->Create(static_cast<uint32_t>(fields.size()), fields.data(), "ERRORS"), ERR_NONE);
  EXPECT_EQ(InsertValues(errors.get(), {Int32(recordNo), Text("refused"), Int32(0), Text("ctx"),
                                        Int32(1), Int32(code), server[0], server[1]}),
            ERR_NONE);
  return Save(errors.get());
}

// Context points at two uint32_t answers. The first call returns answers[0], then copies
// answers[1] into slot 0, so every later call returns the second. For example, {RECONCILE_UNDO,
// RECONCILE_PENDING} answers UNDO once, then PENDING.
uint32_t TABCORE_CALLBACK Answer(uintptr_t context, uint32_t, uint8_t, int32_t, uint32_t, char*,
                                 char*, unsigned char*, unsigned char*, unsigned char*) {
  uint32_t* answers = reinterpret_cast<uint32_t*>(context);
  const uint32_t answer = answers[0];
  answers[0] = answers[1];  // the second answer from then on
  return answer;
}

// A dataset with int A and 8-character string S, five aggregates, and records A = 1, 2, 3.
// AcceptChanges leaves nothing pending, so a delta holds only the changes made afterwards.
struct Orders {
  Orders() {
    DSFLDDesc fields[] = {Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)};
    EXPECT_EQ(ds->Create(2, fields, "ORDERS"), ERR_NONE);
    // The order matters: Check reads ids[0] to ids[4] as SUM(A), MIN(A), MAX(A), COUNT(S) and
    // MAX(S).
    for (const char* text : {"SUM(A)", "MIN(A)", "MAX(A)", "COUNT(S)", "MAX(S)"})
      ids.push_back(AddAgg(ds.get(), text));
    for (int32_t a : {1, 2, 3})
      EXPECT_EQ(InsertValues(ds.get(), {Int32(a), Text("s" + std::to_string(a))}), ERR_NONE);
    EXPECT_EQ(ds->AcceptChanges(), ERR_NONE);
  }
  // Scans slot numbers from 1 below nextRecordNumber and returns the first valid record whose A
  // equals a. When none matches, it records a test failure and answers 0.
  uint32_t Find(int32_t a) {
    for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
      int32_t v = 0;
      memcpy(&v, ds->StoredValue(rec, 1), 4);
      if (ds->IsValidRec(rec) == ERR_NONE && v == a) return rec;
    }
    ADD_FAILURE() << "no record with A = " << a;
    return 0;
  }
  void Modify(int32_t a, int32_t newA, const char* s) {
    // A fresh zero-filled buffer, so both fields are set by the calls below and nothing is carried
    // over from the old version.
    std::vector<unsigned char> record(ds->recordSize);
    ds->PutField(record.data(), 1, &newA);
    // The buffer is zeroed and longer than the 8 bytes strncpy copies, so the text is always
    // terminated.
    char text[16] = {};
    strncpy(text, s, 8);
    ds->PutField(record.data(), 2, text);
    EXPECT_EQ(ds->ModifyRecord(Find(a), record.data(), nullptr), ERR_NONE);
  }
  // The aggregates against the visible records.
  void Check() {
    // Recomputes each aggregate from the valid slots alone. MIN and MAX take the first value seen
    // through `any`. COUNT(S) and MAX(S) count only records whose field-2 indicator is BLANK_NONE.
    // For the loaded records 1, 2, 3, this gives sum 6, least 1, most 3, count 3, greatest "s3".
    int64_t sum = 0;
    int32_t least = 0, most = 0, count = 0;
    std::string greatest;
    bool any = false;
    for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
      if (ds->IsValidRec(rec) != ERR_NONE) continue;
      int32_t a = 0;
      memcpy(&a, ds->StoredValue(rec, 1), 4);
      sum += a;
      least = any ? std::min(least, a) : a;
      most = any ? std::max(most, a) : a;
      any = true;
      if (ds->BlankRow(rec)[1] == BLANK_NONE) {
        ++count;
        const std::string s(reinterpret_cast<const char*>(ds->StoredValue(rec, 2)));
        if (greatest < s) greatest = s;
      }
    }
    // The fixture loads three records and each change deletes at most one, so at least one record
    // should stay visible.
    ASSERT_TRUE(any);
    // SUM is compared as a double, widened from the 64-bit total.
    EXPECT_EQ(aggtest::As<double>(ValueOf(ds.get(), ids[0])), static_cast<double>(sum));
    EXPECT_EQ(aggtest::As<int32_t>(ValueOf(ds.get(), ids[1])), least);
    EXPECT_EQ(aggtest::As<int32_t>(ValueOf(ds.get(), ids[2])), most);
    EXPECT_EQ(aggtest::As<int32_t>(ValueOf(ds.get(), ids[3])), count);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ValueOf(ds.get(), ids[4]).bytes.data())),
              greatest);
  }

  Dataset ds;
  std::vector<uint32_t> ids;
};

// Five changes times five actions times two codes gives fifty runs, each on a fresh Orders.
TEST(AggregatesReconcile, EveryAnswerToEveryKindOfChange) {
  struct Change {
    const char* name;
    void (*make)(Orders&);
  };
  const Change changes[] = {
      {"modify", [](Orders& t) { t.Modify(1, 10, "s1"); }},
      {"modify twice", [](Orders& t) { t.Modify(1, 10, "s1"); t.Modify(10, 11, "zz"); }},
      {"insert", [](Orders& t) { EXPECT_EQ(InsertValues(t.ds.get(), {Int32(4), Text("s4")}), ERR_NONE); }},
      {"delete", [](Orders& t) { EXPECT_EQ(t.ds->DeleteRecord(t.Find(3)), ERR_NONE); }},
      {"modify then delete", [](Orders& t) {
         t.Modify(2, 20, "x");
         EXPECT_EQ(t.ds->DeleteRecord(t.Find(20)), ERR_NONE);
       }},
  };
  const uint32_t actions[] = {RECONCILE_UNDO, RECONCILE_TAKE_SERVER, RECONCILE_REAPPLY,
                              RECONCILE_REBASE, RECONCILE_PENDING};
  for (const Change& change : changes) {
    for (uint32_t action : actions) {
      // The code goes into the error row's ERROR_CODE column: no error and a key violation.
      for (int32_t code : {0, int32_t{ERR_KEY_VIOLATION}}) {
        SCOPED_TRACE(std::string(change.name) + ", action " + std::to_string(action) + ", code " +
                     std::to_string(code));
        Orders t;
        change.make(t);
        TDSBASE* made = nullptr;
        ASSERT_EQ(t.ds->GetDelta(&made), ERR_NONE);
        DSBASE* delta = static_cast<DSBASE*>(made);
        // The last slot used in the delta, which is the row the error packet refuses.
        const int32_t row = static_cast<int32_t>(delta->nextRecordNumber - 1);  // the newest row
        // The packet is saved before Release, so the delta object is no longer needed.
        const Bytes deltaPacket = Save(delta);
        made->Release();
        // The action under test answers first, and RECONCILE_PENDING answers any later call.
        uint32_t answers[2] = {action, RECONCILE_PENDING};
        // The values 7 and "srv" stand as the other side's A and S for the refused row.
        PacketArray deltaArray(deltaPacket), errorArray(ErrorPacket(row, {Int32(7), Text("srv")}, code));
        ASSERT_EQ(t.ds->Reconcile(deltaArray.get(), errorArray.get(),
                                  reinterpret_cast<uintptr_t>(answers), Answer),
                  ERR_NONE);
        t.Check();
      }
    }
  }
}

}  // namespace
