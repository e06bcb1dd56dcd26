// Reconcile: error rows paired with pending changes, every action on every kind of change, the
// acceptance of what drew no error, the refusals of packets that do not match, and a round trip
// through a small model of the other side.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "changelog/dslog.h"
#include "index/dsidx.h"
#include "packet/packet_support.h"
#include "store/block_alloc.h"

namespace {

using testsupport::Append;
using testsupport::Blank;
using testsupport::Bytes;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::InsertValues;
using testsupport::Int32;
using testsupport::PacketArray;
using testsupport::Save;
using testsupport::Text;
using testsupport::Value;

constexpr uint32_t kChangedByAnother = 8710;
constexpr DSStatus kAnyRefusal = 1;  // a case refused with whatever status the loader gives

// One row of an error packet. server empty: every data field blank.
struct ErrorRow {
  int32_t recordNo;
  std::vector<Value> server = {};
  int32_t code = 0;
  std::string message = "refused";
  int32_t response = 0;
  bool blankRecordNo = false;
};

// An error packet for the A/S datasets below: the six error fields, then the data fields, in the
// order and with the names given.
Bytes ErrorPacket(const std::vector<ErrorRow>& rows,
                  std::vector<DSFLDDesc> fields = {
                      Field("ERROR_RECORDNO", FLDTYPE_INT32), Field("ERROR_MESSAGE", FLDTYPE_STRING, 40),
                      Field("ERROR_RESPONSE", FLDTYPE_INT32), Field("ERROR_CONTEXT", FLDTYPE_STRING, 20),
                      Field("ERROR_CATEGORY", FLDTYPE_INT32), Field("ERROR_CODE", FLDTYPE_INT32),
                      Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)}) {
  Dataset errors;
  EXPECT_EQ(errors->Create(static_cast<uint32_t>(fields.size()), fields.data(), "ERRORS"), ERR_NONE);
  for (const ErrorRow& row : rows) {
    std::vector<Value> values = {row.blankRecordNo ? Blank() : Int32(row.recordNo),
                                 Text(row.message), Int32(row.response), Text("ctx"), Int32(1),
                                 Int32(row.code)};
    for (size_t k = 6; k < fields.size(); ++k)
      values.push_back(k - 6 < row.server.size() ? row.server[k - 6] : Blank());
    EXPECT_EQ(InsertValues(errors.get(), values), ERR_NONE);
  }
  return Save(errors.get());
}

// What the host's callback saw on one call.
struct Call {
  uint32_t status;
  uint8_t kind;
  int32_t response;
  uint32_t code;
  std::string message;
  std::string current;  // "A/S" with "=" for a field marked unchanged, "-" for a blank
  std::string previous;
  std::string server;
};

// A record buffer of the A/S datasets as "A/S", with "=" for a field marked unchanged and "-" for
// a blank.
std::string ShowRecord(DSBASE* ds, const unsigned char* record) {
  std::string text;
  for (uint32_t k = 1; k <= 2; ++k) {
    const DSFLDDesc& desc = ds->fieldDescs[k - 1];
    const uint8_t indicator = record[desc.nullOffset];
    if (indicator == BLANK_UNCHANGED) {
      text += "=";
    } else if (indicator != BLANK_NONE) {
      text += "-";
    } else if (k == 1) {
      int32_t a;
      memcpy(&a, record + desc.offset, 4);
      text += std::to_string(a);
    } else {
      text += reinterpret_cast<const char*>(record + desc.offset);
    }
    if (k == 1) text += "/";
  }
  return text;
}

// A scripted host: answers the actions in turn (the last one again when they run out), and may
// change the current record before it answers.
struct Host {
  DSBASE* ds = nullptr;
  std::vector<uint32_t> answers;
  std::function<void(unsigned char*)> edit;
  std::vector<Call> calls;

  std::string Show(const unsigned char* record) const {
    return record == nullptr ? "none" : ShowRecord(ds, record);
  }

  static uint32_t TABCORE_CALLBACK Callback(uintptr_t context, uint32_t status, uint8_t kind,
                                            int32_t response, uint32_t code, char* message,
                                            char* errorContext, unsigned char* current,
                                            unsigned char* previous, unsigned char* server) {
    Host& host = *reinterpret_cast<Host*>(context);
    if (host.calls.size() == 50) {
      ADD_FAILURE() << "the host is asked without end";
      return RECONCILE_PENDING_ALL;
    }
    EXPECT_STREQ(errorContext, "ctx");
    host.calls.push_back(Call{status, kind, response, code, message != nullptr ? message : "",
                              host.Show(current), host.Show(previous), host.Show(server)});
    if (host.edit) host.edit(current);
    const size_t i = std::min(host.calls.size(), host.answers.size()) - 1;
    return host.answers.empty() ? RECONCILE_PENDING : host.answers[i];
  }
};

// A dataset of three loaded records A/S: 1/s1, 2/s2, 3/s3, with a scripted host.
struct Orders {
  Orders() {
    EXPECT_EQ(ds->Create(2, fields, "ORDERS"), ERR_NONE);
    for (int32_t a : {1, 2, 3})
      EXPECT_EQ(InsertValues(ds.get(), {Int32(a), Text("s" + std::to_string(a))}), ERR_NONE);
    EXPECT_EQ(ds->AcceptChanges(), ERR_NONE);
    host.ds = ds.get();
  }

  // Modifies the visible record holding A = a.
  uint32_t Modify(int32_t a, const Value& newA, const Value& newS) {
    const uint32_t rec = Find(a);
    std::vector<unsigned char> record(ds->recordSize);
    ds->GetRecord(rec, record.data());
    Put(record.data(), 1, newA);
    Put(record.data(), 2, newS);
    uint32_t made = 0;
    EXPECT_EQ(ds->ModifyRecord(rec, record.data(), &made), ERR_NONE);
    return made;
  }
  void Put(unsigned char* record, uint32_t k, const Value& v) {
    if (v.blank) {
      ds->PutBlank(record, 0, k, BLANK_NULL);
      return;
    }
    std::vector<uint8_t> padded(v.bytes);
    padded.resize(ds->fieldDescs[k - 1].length + 2, 0);
    ds->PutField(record, k, padded.data());
  }
  uint32_t Find(int32_t a) {
    for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec)
      if (ds->IsValidRec(rec) == ERR_NONE && ds->BlankRow(rec)[0] == BLANK_NONE && IntAt(rec) == a)
        return rec;
    ADD_FAILURE() << "no record with A = " << a;
    return 0;
  }
  int32_t IntAt(uint32_t rec) {
    int32_t a;
    memcpy(&a, ds->StoredValue(rec, 1), 4);
    return a;
  }
  void Delete(int32_t a) { ASSERT_EQ(ds->DeleteRecord(Find(a)), ERR_NONE); }
  void Insert(int32_t a, const std::string& s) {
    ASSERT_EQ(InsertValues(ds.get(), {Int32(a), Text(s)}), ERR_NONE);
  }

  // The visible records, sorted, as "A/S".
  std::string Records() {
    std::vector<std::string> rows;
    for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec)
      if (ds->IsValidRec(rec) == ERR_NONE) rows.push_back(Row(ds.get(), rec));
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const std::string& row : rows)
      text += (text.empty() ? "" : " ") + row;
    return text;
  }
  static std::string Row(DSBASE* of, uint32_t rec) {
    std::vector<unsigned char> record(of->recordSize);
    of->GetRecord(rec, record.data());
    return ShowRecord(of, record.data());
  }
  // The delta GetDelta makes now, as "status:A/S" rows; "empty" when there is none.
  std::string NextDelta() {
    TDSBASE* made = nullptr;
    const DSStatus status = ds->GetDelta(&made);
    if (status == ERR_DELTA_EMPTY) return "empty";
    EXPECT_EQ(status, ERR_NONE);
    if (made == nullptr) return "none";
    DSBASE* delta = static_cast<DSBASE*>(made);
    std::string text;
    for (uint32_t rec = 1; rec < delta->nextRecordNumber; ++rec)
      text += (text.empty() ? "" : " ") + std::to_string(delta->recordStatus[rec - 1]) + ":" +
              Row(delta, rec);
    delta->Release();
    return text;
  }
  Bytes DeltaPacket() {
    TDSBASE* made = nullptr;
    EXPECT_EQ(ds->GetDelta(&made), ERR_NONE);
    if (made == nullptr) return {};
    const Bytes packet = Save(static_cast<DSBASE*>(made));
    made->Release();
    return packet;
  }
  DSStatus Reconcile(const Bytes& delta, const Bytes& errors, bool withCallback = true) {
    PacketArray deltaArray(delta), errorArray(errors);
    return ds->Reconcile(deltaArray.get(), errorArray.get(), reinterpret_cast<uintptr_t>(&host),
                         withCallback ? Host::Callback : nullptr);
  }
  uint32_t LogCount() const { return ds->changeLog != nullptr ? ds->changeLog->logCount : 0; }
  // The records the change index lists.
  uint32_t ChangeIndexCount() const {
    return ds->changeIndex != nullptr ? ds->changeIndex->entries.Count() : 0;
  }

  DSFLDDesc fields[2] = {Field("A", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)};
  Dataset ds;
  Host host;
};

class Reconciles : public ::testing::Test, protected Orders {};

TEST_F(Reconciles, WithoutErrorPacketAcceptsEverything) {
  Modify(1, Int32(10), Text("s1"));
  Delete(2);
  Insert(4, "s4");
  ASSERT_EQ(ds->Reconcile(nullptr, nullptr, 0, nullptr), ERR_NONE);
  EXPECT_EQ(LogCount(), 0u);
  EXPECT_EQ(Records(), "10/s1 3/s3 4/s4");
  for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
    const uint8_t status = ds->recordStatus[rec - 1];
    EXPECT_TRUE(status == 0 || status & RECSTAT_UNUSED) << rec << ": " << int{status};
  }
  EXPECT_EQ(NextDelta(), "empty");
  EXPECT_EQ(ds->Refresh(nullptr, 0, nullptr), ERR_NOT_APPLICABLE);
}

// With an error packet but no rows, every change is accepted: it leaves the log, and its records
// keep their marks (an inserted record stays marked inserted, a deleted slot deleted, the version
// before a modification superseded) while the current versions of a chain are settled.
TEST_F(Reconciles, EmptyErrorPacketAcceptsWithMarksLeft) {
  const uint32_t modified = Modify(1, Int32(10), Text("s1"));
  const uint32_t twice = Modify(10, Int32(11), Text("t1"));  // modified twice: the whole chain goes
  Delete(2);
  Insert(4, "s4");
  const uint32_t inserted = Find(4);
  const uint32_t before = Find(3);
  const uint32_t mod3 = Modify(3, Int32(30), Text("s3"));
  ASSERT_EQ(Reconcile(DeltaPacket(), ErrorPacket({})), ERR_NONE);
  EXPECT_EQ(LogCount(), 0u);
  EXPECT_EQ(ChangeIndexCount(), 0u);
  EXPECT_EQ(Records(), "11/t1 30/s3 4/s4");
  EXPECT_EQ(ds->recordStatus[inserted - 1], RECSTAT_INSERTED);
  EXPECT_EQ(ds->recordStatus[2 - 1], RECSTAT_DELETED);
  EXPECT_EQ(ds->recordStatus[before - 1], RECSTAT_SUPERSEDED);
  EXPECT_EQ(ds->recordStatus[mod3 - 1], 0);
  EXPECT_EQ(ds->recordStatus[twice - 1], 0);
  EXPECT_NE(ds->recordStatus[modified - 1] & RECSTAT_UNUSED, 0);  // the version between
  EXPECT_EQ(NextDelta(), "empty");  // nothing accepted is sent again
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(Reconciles, RowsWithoutCallbackStayPendingTheOthersAreAccepted) {
  Modify(1, Int32(10), Text("s1"));  // rows 1, 2
  Delete(2);                          // row 3
  Insert(4, "s4");                    // row 4
  ASSERT_EQ(Reconcile(DeltaPacket(), ErrorPacket({{3}, {0}, {0, {}, 0, "", 0, true}}), false),
            ERR_NONE);
  EXPECT_EQ(NextDelta(), "2:2/s2");  // only the refused deletion is still pending
  EXPECT_EQ(Records(), "10/s1 3/s3 4/s4");
}

TEST_F(Reconciles, ResponseTwoKeepsEveryChangePending) {
  Modify(1, Int32(10), Text("s1"));
  Insert(4, "s4");
  const std::string pending = NextDelta();
  ASSERT_EQ(Reconcile(DeltaPacket(), ErrorPacket({{3, {}, 0, "later", 2}})), ERR_NONE);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].response, 2);
  EXPECT_EQ(NextDelta(), pending);
}

TEST_F(Reconciles, PendingAllStopsTheQuestions) {
  Delete(1);
  Delete(2);
  Insert(4, "s4");
  host.answers = {RECONCILE_PENDING_ALL, RECONCILE_UNDO};
  ASSERT_EQ(Reconcile(DeltaPacket(), ErrorPacket({{1}, {2}, {3}})), ERR_NONE);
  EXPECT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(NextDelta(), "2:1/s1 2:2/s2 4:4/s4");
}

// What the host is shown: the kind, code, message, its current record with the fields the delta
// left unchanged marked, the version before, and the other side's values.
TEST_F(Reconciles, CallbackArguments) {
  Modify(1, Int32(10), Text("s1"));
  Insert(4, "s4");
  ASSERT_EQ(Reconcile(DeltaPacket(),
                      ErrorPacket({{2, {Int32(1), Text("srv")}, int32_t{kChangedByAnother}, "changed", 7},
                                   {3, {}, 9729}})),
            ERR_NONE);
  ASSERT_EQ(host.calls.size(), 2u);
  const Call& mod = host.calls[0];
  EXPECT_EQ(mod.status, 0u);
  EXPECT_EQ(mod.kind, RECSTAT_MODIFIED);
  EXPECT_EQ(mod.response, 7);
  EXPECT_EQ(mod.code, kChangedByAnother);
  EXPECT_EQ(mod.message, "changed");
  EXPECT_EQ(mod.current, "10/=");
  EXPECT_EQ(mod.previous, "1/s1");
  EXPECT_EQ(mod.server, "1/srv");
  const Call& ins = host.calls[1];
  EXPECT_EQ(ins.kind, RECSTAT_INSERTED);
  EXPECT_EQ(ins.current, "4/s4");
  EXPECT_EQ(ins.previous, "none");
  EXPECT_EQ(ins.server, "none");  // every data field blank
}

// Each action on each kind of change: the records afterwards and what the next delta sends.
TEST_F(Reconciles, ActionsOnEveryKindOfChange) {
  struct Case {
    const char* name;
    std::function<void(Orders&)> change;
    std::vector<Value> server;
    int32_t code;
    std::vector<uint32_t> answers;
    bool edit;  // the host changes S in its current record before it answers
    const char* records;
    const char* next;
  };
  const std::vector<Value> srv1 = {Int32(1), Text("srv")};
  const std::vector<Value> srv2 = {Int32(2), Text("srv")};
  const std::vector<Value> srv4 = {Int32(4), Text("srv")};
  auto modify1 = [](Orders& t) { t.Modify(1, Int32(10), Text("s1")); };
  auto modify1twice = [](Orders& t) {
    t.Modify(1, Int32(10), Text("s1"));
    t.Modify(10, Int32(11), Text("s1"));
  };
  auto insert4 = [](Orders& t) { t.Insert(4, "s4"); };
  auto delete2 = [](Orders& t) { t.Delete(2); };
  auto modifyThenDelete2 = [](Orders& t) {
    t.Modify(2, Int32(20), Text("x"));
    t.Delete(20);
  };
  const uint32_t kUndo = RECONCILE_UNDO, kServer = RECONCILE_TAKE_SERVER,
                 kReapply = RECONCILE_REAPPLY, kRebase = RECONCILE_REBASE,
                 kPending = RECONCILE_PENDING;
  const Case cases[] = {
      {"undo insert", insert4, srv4, 0, {kUndo}, true, "1/s1 2/s2 3/s3", "empty"},
      {"take server insert", insert4, srv4, 0, {kServer}, true, "1/s1 2/s2 3/s3 4/srv", "empty"},
      {"reapply insert", insert4, srv4, 0, {kReapply}, true, "1/s1 2/s2 3/s3 4/re", "4:4/re"},
      {"rebase insert on key violation", insert4, srv4, ERR_KEY_VIOLATION, {kRebase}, true,
       "1/s1 2/s2 3/s3 4/re", "1:4/srv 8:=/re"},
      {"rebase insert without key violation", insert4, srv4, 0, {kRebase, kPending}, true,
       "1/s1 2/s2 3/s3 4/s4", "4:4/s4"},
      {"undo modify", modify1, srv1, 0, {kUndo}, true, "1/s1 2/s2 3/s3", "empty"},
      {"undo modify twice", modify1twice, srv1, 0, {kUndo}, true, "1/s1 2/s2 3/s3", "empty"},
      {"take server modify", modify1, srv1, 0, {kServer}, true, "1/srv 2/s2 3/s3", "empty"},
      {"take server modify twice", modify1twice, srv1, 0, {kServer}, true, "1/srv 2/s2 3/s3", "empty"},
      {"reapply modify", modify1, srv1, 0, {kReapply}, true, "10/re 2/s2 3/s3", "1:1/s1 8:10/re"},
      // The field the host left alone takes the other side's value.
      {"rebase modify", modify1, srv1, 0, {kRebase}, false, "10/srv 2/s2 3/s3",
       "1:1/srv 8:10/="},
      {"rebase modify twice", modify1twice, srv1, 0, {kRebase}, false, "11/srv 2/s2 3/s3",
       "1:1/srv 8:11/="},
      {"rebase modify with the host's edit", modify1, srv1, 0, {kRebase}, true, "10/re 2/s2 3/s3",
       "1:1/srv 8:10/re"},
      {"undo delete", delete2, srv2, 0, {kUndo}, true, "1/s1 2/s2 3/s3", "empty"},
      {"take server delete", delete2, srv2, 0, {kServer}, true, "1/s1 2/srv 3/s3", "empty"},
      {"rebase delete fails, then pending", delete2, srv2, 0, {kRebase, kPending}, true,
       "1/s1 3/s3", "2:2/s2"},
      {"reapply delete fails, then pending", delete2, srv2, 0, {kReapply, kPending}, true,
       "1/s1 3/s3", "2:2/s2"},
      // A record modified and then deleted comes back as it was before the modification.
      {"undo modify then delete", modifyThenDelete2, srv2, 0, {kUndo}, true, "1/s1 2/s2 3/s3",
       "empty"},
      {"take server modify then delete", modifyThenDelete2, srv2, 0, {kServer}, true,
       "1/s1 2/srv 3/s3", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orders t;
    c.change(t);
    t.host.answers = c.answers;
    if (c.edit) t.host.edit = [&t](unsigned char* current) { t.Put(current, 2, Text("re")); };
    const uint32_t row = t.NextDelta().find(' ') == std::string::npos ? 1 : 2;
    ASSERT_EQ(t.Reconcile(t.DeltaPacket(), ErrorPacket({{static_cast<int32_t>(row), c.server, c.code}})),
              ERR_NONE);
    EXPECT_EQ(t.Records(), c.records);
    EXPECT_EQ(t.NextDelta(), c.next);
    EXPECT_EQ(t.host.calls.size(), c.answers.size());
    if (c.answers.size() > 1) {
      EXPECT_NE(t.host.calls[1].status, 0u);  // the failed action's status
    }
    const std::string records = t.Records();
    EXPECT_EQ(t.ds->liveRecordCount,
              static_cast<uint32_t>(std::count(records.begin(), records.end(), '/')));
  }
}

// An action the indexes refuse leaves the change exactly as it was, and the host is asked again.
TEST_F(Reconciles, RefusedActionLeavesTheChangePending) {
  DSIDXDesc unique = {};
  strcpy(unique.name, "BY_A");
  unique.fieldCount = 1;
  unique.fields[0] = 1;
  unique.unique = 1;
  ASSERT_EQ(ds->CreateIndex(&unique), ERR_NONE);
  Modify(1, Int32(10), Text("s1"));
  const std::string pending = NextDelta();
  const uint32_t logCount = LogCount();
  host.answers = {RECONCILE_TAKE_SERVER, RECONCILE_PENDING};
  // The other side's values collide with record 2 on the unique key.
  ASSERT_EQ(Reconcile(DeltaPacket(), ErrorPacket({{2, {Int32(2), Text("srv")}}})), ERR_NONE);
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[1].status, uint32_t{ERR_KEY_VIOLATION});
  EXPECT_EQ(NextDelta(), pending);
  EXPECT_EQ(LogCount(), logCount);
  EXPECT_EQ(Records(), "10/s1 2/s2 3/s3");
}

TEST_F(Reconciles, FailingActionAskedAgainUntilTheAnswerChanges) {
  Insert(4, "s4");
  host.answers = {RECONCILE_TAKE_SERVER, RECONCILE_TAKE_SERVER, RECONCILE_TAKE_SERVER,
                  RECONCILE_UNDO};
  // No values from the other side: taking them cannot succeed.
  ASSERT_EQ(Reconcile(DeltaPacket(), ErrorPacket({{1}})), ERR_NONE);
  ASSERT_EQ(host.calls.size(), 4u);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(host.calls[i].status, uint32_t{ERR_INVALID_PARAMETER});
  EXPECT_EQ(Records(), "1/s1 2/s2 3/s3");
}

TEST_F(Reconciles, RefusesPacketsThatDoNotMatch) {
  Modify(1, Int32(10), Text("s1"));
  Insert(4, "s4");
  const Bytes delta = DeltaPacket();
  const std::string pending = NextDelta();
  std::vector<DSFLDDesc> misnamed = {
      Field("ERROR_RECORDNO", FLDTYPE_INT32), Field("ERROR_MESSAGE", FLDTYPE_STRING, 40),
      Field("ERROR_RESPONSE", FLDTYPE_INT32), Field("ERROR_CONTEXT", FLDTYPE_STRING, 20),
      Field("ERROR_CATEGORY", FLDTYPE_INT32), Field("ERROR_CODE", FLDTYPE_INT32),
      Field("X", FLDTYPE_INT32), Field("S", FLDTYPE_STRING, 8)};
  std::vector<DSFLDDesc> fewer(misnamed.begin(), misnamed.begin() + 7);
  fewer[6] = Field("a", FLDTYPE_INT32);  // named in another case: still the first data field
  std::vector<DSFLDDesc> noCategory = misnamed;
  noCategory[4] = Field("CATEGORY", FLDTYPE_INT32);
  noCategory[6] = Field("A", FLDTYPE_INT32);
  std::vector<DSFLDDesc> textRecordNo = noCategory;
  textRecordNo[4] = Field("error_category", FLDTYPE_INT32);
  textRecordNo[0] = Field("ERROR_RECORDNO", FLDTYPE_STRING, 4);
  std::vector<DSFLDDesc> wrongType = textRecordNo;
  wrongType[0] = Field("ERROR_RECORDNO", FLDTYPE_INT32);
  wrongType[7] = Field("S", FLDTYPE_INT32);
  Bytes truncated = ErrorPacket({{1}});
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    Bytes errors;
    DSStatus want;
  } cases[] = {
      {"record number past the delta", ErrorPacket({{4}}), ERR_PACKET_MISMATCH},
      {"negative record number", ErrorPacket({{-1}}), ERR_PACKET_MISMATCH},
      {"a valid row, then one past the delta", ErrorPacket({{3}, {9}}), ERR_PACKET_MISMATCH},
      {"first data field misnamed", ErrorPacket({{2}}, misnamed), ERR_PACKET_MISMATCH},
      {"fewer data fields", ErrorPacket({{2}}, fewer), ERR_PACKET_MISMATCH},
      {"an error field missing", ErrorPacket({{2}}, noCategory), ERR_PACKET_MISMATCH},
      {"record number as text", ErrorPacket({{2}}, textRecordNo), ERR_PACKET_MISMATCH},
      {"data field of another type", ErrorPacket({{2}}, wrongType), ERR_PACKET_MISMATCH},
      {"garbage", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, kAnyRefusal},
      {"truncated", truncated, kAnyRefusal},
  };
  host.answers = {RECONCILE_UNDO};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DSStatus status = Reconcile(delta, c.errors);
    if (c.want == kAnyRefusal) {
      EXPECT_NE(status, ERR_NONE);
    } else {
      EXPECT_EQ(status, c.want);
    }
    EXPECT_EQ(NextDelta(), pending);  // nothing undone, nothing accepted
  }
  EXPECT_TRUE(host.calls.empty());
  PacketArray errors(ErrorPacket({}));
  EXPECT_EQ(ds->Reconcile(nullptr, errors.get(), 0, nullptr), ERR_INVALID_PARAMETER);
  // A delta saved before a further change no longer matches the log.
  Delete(2);
  EXPECT_EQ(Reconcile(delta, ErrorPacket({})), ERR_PACKET_MISMATCH);
  EXPECT_EQ(NextDelta(), pending + " 2:2/s2");
}

// A row may name the version before a modification instead of its new version: it is about that
// modification, and the host is asked about it once, whichever halves the rows name.
TEST_F(Reconciles, ARowNamingTheVersionBeforeAModificationIsAboutTheModification) {
  struct Case {
    const char* name;
    std::vector<ErrorRow> rows;
  } cases[] = {
      {"the version before", {{1, {Int32(1), Text("srv")}}}},
      {"both versions", {{1, {Int32(1), Text("srv")}}, {2, {Int32(1), Text("srv")}}}},
      {"the new version, then the one before",
       {{2, {Int32(1), Text("srv")}}, {1, {Int32(1), Text("srv")}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orders t;
    t.Modify(1, Int32(10), Text("s1"));  // rows 1 and 2
    t.Insert(4, "s4");                    // row 3
    t.host.answers = {RECONCILE_TAKE_SERVER};
    ASSERT_EQ(t.Reconcile(t.DeltaPacket(), ErrorPacket(c.rows)), ERR_NONE);
    ASSERT_EQ(t.host.calls.size(), 1u);
    EXPECT_EQ(t.host.calls[0].kind, RECSTAT_MODIFIED);
    EXPECT_EQ(t.host.calls[0].current, "10/=");
    EXPECT_EQ(t.host.calls[0].previous, "1/s1");
    EXPECT_EQ(t.Records(), "1/srv 2/s2 3/s3 4/s4");
    EXPECT_EQ(t.NextDelta(), "empty");  // the insertion drew no row: accepted
  }
}

TEST_F(Reconciles, NothingPendingWithAnErrorPacket) {
  Insert(4, "s4");
  const Bytes delta = DeltaPacket();
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  EXPECT_EQ(Reconcile(delta, ErrorPacket({})), ERR_DELTA_EMPTY);
}

// A host that empties the dataset from its callback: the rows after it find their versions gone,
// and nothing is read from slots that no longer exist.
TEST_F(Reconciles, HostThatEmptiesTheDataset) {
  Modify(1, Int32(10), Text("s1"));
  Insert(4, "s4");
  host.answers = {RECONCILE_PENDING};
  host.edit = [this](unsigned char*) { ds->Reset(); };
  EXPECT_EQ(Reconcile(DeltaPacket(), ErrorPacket({{2}, {3}})), ERR_NONE);
  EXPECT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(Records(), "");
}

// A second row about a change already settled finds nothing more to do.
TEST_F(Reconciles, SecondRowForTheSameChange) {
  Insert(4, "s4");
  host.answers = {RECONCILE_UNDO};
  ASSERT_EQ(Reconcile(DeltaPacket(), ErrorPacket({{1}, {1}})), ERR_NONE);
  EXPECT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(Records(), "1/s1 2/s2 3/s3");
}

// The whole round trip: the delta goes to a model of the other side, which applies what it can,
// refuses what conflicts with its own rows, and answers with an error packet; after the
// reconcile the dataset holds what each action promises, and the next delta applies cleanly.
TEST_F(Reconciles, RoundTripThroughTheOtherSide) {
  // The other side: A -> S, starting as the dataset was loaded, then changed by another user.
  std::map<int32_t, std::string> other = {{1, "s1"}, {2, "other"}, {3, "s3"}, {5, "theirs"}};
  Modify(1, Int32(1), Text("mine"));   // applies
  Modify(2, Int32(2), Text("mine"));   // conflicts: the other user changed it
  Delete(3);                           // applies
  Insert(5, "ours");                   // conflicts: the key is taken
  Insert(6, "s6");                     // applies

  auto apply = [&](const Bytes& packet) {
    Dataset delta;
    EXPECT_EQ(Append(delta.get(), packet), ERR_NONE);
    std::vector<ErrorRow> errors;
    auto text = [&](uint32_t rec) { return std::string(reinterpret_cast<char*>(delta->StoredValue(rec, 2))); };
    auto key = [&](uint32_t rec) {
      int32_t a;
      memcpy(&a, delta->StoredValue(rec, 1), 4);
      return a;
    };
    auto refuse = [&](uint32_t rec, int32_t a, int32_t code) {
      ErrorRow row{static_cast<int32_t>(rec), {}, code};
      if (other.count(a) != 0) row.server = {Int32(a), Text(other[a])};
      errors.push_back(row);
    };
    for (uint32_t rec = 1; rec < delta->nextRecordNumber; ++rec) {
      const uint8_t status = delta->recordStatus[rec - 1];
      if (status == RECSTAT_DELETED) {
        if (other.count(key(rec)) != 0 && other[key(rec)] == text(rec)) {
          other.erase(key(rec));
        } else {
          refuse(rec, key(rec), kChangedByAnother);
        }
      } else if (status == RECSTAT_INSERTED) {
        if (other.count(key(rec)) != 0) {
          refuse(rec, key(rec), ERR_KEY_VIOLATION);
        } else {
          other[key(rec)] = text(rec);
        }
      } else if (status == RECSTAT_MODIFIED) {
        const uint32_t before = rec - 1;  // the key does not change here
        if (other.count(key(before)) == 0 || other[key(before)] != text(before)) {
          refuse(rec, key(before), kChangedByAnother);
        } else if (delta->BlankRow(rec)[1] != BLANK_UNCHANGED) {
          other[key(before)] = text(rec);
        }
      }
    }
    return ErrorPacket(errors);
  };

  // The host rebases the modification that met another user's change and takes the other side's
  // record for the key it lost.
  host.answers = {RECONCILE_REBASE, RECONCILE_TAKE_SERVER};
  const Bytes delta = DeltaPacket();
  ASSERT_EQ(Reconcile(delta, apply(delta)), ERR_NONE);
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].code, kChangedByAnother);
  EXPECT_EQ(host.calls[1].code, uint32_t{ERR_KEY_VIOLATION});
  EXPECT_EQ(Records(), "1/mine 2/mine 5/theirs 6/s6");
  EXPECT_EQ(NextDelta(), "1:2/other 8:=/mine");  // only the rebased change is pending

  // Sent again, it applies, and both sides agree.
  const Bytes again = DeltaPacket();
  ASSERT_EQ(Reconcile(again, apply(again)), ERR_NONE);
  EXPECT_EQ(NextDelta(), "empty");
  std::string theirs;
  for (const auto& [a, s] : other)
    theirs += (theirs.empty() ? "" : " ") + std::to_string(a) + "/" + s;
  EXPECT_EQ(Records(), theirs);
}

// Memory running out anywhere in a reconcile: the call answers ERR_NO_MEMORY (or the host is
// told through its callback), nothing leaks, and the dataset is left with every change either
// still pending or settled as asked, never half done.
TEST_F(Reconciles, AllocationFailures) {
  Modify(1, Int32(10), Text("s1"));
  Delete(2);
  Insert(4, "s4");
  const Bytes delta = DeltaPacket();
  const Bytes errors = ErrorPacket({{2, {Int32(1), Text("srv")}}, {4, {Int32(4), Text("srv")}}});
  const std::string pending = NextDelta();
  uint64_t swept = 0;
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    const int64_t live = BlockFaultInjector::LiveBlocks();
    bool fired = false;
    {
      Orders t;
      t.Modify(1, Int32(10), Text("s1"));
      t.Delete(2);
      t.Insert(4, "s4");
      bool toldNoMemory = false;
      t.host.answers = {RECONCILE_TAKE_SERVER};
      t.host.edit = [&](unsigned char*) {
        if (t.host.calls.back().status != ERR_NO_MEMORY) return;
        toldNoMemory = true;
        t.host.answers = {RECONCILE_TAKE_SERVER, RECONCILE_PENDING};
      };
      DSStatus status;
      {
        PacketArray deltaArray(delta), errorArray(errors);
        BlockFaultInjector::Arm(k);
        status = t.ds->Reconcile(deltaArray.get(), errorArray.get(),
                                 reinterpret_cast<uintptr_t>(&t.host), Host::Callback);
        fired = BlockFaultInjector::Fired();
        BlockFaultInjector::Disarm();
      }
      if (!fired) {
        EXPECT_EQ(status, ERR_NONE);
        EXPECT_EQ(t.Records(), "1/srv 3/s3 4/srv");
        EXPECT_EQ(t.NextDelta(), "empty");
      } else {
        ++swept;
        if (status == ERR_NONE) {
          EXPECT_TRUE(toldNoMemory);
        } else {
          EXPECT_EQ(status, ERR_NO_MEMORY);
          const std::string next = t.NextDelta();
          EXPECT_TRUE(next == pending || next == "empty") << next;
        }
      }
      // Whatever happened, the dataset holds together and its changes can still be accepted.
      const std::string records = t.Records();
      EXPECT_EQ(t.ds->liveRecordCount,
                static_cast<uint32_t>(std::count(records.begin(), records.end(), '/')));
      EXPECT_EQ(t.ds->AcceptChanges(), ERR_NONE);
      EXPECT_EQ(t.NextDelta(), "empty");
    }
    EXPECT_EQ(BlockFaultInjector::LiveBlocks(), live) << "leak";
    if (!fired || HasFailure()) break;
  }
  EXPECT_GT(swept, 0u);
}

}  // namespace
