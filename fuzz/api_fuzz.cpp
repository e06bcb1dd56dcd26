// Random sequences of operations on one dataset through two cursors: inserts, modifications and
// deletions (through the dataset and through the cursors), undo, acceptance, moves, searches,
// bookmarks (now and then with one word forged, as a host may hand back any bytes), changes of
// order, key ranges, and filters added and dropped. Repeated keys and blanks are drawn often.
//
// After every step the dataset is checked against a plain model: the record count; the default
// order (the order records arrived in: a modification keeps its place, a record an undo brings
// back arrives again at the end); each keyed index holding exactly the model's records in the
// order of its whole key, and each filtered index exactly those its cursor's filters pass.
//
// The cursors are looked at only now and then, so that several changes pass between two looks.
// Each one's record count must then be the number of model records inside its range that pass
// its filters, and a cursor on a record must give its place in that range as its sequence number.
// Steps and moves to a sequence number or an end are followed in the model. A cursor that stood
// on a record and has not been moved since must stand where the index's places put it: on that
// record; on its new version when a modification or an undo gave the new version the record's
// own entry; otherwise, once the record left its order, in the gap it left, reporting
// ERR_RECORD_DELETED until it moves (before the first record of its range too), even when an
// undo brings the record back. A record outside the cursor's key range is not left yet: the range is applied
// when the cursor is next looked at, so a record that returns into the range before that keeps
// the cursor on it.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "cursor/dscursor.h"
#include "index/dsidx.h"
#include "store/dsbase.h"
#include "support/descs.h"
#include "support/kestrel.h"
#include "tabcore/expression.h"

namespace {

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

constexpr uint8_t kInvisible = RECSTAT_SUPERSEDED | RECSTAT_DELETED | RECSTAT_UNUSED;
constexpr size_t kMaxSteps = 400;
constexpr uint32_t kGone = UINT32_MAX;  // a cursor expected on no record
constexpr uint32_t kLeft = UINT32_MAX - 1;  // one whose record left: in its gap, ERR_RECORD_DELETED

// Whether a cursor's expectation names a record: not unknown (0), not on no record.
bool NamesRecord(uint32_t held) {
  return held != 0 && held != kGone && held != kLeft;
}

// One record as the model knows it; a blank value is -1.
struct Row {
  uint32_t rec;
  int32_t a;
  int32_t s;
};

// The bytes of the input, one at a time; zeros once they run out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The filters a cursor may add, and which rows each one passes. A comparison with a blank fails; NOT
// ignores the blank mark and negates the comparison of the blank's zero bytes.
struct Filter {
  const char* text;
  bool (*passes)(int32_t a, int32_t s);
};
const Filter kFilters[] = {
    {"A > 1", [](int32_t a, int32_t) { return a >= 0 && a > 1; }},
    {"A < 3", [](int32_t a, int32_t) { return a >= 0 && a < 3; }},
    {"S <> 'b'", [](int32_t, int32_t s) { return s >= 0 && s != 1; }},
    {"NOT (A > 1)", [](int32_t a, int32_t) { return a <= 1; }},
};

// One end of a key range: the key's A and S, over how many key fields, and whether it is inside.
struct Bound {
  bool given = false;
  int32_t a = 0, s = 0;
  uint32_t fields = 0;
  bool inclusive = false;
};

class Session {
 public:
  Session() {
    ds_ = static_cast<DSBASE*>(testsupport::NewDataset());
    if (ds_ == nullptr) return;
    DSFLDDesc fields[] = {testsupport::Field("A", FLDTYPE_INT32),
                          testsupport::Field("S", FLDTYPE_STRING, 4)};
    Check(ds_->Create(2, fields, "fuzz") == ERR_NONE);
    DSIDXDesc byA = testsupport::IndexDesc("IA", {1});
    DSIDXDesc byAS = testsupport::IndexDesc("IAS", {1, 2});
    Check(ds_->CreateIndex(&byA) == ERR_NONE);
    Check(ds_->CreateIndex(&byAS) == ERR_NONE);
    TKestrel* kestrel = nullptr;
    Check(InitKestrel(&kestrel) == ERR_NONE);
    for (DSCursor*& cursor : cursors_) {
      TDSCursor* made = nullptr;
      Check(kestrel->MakeCursor(ds_, &made) == ERR_NONE);
      cursor = static_cast<DSCursor*>(made);
      cursor->AddRef();
    }
    ExitKestrel(&kestrel);
    record_.assign(ds_->recordSize, 0);
  }
  ~Session() {
    for (DSCursor* cursor : cursors_)
      if (cursor != nullptr) cursor->Release();
    if (ds_ != nullptr) ds_->Release();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ready() const { return ds_ != nullptr; }

  void Step(Input& in) {
    const uint8_t op = in.Byte();
    const int which = op >> 7;
    DSCursor* cursor = cursors_[which];
    replaced_ = Replacement{};
    switch (op % 13) {
      case 0:
      case 1:
        Insert(in, nullptr);
        break;
      case 2:
        Insert(in, cursor);
        held_[which] = 0;
        break;
      case 3:
      case 4:
        Modify(in, which, op % 2 == 0);
        break;
      case 5:
        Delete(which, op % 2 == 0);
        break;
      case 6:
        Undo();
        break;
      case 7:
        if (in.Byte() % 4 == 0) Accept();
        break;
      case 8: {
        const int32_t n = static_cast<int8_t>(in.Byte()) % 5;
        held_[which] = Moved(which, n);
        cursor->MoveRelative(n);
        break;
      }
      case 9: {
        const uint8_t how = in.Byte();
        held_[which] = kGone;
        if (how % 3 == 0) cursor->MoveToBOF();
        if (how % 3 == 1) cursor->MoveToEOF();
        if (how % 3 == 2) {
          const uint32_t n = 1 + how / 3 % 8;
          const std::vector<uint32_t> visible = Visible(which);
          held_[which] = n <= visible.size() ? visible[n - 1] : kGone;
          cursor->MoveToSeqNo(n);
        }
        if (cursor->index == ds_->changeIndex) held_[which] = 0;
        break;
      }
      case 10: {
        const uint8_t how = in.Byte();
        if (how >= 240) {
          DropFilter(which, how);
        } else if (how >= 224) {
          held_[which] = 0;
          cursor->DropRange();
          ranges_[which] = Range{};
        } else if (how >= 192) {
          held_[which] = 0;
          SetRange(in, which, how);
        } else if (how >= 160) {
          AddFilter(which, how);
        } else {
          UseOrder(which, how);
        }
        break;
      }
      case 11: {
        Fill(in);
        held_[which] = 0;
        cursor->MoveToKey(static_cast<DSSearchCond>(in.Byte() % 3), 1, 0, record_.data());
        break;
      }
      default: {
        unsigned char mark[DS_BOOKMARK_SIZE] = {};
        held_[0] = held_[1] = 0;
        if (cursor->GetCurrentBookMark(mark) == ERR_NONE) {
          const uint8_t forge = in.Byte();
          if (forge % 4 == 0) {
            const uint32_t word = Word(in);
            memcpy(mark + 4 * (forge / 4 % 5), &word, sizeof word);
          }
          cursors_[1 - (op >> 7)]->MoveToBookMark(mark);
          cursor->MoveRelative(1);
          cursor->MoveToBookMark(mark);
        }
        break;
      }
    }
    Follow();
    Verify(op / 13 % 3 == 0);
  }

 private:
  // The record buffer with a drawn A and S: a few values, so that keys repeat, and blanks.
  void Fill(Input& in) {
    const uint8_t a = in.Byte(), s = in.Byte();
    std::fill(record_.begin(), record_.end(), 0);
    drawn_ = Row{0, a % 8 == 7 ? -1 : a % 5, s % 4 == 3 ? -1 : s % 3};
    const int32_t value = drawn_.a;
    ds_->PutField(record_.data(), 1, drawn_.a < 0 ? nullptr : &value);
    char text[5] = {static_cast<char>('a' + drawn_.s), 0, 0, 0, 0};
    ds_->PutField(record_.data(), 2, drawn_.s < 0 ? nullptr : text);
  }

  // A logged change as the model undoes it: the row it added, removed or replaced.
  struct Change {
    enum Kind { kInsert, kDelete, kModify } kind;
    Row row;       // the row inserted or deleted; for a modification the row it replaced
    uint32_t rec;  // for a modification, the new version
  };

  void Insert(Input& in, DSCursor* cursor) {
    Fill(in);
    const uint32_t next = ds_->nextRecordNumber;
    const DSStatus status = cursor != nullptr ? cursor->InsertRecord(record_.data())
                                              : ds_->InsertRecord(record_.data(), nullptr);
    if (status != ERR_NONE) return;
    drawn_.rec = next;
    model_.push_back(drawn_);
    log_.push_back(Change{Change::kInsert, drawn_, 0});
  }

  // Another order for cursor `which`. A filtered cursor keeps its filters in the new order, and
  // is not taken into the change order, which the model does not filter. The cursor returns to
  // its record when the new order shows it.
  void UseOrder(int which, uint8_t how) {
    static const char* const kOrders[] = {nullptr, "IA", "IAS", "CHANGEINDEX"};
    DSCursor* cursor = cursors_[which];
    const bool filtered = cursor->index->kind == IDXKIND_FILTER;
    const char* name = kOrders[how % 4];
    if (filtered && how % 4 == 3) name = nullptr;
    const DSIDX* before = cursor->index;
    if (cursor->UseIndexOrder(name) != ERR_NONE) return;
    if (!filtered && cursor->index == before) return;  // its own order: nothing happens
    ranges_[which] = Range{};
    held_[which] = cursor->index == ds_->changeIndex ? 0 : Returned(which);
  }

  // Where a cursor that took another order or filter is expected: back on its record when that
  // shows in its range at once, else on none; unknown from a gap or an end.
  uint32_t Returned(int which) const {
    const uint32_t rec = held_[which];
    if (rec == 0) return 0;
    if (!NamesRecord(rec)) return kGone;
    const Row* row = RowOf(rec);
    return row != nullptr && Inside(which, *row) ? rec : kGone;
  }

  void AddFilter(int which, uint8_t how) {
    DSCursor* cursor = cursors_[which];
    if (cursor->index == ds_->changeIndex) return;
    const uint32_t f = how % 4;
    uint32_t id = 0;
    const std::vector<uint8_t>& block = FilterBlock(f);
    Check(cursor->AddFilter(block.data(), static_cast<uint32_t>(block.size()), &id) == ERR_NONE);
    Check(cursor->index->kind == IDXKIND_FILTER);
    filters_[which].push_back(ActiveFilter{id, f});
    held_[which] = Returned(which);
  }

  // Drops one of the cursor's filters, or one it does not have. The cursor stays where it is.
  void DropFilter(int which, uint8_t how) {
    DSCursor* cursor = cursors_[which];
    std::vector<ActiveFilter>& list = filters_[which];
    const size_t pick = how % 4;
    const uint32_t id = pick < list.size() ? list[pick].id : 1000 + pick;
    const DSStatus status = cursor->DropFilter(id);
    if (pick >= list.size()) return;
    Check(status == ERR_NONE);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(pick));
  }

  // The expression block of kFilters[f], parsed once.
  static const std::vector<uint8_t>& FilterBlock(uint32_t f) {
    static const std::vector<std::vector<uint8_t>> blocks = [] {
      std::vector<std::vector<uint8_t>> parsed;
      for (const Filter& filter : kFilters) {
        tabcore::ParseResult result = tabcore::ParseExpression(filter.text);
        Check(result.ok);
        parsed.push_back(result.block);
      }
      return parsed;
    }();
    return blocks[f];
  }

  // Whether every filter of cursor `which` passes a row.
  bool Passes(int which, const Row& row) const {
    for (const ActiveFilter& filter : filters_[which])
      if (!kFilters[filter.which].passes(row.a, row.s)) return false;
    return true;
  }

  // A key range on cursor `which`, each end given or left as it was, over one or all key fields.
  void SetRange(Input& in, int which, uint8_t how) {
    DSCursor* cursor = cursors_[which];
    if (cursor->index == ds_->changeIndex) return;
    Fill(in);
    const std::vector<unsigned char> low = record_;
    const Row lowRow = drawn_;
    Fill(in);
    const uint32_t k = how % 3;
    const bool withLow = how & 4, withHigh = how & 8, lowIncl = how & 16, highIncl = how & 2;
    const DSStatus status = cursor->SetRange(k, withLow ? low.data() : nullptr, lowIncl,
                                             withHigh ? record_.data() : nullptr, highIncl);
    const uint32_t keyFields = cursor->index->desc.fieldCount;
    Check(status == (keyFields == 0 ? ERR_NOT_INDEXED
                                    : k > keyFields ? ERR_OUT_OF_RANGE : ERR_NONE));
    if (status != ERR_NONE) return;
    Range& range = ranges_[which];
    if (withLow) range.low = Bound{true, lowRow.a, lowRow.s, k == 0 ? keyFields : k, lowIncl};
    if (withHigh) range.high = Bound{true, drawn_.a, drawn_.s, k == 0 ? keyFields : k, highIncl};
  }

  // Whether a row lies inside cursor `which`'s range and passes its filters.
  bool Inside(int which, const Row& row) const {
    if (!Passes(which, row)) return false;
    const Range& range = ranges_[which];
    if (range.low.given) {
      const int c = Compare(row, range.low);
      if (c < 0 || (c == 0 && !range.low.inclusive)) return false;
    }
    if (range.high.given) {
      const int c = Compare(row, range.high);
      if (c > 0 || (c == 0 && !range.high.inclusive)) return false;
    }
    return true;
  }

  // The model's records inside cursor `which`'s range that pass its filters.
  uint32_t InRange(int which) const {
    return static_cast<uint32_t>(std::count_if(
        model_.begin(), model_.end(), [&](const Row& row) { return Inside(which, row); }));
  }

  // The records cursor `which` may visit: the entries of its order (whose key order Verify
  // checks) that lie inside its range, in entry order.
  std::vector<uint32_t> Visible(int which) const {
    std::vector<const Row*> byRecord(ds_->nextRecordNumber, nullptr);
    for (const Row& row : model_)
      byRecord[row.rec] = &row;
    std::vector<uint32_t> visible;
    const DSIDX* order = cursors_[which]->index;
    for (uint32_t p = 1; p <= order->entries.Count(); ++p) {
      const uint32_t rec = order->entries.At(p);
      if (rec < byRecord.size() && byRecord[rec] != nullptr && Inside(which, *byRecord[rec]))
        visible.push_back(rec);
    }
    return visible;
  }

  // Where a step of n from the record cursor `which` is expected on takes it: the record n
  // places on in its range, or off the ends. Unknown (0) from a gap, an end or the change order.
  uint32_t Moved(int which, int32_t n) const {
    const uint32_t rec = held_[which];
    if (!NamesRecord(rec) || cursors_[which]->index == ds_->changeIndex) return 0;
    if (n == 0) return rec;
    const std::vector<uint32_t> visible = Visible(which);
    const auto at = std::find(visible.begin(), visible.end(), rec);
    if (at == visible.end()) return 0;
    const int64_t to = (at - visible.begin()) + int64_t{n};
    return to >= 0 && to < static_cast<int64_t>(visible.size()) ? visible[static_cast<size_t>(to)]
                                                                  : kGone;
  }

  // A 32-bit word: mostly small, else four bytes of the input.
  static uint32_t Word(Input& in) {
    const uint8_t small = in.Byte();
    if (small % 2 == 1) return small / 2;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
      word = word << 8 | in.Byte();
    return word;
  }

  // The record the cursor is on, or 0. A cursor whose record reads is on a record.
  static uint32_t CurrentOf(DSCursor* cursor) {
    unsigned char mark[DS_BOOKMARK_SIZE] = {};
    if (cursor->GetCurrentRecord(nullptr) != ERR_NONE) return 0;
    Check(cursor->GetCurrentBookMark(mark) == ERR_NONE);
    uint32_t state = 0, rec = 0;
    memcpy(&state, mark + 4, sizeof state);
    memcpy(&rec, mark + 8, sizeof rec);
    Check(state == 0);
    return rec;
  }

  std::vector<Row>::iterator Find(uint32_t rec) {
    return std::find_if(model_.begin(), model_.end(), [rec](const Row& r) { return r.rec == rec; });
  }
  const Row* RowOf(uint32_t rec) const {
    const auto row = std::find_if(model_.begin(), model_.end(),
                                  [rec](const Row& r) { return r.rec == rec; });
    return row != model_.end() ? &*row : nullptr;
  }

  // Before a change that replaces record `from` by a new version: notes it, and the entry each
  // cursor's record holds in the cursor's order.
  void Replacing(uint32_t from) {
    replaced_.from = from;
    for (int i = 0; i < 2; ++i)
      replaced_.entry[i] = NamesRecord(held_[i]) ? cursors_[i]->index->FindPosition(held_[i]) : 0;
  }

  // After a step: a cursor whose record left the model follows the new version that took the
  // record's entry, or is expected on no record from now on.
  void Follow() {
    for (int i = 0; i < 2; ++i) {
      const uint32_t rec = held_[i];
      if (!NamesRecord(rec) || Find(rec) != model_.end()) continue;
      const DSIDX* order = cursors_[i]->index;
      const uint32_t p = replaced_.entry[i];
      const bool tookEntry = replaced_.from == rec && replaced_.to != 0 && p != 0 &&
                             p <= order->entries.Count() && order->entries.At(p) == replaced_.to;
      held_[i] = tookEntry ? replaced_.to : kLeft;
    }
  }

  // Looks at cursor `which`: the record it is on, or 0. Unless it was moved since the last look,
  // it is where Follow expects it, or off the end when that record lies outside its range now;
  // one whose record left reports ERR_RECORD_DELETED. The change order is not modelled.
  uint32_t Observe(int which) {
    DSCursor* cursor = cursors_[which];
    const uint32_t rec = CurrentOf(cursor);
    const uint32_t held = held_[which];
    const Row* row = NamesRecord(held) ? RowOf(held) : nullptr;
    if (held != 0) Check(rec == (row != nullptr && Inside(which, *row) ? held : 0));
    if (held == kLeft) Check(cursor->GetCurrentRecord(nullptr) == ERR_RECORD_DELETED);
    // A gap a record left stays until the cursor moves.
    held_[which] = cursor->index == ds_->changeIndex ? 0 : held == kLeft ? kLeft : rec;
    if (NamesRecord(held_[which])) {
      // Its sequence number counts from the start of its range.
      const std::vector<uint32_t> visible = Visible(which);
      const auto at = std::find(visible.begin(), visible.end(), rec);
      Check(at != visible.end());
      uint32_t seq = 0;
      Check(cursor->GetSequenceNumber(&seq) == ERR_NONE);
      Check(seq == static_cast<uint32_t>(at - visible.begin()) + 1);
    }
    return rec;
  }

  void Modify(Input& in, int which, bool throughCursor) {
    DSCursor* cursor = cursors_[which];
    const uint32_t rec = Observe(which);
    Fill(in);
    if (rec == 0) return;
    const auto row = Find(rec);
    const uint32_t next = ds_->nextRecordNumber;
    uint32_t made = 0;
    Replacing(rec);
    const DSStatus status = throughCursor ? cursor->ModifyRecord(record_.data())
                                          : ds_->ModifyRecord(rec, record_.data(), &made);
    // A record the model does not hold is one the change order still lists after its deletion.
    if (row == model_.end()) Check(status != ERR_NONE);
    if (status != ERR_NONE) return;
    Check(throughCursor || made == next);
    // Through the cursor, the cursor follows its record to the new version wherever it goes, into
    // a gap when its filters reject it.
    if (throughCursor && held_[which] != 0)
      held_[which] = Passes(which, Row{next, drawn_.a, drawn_.s}) ? next : kLeft;
    replaced_.to = next;
    log_.push_back(Change{Change::kModify, *row, next});
    *row = Row{next, drawn_.a, drawn_.s};
  }

  void Delete(int which, bool throughCursor) {
    DSCursor* cursor = cursors_[which];
    const uint32_t rec = Observe(which);
    if (rec == 0) return;
    const auto row = Find(rec);
    const DSStatus status = throughCursor ? cursor->DeleteRecord() : ds_->DeleteRecord(rec);
    if (row == model_.end()) Check(status != ERR_NONE);
    if (status != ERR_NONE) return;
    if (throughCursor) held_[which] = kLeft;
    log_.push_back(Change{Change::kDelete, *row, 0});
    model_.erase(row);
  }

  void Undo() {
    if (!log_.empty() && log_.back().kind == Change::kModify) Replacing(log_.back().rec);
    const DSStatus status = ds_->UndoLastChange(nullptr);
    if (log_.empty()) {
      Check(status == ERR_NOTHING_TO_UNDO);
      return;
    }
    Check(status == ERR_NONE);
    const Change change = log_.back();
    log_.pop_back();
    switch (change.kind) {
      case Change::kInsert:
        model_.erase(Find(change.row.rec));
        break;
      case Change::kDelete:
        model_.push_back(change.row);
        break;
      case Change::kModify:
        *Find(change.rec) = change.row;
        replaced_.to = change.row.rec;
        break;
    }
  }

  void Accept() {
    Check(ds_->AcceptChanges() == ERR_NONE);
    log_.clear();
  }

  int32_t ValueA(uint32_t rec) const {
    return ds_->BlankRow(rec)[0] != BLANK_NONE ? -1 : *reinterpret_cast<const int32_t*>(
                                                            ds_->StoredValue(rec, 1));
  }

  int32_t ValueS(uint32_t rec) const {
    return ds_->BlankRow(rec)[1] != BLANK_NONE
               ? -1
               : *reinterpret_cast<const char*>(ds_->StoredValue(rec, 2)) - 'a';
  }

  // A row against a range bound over the bound's key fields (A, then S), blanks first.
  static int Compare(const Row& row, const Bound& bound) {
    if (row.a != bound.a) return row.a < bound.a ? -1 : 1;
    if (bound.fields < 2 || row.s == bound.s) return 0;
    return row.s < bound.s ? -1 : 1;
  }

  // Whether the index may hold `before` ahead of `rec`: its key fields in order, blanks first.
  bool InKeyOrder(const DSIDX* index, uint32_t before, uint32_t rec) const {
    for (uint32_t k = 0; k < index->desc.fieldCount; ++k) {
      const bool onA = index->desc.fields[k] == 1;
      const int32_t x = onA ? ValueA(before) : ValueS(before);
      const int32_t y = onA ? ValueA(rec) : ValueS(rec);
      if (x != y) return x < y;
    }
    return true;
  }

  void Verify(bool lookAtCursors) {
    Check(ds_->liveRecordCount == model_.size());
    // The default order: the model's order, record for record.
    DSIDX* order = ds_->defaultOrder;
    Check(order->entries.Count() == model_.size());
    for (size_t i = 0; i < model_.size(); ++i)
      Check(order->entries.At(static_cast<uint32_t>(i + 1)) == model_[i].rec);
    // Every other index: the model's records in the order of its keys (blanks first); a
    // filtered index only those its cursor's filters pass.
    std::vector<uint32_t> want;
    for (const Row& row : model_)
      want.push_back(row.rec);
    std::sort(want.begin(), want.end());
    for (DSIDX* index = ds_->indexList; index != nullptr; index = index->next) {
      if (index == ds_->changeIndex || index == ds_->defaultOrder) continue;
      std::vector<uint32_t> passing;
      const std::vector<uint32_t>* holds = &want;
      if (index->kind == IDXKIND_FILTER) {
        const int owner = cursors_[0]->index == index ? 0 : 1;
        Check(cursors_[owner]->index == index);
        for (const Row& row : model_)
          if (Passes(owner, row)) passing.push_back(row.rec);
        std::sort(passing.begin(), passing.end());
        holds = &passing;
      }
      std::vector<uint32_t> have;
      for (uint32_t p = 1; p <= index->entries.Count(); ++p) {
        const uint32_t rec = index->entries.At(p);
        if (p > 1 && index->desc.fieldCount > 0)
          Check(InKeyOrder(index, index->entries.At(p - 1), rec));
        have.push_back(rec);
      }
      std::sort(have.begin(), have.end());
      Check(have == *holds);
    }
    // Each cursor stands on a visible record, or has none; the change order also lists the
    // records deleted since the last acceptance.
    if (!lookAtCursors) return;
    for (int which = 0; which < 2; ++which) {
      uint32_t count = 0;
      Check(cursors_[which]->GetRecordCount(&count) == ERR_NONE);
      if (cursors_[which]->index != ds_->changeIndex) Check(count == InRange(which));
      const uint32_t rec = Observe(which);
      if (rec == 0) continue;
      Check(rec < ds_->nextRecordNumber);
      if (cursors_[which]->index != ds_->changeIndex)
        Check((ds_->recordStatus[rec - 1] & kInvisible) == 0);
    }
  }

  DSBASE* ds_ = nullptr;
  DSCursor* cursors_[2] = {nullptr, nullptr};
  std::vector<unsigned char> record_;
  Row drawn_{0, 0, 0};
  std::vector<Row> model_;
  std::vector<Change> log_;
  uint32_t held_[2] = {0, 0};  // per cursor: its record, kGone, kLeft, or 0 (moved: unknown)
  // Each cursor's filters: the id its filter list gave, and which of kFilters.
  struct ActiveFilter {
    uint32_t id;
    uint32_t which;
  };
  std::vector<ActiveFilter> filters_[2];
  // Each cursor's key range: its ends as last given, over their own numbers of key fields.
  struct Range {
    Bound low, high;
  } ranges_[2];
  // The record a step's modification or undo replaced, the version that replaced it (0 when the
  // change failed), and the entry each cursor's record held in the cursor's order before it.
  struct Replacement {
    uint32_t from = 0, to = 0;
    uint32_t entry[2] = {0, 0};
  } replaced_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session session;
  if (!session.Ready()) return 0;
  Input in(data, size);
  for (size_t step = 0; step < kMaxSteps && in.More(); ++step)
    session.Step(in);
  return 0;
}
