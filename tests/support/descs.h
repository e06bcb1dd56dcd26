// Descriptor builders shared by tests and benchmarks. Header-only, no test framework.
#ifndef TABCORE_TESTS_SUPPORT_DESCS_H
#define TABCORE_TESTS_SUPPORT_DESCS_H

#include <string.h>

#include <vector>

#include "tabcore/tabcore.h"

namespace testsupport {

// A field with the given name, type, width and (for BCD) scale; everything else zero.
inline DSFLDDesc Field(const char* name, uint32_t type, uint32_t width = 0, uint32_t decimals = 0) {
  DSFLDDesc desc;
  memset(&desc, 0, sizeof desc);
  strncpy(desc.name, name, sizeof desc.name - 1);
  desc.fieldType = type;
  desc.width = width;
  desc.decimals = decimals;
  return desc;
}

// An ascending, case-sensitive index on the given 1-based fields.
inline DSIDXDesc IndexDesc(const char* name, std::vector<uint32_t> fields, bool unique = false) {
  DSIDXDesc desc;
  memset(&desc, 0, sizeof desc);
  strncpy(desc.name, name, sizeof desc.name - 1);
  desc.fieldCount = static_cast<uint32_t>(fields.size());
  for (size_t i = 0; i < fields.size() && i < DS_MAX_KEY_FIELDS; ++i)
    desc.fields[i] = fields[i];
  desc.unique = unique ? 1 : 0;
  return desc;
}

}  // namespace testsupport

#endif  // TABCORE_TESTS_SUPPORT_DESCS_H
