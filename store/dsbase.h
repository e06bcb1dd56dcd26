// DSBASE: the dataset object. Declared once here; its operations are defined in the folder of the
// subsystem that owns them (frame/ for lifetime and messages, store/ for fields and records, ...).
#ifndef TABCORE_STORE_DSBASE_H
#define TABCORE_STORE_DSBASE_H

#include "platform/lock.h"
#include "tabcore/tabcore.h"

class DSBASE final : public TDSBASE {
 public:
  // Not created: no fields, no records. Reference count 0; liveObjectCount + 1.
  DSBASE();
  DSBASE(const DSBASE&) = delete;
  DSBASE& operator=(const DSBASE&) = delete;

  // IUnknown. Release at count 0 (or reaching 0) destroys the dataset and answers 0.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  DSStatus STDMETHODCALLTYPE Create(uint32_t fieldCount, DSFLDDesc* fieldDescs,
                                    const char* name) override;
  DSStatus STDMETHODCALLTYPE AddField(DSFLDDesc* fieldDesc) override;
  DSStatus STDMETHODCALLTYPE AppendData(SAFEARRAY* packet, int last) override;
  DSStatus STDMETHODCALLTYPE GetOptParameter(uint32_t index, uint32_t field, char** name,
                                             uint32_t* typeWord, uint32_t* length,
                                             char** value) override;
  DSStatus STDMETHODCALLTYPE AddOptParameter(uint32_t field, const char* name, uint32_t typeWord,
                                             uint32_t length, const unsigned char* value) override;
  DSStatus STDMETHODCALLTYPE GetProps(DSProps* props) override;
  DSStatus STDMETHODCALLTYPE GetFieldDescs(DSFLDDesc* fieldDescs) override;
  DSStatus STDMETHODCALLTYPE GetIndexDescs(DSIDXDesc* indexDescs) override;
  DSStatus STDMETHODCALLTYPE GetDelta(TDSBASE** delta) override;
  DSStatus STDMETHODCALLTYPE StreamDS(SAFEARRAY** packet) override;
  DSStatus STDMETHODCALLTYPE AcceptChanges() override;
  DSStatus STDMETHODCALLTYPE PutBlank(unsigned char* record, uint32_t recordNumber, uint32_t field,
                                      uint32_t indicator) override;
  DSStatus STDMETHODCALLTYPE CreateIndex(DSIDXDesc* indexDesc) override;
  DSStatus STDMETHODCALLTYPE RemoveIndex(const char* name) override;
  // No lock. Answers ERR_OBJECT_NOT_FOUND with an empty text for a code without a message.
  DSStatus STDMETHODCALLTYPE GetErrorString(DSStatus code, char* text) override;
  int STDMETHODCALLTYPE FldCmp(uint32_t fieldType, const void* value1, const void* value2,
                               uint32_t length, uint32_t unused) override;
  DSStatus STDMETHODCALLTYPE GetPropA(DSProp prop, uint32_t* value) override;
  DSStatus STDMETHODCALLTYPE SetPropA(DSProp prop, uint32_t value) override;
  DSStatus STDMETHODCALLTYPE SetFieldCalculation(uintptr_t clientData,
                                                 DSCalcCallBack callback) override;
  DSStatus STDMETHODCALLTYPE Reconcile(SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t context,
                                       DSReconcileCallBack callback) override;
  DSStatus STDMETHODCALLTYPE AddAggregate(const void* expression, uint32_t length,
                                          DSFLDDesc* resultDesc, uint32_t* id) override;
  DSStatus STDMETHODCALLTYPE DropAggregate(uint32_t id) override;
  DSStatus STDMETHODCALLTYPE GetAggregateValue(uint32_t id, void* value) override;
  DSStatus STDMETHODCALLTYPE Refresh(unsigned char* buffer, uint32_t value,
                                     DSReconcileCallBack callback) override;
  DSStatus STDMETHODCALLTYPE Reset() override;

  // The dataset lock, shared by every cursor of the dataset. Recursive.
  platform::RecursiveLock& Lock() { return lock_; }

 private:
  // Reached only through Release: enters the lock, releases everything the dataset owns, leaves
  // and deletes the lock, liveObjectCount - 1.
  ~DSBASE();

  ULONG refCount = 0;
  platform::RecursiveLock lock_;
};

#endif  // TABCORE_STORE_DSBASE_H
