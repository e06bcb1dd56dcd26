// Dataset operations whose subsystems are not built yet. Each answers ERR_NOT_IMPLEMENTED and
// changes nothing; the owning subsystem replaces its entry here with the real operation.
#include "store/dsbase.h"

DSStatus STDMETHODCALLTYPE DSBASE::Reconcile(SAFEARRAY*, SAFEARRAY*, uintptr_t,
                                             DSReconcileCallBack) {
  return ERR_NOT_IMPLEMENTED;
}
