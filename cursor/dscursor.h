// DSCursor: a host's view of one dataset, with its own position, order and range.
#ifndef TABCORE_CURSOR_DSCURSOR_H
#define TABCORE_CURSOR_DSCURSOR_H

#include "tabcore/tabcore.h"

class DSBASE;

class DSCursor final : public TDSCursor {
 public:
  // Not bound to a dataset. Reference count 0; liveObjectCount + 1.
  DSCursor();
  DSCursor(const DSCursor&) = delete;
  DSCursor& operator=(const DSCursor&) = delete;

  // IUnknown. Release at count 0 (or reaching 0) destroys the cursor and answers 0.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  DSStatus STDMETHODCALLTYPE InitCursor(TDSBASE* dataset) override;
  DSStatus STDMETHODCALLTYPE CloneCursor(TDSCursor* source) override;
  DSStatus STDMETHODCALLTYPE GetCursorProps(DSProps* props) override;
  DSStatus STDMETHODCALLTYPE GetIndexDescs(int currentOnly, DSIDXDesc* indexDescs) override;
  DSStatus STDMETHODCALLTYPE GetFieldDescs(DSFLDDesc* fieldDescs) override;
  DSStatus STDMETHODCALLTYPE GetCurrentRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE GetRecordBlock(uint32_t* count, unsigned char* buffer) override;
  DSStatus STDMETHODCALLTYPE GetCurrentBookMark(unsigned char* bookmark) override;
  DSStatus STDMETHODCALLTYPE GetSequenceNumber(uint32_t* sequenceNumber) override;
  DSStatus STDMETHODCALLTYPE GetRecordAttribute(unsigned char* attribute) override;
  DSStatus STDMETHODCALLTYPE GetRecordCount(uint32_t* count) override;
  DSStatus STDMETHODCALLTYPE MoveToBOF() override;
  DSStatus STDMETHODCALLTYPE MoveToEOF() override;
  DSStatus STDMETHODCALLTYPE MoveRelative(int32_t offset) override;
  DSStatus STDMETHODCALLTYPE MoveToSeqNo(uint32_t sequenceNumber) override;
  DSStatus STDMETHODCALLTYPE MoveToBookMark(const unsigned char* bookmark) override;
  DSStatus STDMETHODCALLTYPE MoveToKey(DSSearchCond condition, uint32_t fieldCount,
                                       uint32_t partialLength, const unsigned char* key) override;
  DSStatus STDMETHODCALLTYPE CompareBookMarks(const unsigned char* bookmark1,
                                              const unsigned char* bookmark2,
                                              int32_t* result) override;
  DSStatus STDMETHODCALLTYPE ExtractKey(const unsigned char* record, unsigned char* key) override;
  DSStatus STDMETHODCALLTYPE GetRecordForKey(uint32_t fieldCount, uint32_t partialLength,
                                             const unsigned char* key,
                                             unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE GetField(const unsigned char* record, uint32_t field, void* value,
                                      int* blank) override;
  DSStatus STDMETHODCALLTYPE PutField(unsigned char* record, uint32_t field,
                                      const void* value) override;
  DSStatus STDMETHODCALLTYPE GetBlobLen(const unsigned char* record, uint32_t field,
                                        uint32_t* length) override;
  DSStatus STDMETHODCALLTYPE GetBlob(const unsigned char* record, uint32_t field, uint32_t offset,
                                     void* buffer, uint32_t* length) override;
  DSStatus STDMETHODCALLTYPE PutBlob(unsigned char* record, uint32_t field, uint32_t offset,
                                     const void* data, uint32_t length) override;
  DSStatus STDMETHODCALLTYPE InitRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE DeleteRecord() override;
  DSStatus STDMETHODCALLTYPE ModifyRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE InsertRecord(unsigned char* record) override;
  DSStatus STDMETHODCALLTYPE UndoLastChange(int follow) override;
  DSStatus STDMETHODCALLTYPE AddFilter(const void* expression, uint32_t length,
                                       uint32_t* id) override;
  DSStatus STDMETHODCALLTYPE DropFilter(uint32_t id) override;
  DSStatus STDMETHODCALLTYPE SetRange(uint32_t fieldCount, const unsigned char* lowKey,
                                      int lowInclusive, const unsigned char* highKey,
                                      int highInclusive) override;
  DSStatus STDMETHODCALLTYPE DropRange() override;
  DSStatus STDMETHODCALLTYPE SortOnFields(uint32_t fieldCount, const uint32_t* fields,
                                          const int32_t* descending,
                                          const int32_t* caseInsensitive) override;
  DSStatus STDMETHODCALLTYPE UseIndexOrder(const char* name) override;
  DSStatus STDMETHODCALLTYPE SetNotifyCallBack(uintptr_t clientData,
                                               DSNotifyCallBack callback) override;
  DSStatus STDMETHODCALLTYPE AddFilterCallBack(uintptr_t clientData, DSFilterCallBack callback,
                                               uint32_t* id) override;
  DSStatus STDMETHODCALLTYPE VerifyField(uint32_t field, const void* value) override;
  DSStatus STDMETHODCALLTYPE GetPropA(CURProp prop, uintptr_t* value) override;
  DSStatus STDMETHODCALLTYPE RevertRecord() override;
  DSStatus STDMETHODCALLTYPE LocateWithFilter(const void* expression, uint32_t length) override;

 private:
  // Reached only through Release; liveObjectCount - 1.
  ~DSCursor();

  ULONG refCount = 0;
  DSBASE* dataset = nullptr;  // no reference is held on it
};

#endif  // TABCORE_CURSOR_DSCURSOR_H
