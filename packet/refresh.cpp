#include "store/dsbase.h"

// Refreshing from a buffer is not offered: the host reloads a packet instead.
DSStatus STDMETHODCALLTYPE DSBASE::Refresh(unsigned char*, uint32_t, DSReconcileCallBack) {
  return ERR_NOT_APPLICABLE;
}
