// Cursors of one dataset on several threads: four readers walk, search, read and return to
// bookmarks, each through its own cursor, while a writer changes the dataset, a saver saves it to
// packets now and then, a loader loads those packets into datasets of its own and walks them, and
// objects are made and released on every thread. Afterwards the writer's dataset equals a serial
// replay of its changes, every cursor walks it exactly, every packet saved during the run is the
// packet of a state the replay passes through, and no object is left.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cursor/cursor_support.h"
#include "frame/module_state.h"
#include "packet/packet_support.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

constexpr uint32_t kRecords = 2000;
constexpr int kReaders = 4;
constexpr int kWriterSteps = 1500;
constexpr int kReaderSteps = 2500;
constexpr int32_t kBlank = INT32_MIN;
constexpr size_t kMaxSaved = 40;

// A packet saved while the writer ran: the writer had finished at least `from` of its changes
// when the save began, and at most `to` + 1 when it ended.
struct Saved {
  testsupport::Bytes packet;
  int from, to;
};

// One change the writer made, with what it answered, for the serial replay.
struct Op {
  enum Kind { kInsert, kModify, kDelete, kUndo, kAccept } kind;
  uint32_t rec;
  int32_t a;
  int32_t tag;
  DSStatus status;
};

DSStatus Apply(DSBASE* ds, const Op& op) {
  std::vector<unsigned char> buffer(ds->recordSize, 0);
  ds->PutField(buffer.data(), 1, op.a == kBlank ? nullptr : &op.a);
  ds->PutField(buffer.data(), 2, &op.tag);
  switch (op.kind) {
    case Op::kInsert:
      return ds->InsertRecord(buffer.data(), nullptr);
    case Op::kModify:
      return ds->ModifyRecord(op.rec, buffer.data(), nullptr);
    case Op::kDelete:
      return ds->DeleteRecord(op.rec);
    case Op::kUndo:
      return ds->UndoLastChange(nullptr);
    default:
      return ds->AcceptChanges();
  }
}

void Fill(Dataset& ds) {
  DSIDXDesc ia = IndexDesc("IA", {1});
  ASSERT_EQ(ds->CreateIndex(&ia), ERR_NONE);
  for (uint32_t i = 0; i < kRecords; ++i) {
    const int32_t a = i % 11 == 0 ? kBlank : static_cast<int32_t>(i % 37);
    ASSERT_EQ(Apply(ds.get(), Op{Op::kInsert, 0, a, static_cast<int32_t>(i + 1), 0}), ERR_NONE);
  }
  ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
}

std::vector<uint32_t> EntriesOf(DSIDX* index) {
  std::vector<uint32_t> entries;
  for (uint32_t p = 1; p <= index->entries.Count(); ++p)
    entries.push_back(index->entries.At(p));
  return entries;
}

// Everything a host can see of a dataset: every slot's status and values, every index's order.
std::vector<std::vector<uint32_t>> Snapshot(DSBASE* ds) {
  std::vector<std::vector<uint32_t>> seen;
  for (uint32_t rec = 1; rec < ds->nextRecordNumber; ++rec) {
    uint8_t status = 0;
    int32_t a = 0, tag = 0;
    int blank = 0;
    ds->GetField(rec, 0, &status, nullptr);
    ds->GetField(rec, 1, &a, &blank);
    ds->GetField(rec, 2, &tag, nullptr);
    seen.push_back({rec, status, blank != 0 ? 0u : static_cast<uint32_t>(a), uint32_t(blank != 0),
                    static_cast<uint32_t>(tag)});
  }
  for (DSIDX* index = ds->indexList; index != nullptr; index = index->next)
    seen.push_back(EntriesOf(index));
  return seen;
}

TEST(CursorThreads, ReadersAndAWriterShareOneDataset) {
  const int32_t objectsBefore = liveObjectCount;
  std::vector<Op> ops;
  std::vector<Saved> saved;
  std::vector<std::vector<uint32_t>> after;
  {
    Dataset ds({Field("A", FLDTYPE_INT32), Field("tag", FLDTYPE_INT32)});
    Fill(ds);
    if (::testing::Test::HasFatalFailure()) return;

    std::mutex keptLock;
    std::vector<DSCursor*> kept;  // each reader's cursor, walked once everyone has stopped
    std::atomic<int> failures{0};
    auto reader = [&](uint32_t seed) {
      std::mt19937 random(seed);
      TKestrel* kestrel = nullptr;
      InitKestrel(&kestrel);
      TDSCursor* made = nullptr;
      if (kestrel->MakeCursor(ds.get(), &made) != ERR_NONE) {
        ++failures;
        ExitKestrel(&kestrel);
        return;
      }
      DSCursor* cursor = static_cast<DSCursor*>(made);
      cursor->AddRef();
      std::vector<unsigned char> record(cursor->recordSize), key(cursor->recordSize);
      unsigned char mark[DS_BOOKMARK_SIZE];
      cursor->GetCurrentBookMark(mark);
      const uint32_t maxTag = kRecords + kWriterSteps + 1;
      for (int step = 0; step < kReaderSteps; ++step) {
        DSStatus status = ERR_NONE;
        switch (random() % 9) {
          case 0:
            status = cursor->MoveToBOF();
            break;
          case 1:
          case 2:
            status = cursor->MoveRelative(1 + static_cast<int32_t>(random() % 3));
            break;
          case 3:
            status = cursor->MoveRelative(-1 - static_cast<int32_t>(random() % 3));
            break;
          case 4: {
            if (cursor->index->desc.fieldCount == 0) break;
            const int32_t a = static_cast<int32_t>(random() % 40);
            memcpy(key.data() + cursor->fieldDescs[0].offset, &a, 4);
            key[cursor->fieldDescs[0].nullOffset] = 0;
            status = cursor->MoveToKey(SEARCH_GREATER_EQUAL, 0, 0, key.data());
            break;
          }
          case 5:
            status = cursor->GetCurrentBookMark(mark);
            break;
          case 6:
            status = cursor->MoveToBookMark(mark);
            break;
          case 7:
            status = cursor->UseIndexOrder(random() % 2 == 0 ? "IA" : nullptr);
            break;
          default: {
            // Objects made and released on this thread, and references on the shared dataset.
            ds->AddRef();
            TDSCursor* other = nullptr;
            if (kestrel->MakeCursor(ds.get(), &other) == ERR_NONE) {
              other->AddRef();
              other->MoveToEOF();
              other->Release();
            }
            TDSBASE* spare = nullptr;
            if (kestrel->MakeDS(&spare) == ERR_NONE) spare->Release();
            ds->Release();
            uint32_t count = 0;
            status = cursor->GetRecordCount(&count);
            if (count > kRecords + kWriterSteps) ++failures;
            break;
          }
        }
        if (status != ERR_NONE && status != ERR_AT_BOF && status != ERR_AT_EOF) ++failures;
        status = cursor->GetCurrentRecord(record.data());
        if (status == ERR_NONE) {
          int32_t tag = 0;
          memcpy(&tag, record.data() + cursor->fieldDescs[1].offset, 4);
          if (tag < 1 || static_cast<uint32_t>(tag) > maxTag) ++failures;
        } else if (status != ERR_AT_BOF && status != ERR_AT_EOF && status != ERR_RECORD_DELETED &&
                   status != ERR_NO_CURRENT_RECORD) {
          ++failures;
        }
      }
      ExitKestrel(&kestrel);
      std::lock_guard<std::mutex> guard(keptLock);
      kept.push_back(cursor);
    };

    std::atomic<int> done{0};  // changes the writer has finished
    std::atomic<bool> writing{true}, saving{true};
    std::atomic<int> savesDone{0};
    std::mutex savedLock;
    size_t loadedCount = 0;  // the loader's place in saved

    auto saver = [&]() {
      do {
        const int from = done.load();
        SAFEARRAY* array = nullptr;
        if (ds->StreamDS(&array) != ERR_NONE) ++failures;
        testsupport::PacketArray holder(array);
        const int to = done.load();
        std::lock_guard<std::mutex> guard(savedLock);
        saved.push_back(Saved{testsupport::FromArray(array), from, to});
        ++savesDone;
      } while (writing.load() && saved.size() < kMaxSaved);
      saving.store(false);
    };

    // Loads every saved packet into a dataset of its own and walks it through a cursor.
    auto loader = [&]() {
      for (;;) {
        testsupport::Bytes packet;
        const bool last = !saving.load();  // nothing is saved after this
        {
          std::lock_guard<std::mutex> guard(savedLock);
          if (loadedCount < saved.size()) packet = saved[loadedCount++].packet;
        }
        if (packet.empty()) {
          if (last) return;
          std::this_thread::yield();
          continue;
        }
        Dataset copy;
        if (testsupport::Append(copy.get(), packet) != ERR_NONE) {
          ++failures;
          continue;
        }
        testsupport::Cursor walker(copy);
        uint32_t walked = 0;
        walker->MoveToBOF();
        while (walker->MoveRelative(1) == ERR_NONE)
          ++walked;
        if (walked != copy->liveRecordCount) ++failures;
      }
    };

    auto writer = [&]() {
      std::mt19937 random(99);
      testsupport::Cursor picker(ds);
      int32_t tag = static_cast<int32_t>(kRecords);
      for (int step = 0; step < kWriterSteps; ++step) {
        // Now and then the writer lets a save happen before it goes on, so that saves meet
        // every stage of its work however the threads are scheduled.
        if (step % 100 == 50) {
          const int wanted = savesDone.load() + 1;
          while (saving.load() && savesDone.load() < wanted)
            std::this_thread::yield();
        }
        Op op{Op::kInsert, 0, static_cast<int32_t>(random() % 40), ++tag, 0};
        if (random() % 8 == 0) op.a = kBlank;
        const uint32_t action = random() % 20;
        if (action >= 6) {
          uint32_t count = 0;
          picker->GetRecordCount(&count);
          if (count > 0) {
            picker->MoveToSeqNo(1 + random() % count);
            op.rec = picker.Record();
          }
          if (action < 12) op.kind = Op::kModify;
          if (action >= 12) op.kind = Op::kDelete;
          if (action >= 18) op.kind = Op::kUndo;
          if (action == 19 && step % 5 == 0) op.kind = Op::kAccept;
        }
        op.status = Apply(ds.get(), op);
        ops.push_back(op);
        done.store(static_cast<int>(ops.size()));
      }
      writing.store(false);
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i)
      threads.emplace_back(reader, 1000u + static_cast<uint32_t>(i));
    threads.emplace_back(saver);
    threads.emplace_back(loader);
    threads.emplace_back(writer);
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(saved.size(), 1u);
    EXPECT_EQ(loadedCount, saved.size());
    ASSERT_EQ(kept.size(), static_cast<size_t>(kReaders));

    // Every cursor walks the final dataset exactly, in its order.
    for (DSCursor* cursor : kept) {
      const std::vector<uint32_t> entries = EntriesOf(cursor->index);
      std::vector<uint32_t> walked;
      cursor->MoveToBOF();
      while (cursor->MoveRelative(1) == ERR_NONE) {
        unsigned char mark[DS_BOOKMARK_SIZE];
        cursor->GetCurrentBookMark(mark);
        uint32_t rec;
        memcpy(&rec, mark + 8, 4);
        walked.push_back(rec);
      }
      EXPECT_EQ(walked, entries);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // objects still live
    for (DSCursor* cursor : kept)
      cursor->Release();
    after = Snapshot(ds.get());
  }
  EXPECT_EQ(liveObjectCount.load(), objectsBefore);

  // The same changes, one after another on one thread, give the same dataset; and each packet
  // saved during the run is the packet of the state after one of the changes it saw happen.
  Dataset replay({Field("A", FLDTYPE_INT32), Field("tag", FLDTYPE_INT32)});
  Fill(replay);
  std::vector<bool> matched(saved.size(), false);
  auto match = [&](int state) {
    testsupport::Bytes packet;
    for (size_t i = 0; i < saved.size(); ++i) {
      if (matched[i] || state < saved[i].from || state > saved[i].to + 1) continue;
      if (packet.empty()) packet = testsupport::Save(replay.get());
      matched[i] = packet == saved[i].packet;
    }
  };
  match(0);
  for (size_t k = 0; k < ops.size(); ++k) {
    ASSERT_EQ(Apply(replay.get(), ops[k]), ops[k].status);
    match(static_cast<int>(k + 1));
  }
  EXPECT_EQ(Snapshot(replay.get()), after);
  for (size_t i = 0; i < saved.size(); ++i)
    EXPECT_TRUE(matched[i]) << "packet " << i << " saved between changes " << saved[i].from
                            << " and " << saved[i].to + 1 << " matches none of their states";
}

}  // namespace
