#include "frame/messages.h"

#include <string.h>

#include "store/dsbase.h"
#include "expr/dsconstr.h"

namespace {

struct MessageEntry {
  DSStatus code;
  const char* text;
};

// ERR_INVALID_TIME and ERR_INVALID_TIMESTAMP have no text on purpose.
const MessageEntry kMessages[] = {
    {ERR_NONE, "Successful completion."},
    {ERR_AT_BOF, "At beginning of table."},
    {ERR_AT_EOF, "At end of table."},
    {ERR_RECORD_DELETED, "Record/Key deleted."},
    {ERR_NO_CURRENT_RECORD, "No current record."},
    {ERR_RECORD_NOT_FOUND, "Could not find record."},
    {ERR_OBJECT_NOT_FOUND, "Could not find object."},
    {ERR_NO_MEMORY, "Insufficient memory for this operation."},
    {ERR_KEY_VIOLATION, "Key violation."},
    {ERR_FIELD_REQUIRED, "Field value required."},
    {ERR_FIELD_BLANK, "Field is blank."},
    {ERR_OUT_OF_RANGE, "Number is out of range."},
    {ERR_INVALID_PARAMETER, "Invalid parameter."},
    {ERR_NO_SUCH_INDEX, "Index does not exist."},
    {ERR_INVALID_FIELD_TYPE, "Invalid field type."},
    {ERR_NAME_NOT_UNIQUE, "Name not unique in this context."},
    {ERR_INDEX_NAME_REQUIRED, "Index name required."},
    {ERR_INVALID_INDEX_NAME, "Invalid index/tag name."},
    {ERR_INVALID_BLOB_HANDLE, "Invalid BLOB handle in record buffer."},
    {ERR_INDEX_IN_USE, "Index is being used to order table."},
    {ERR_READ_ONLY_FIELD, "Trying to modify read-only field."},
    {ERR_NOT_APPLICABLE, "Operation not applicable."},
    {ERR_NOT_INDEXED, "Data is not indexed."},
    {ERR_READ_ONLY_DATA, "Data is read only."},
    {ERR_READ_ONLY_INDEX, "Index is read only."},
    {ERR_TYPE_MISMATCH, "Type mismatch in expression."},
    {ERR_CONSTRAINT_FAILED, "Record or field constraint failed."},
    {ERR_NOT_SUPPORTED, "Capability not supported."},
    {ERR_NOT_IMPLEMENTED, "Not implemented yet."},
    {ERR_DELTA_EMPTY, "Delta is empty."},
    {ERR_NOTHING_TO_UNDO, "Nothing to undo."},
    {ERR_NO_METADATA, "Datapacket contains no meta data."},
    {ERR_NOT_PARTIAL, "Trying to append data to a non-partial dataset."},
    {ERR_PACKET_MISMATCH, "Mismatch in datapacket."},
};

}  // namespace

const char* StatusMessage(DSStatus code) {
  for (const MessageEntry& entry : kMessages)
    if (entry.code == code) return entry.text;
  return nullptr;
}

DSStatus CopyStatusMessage(DSStatus code, char* text) {
  if (text == nullptr) return ERR_NONE;
  text[0] = '\0';
  const char* message = StatusMessage(code);
  if (message == nullptr) return ERR_OBJECT_NOT_FOUND;
  size_t length = strlen(message);
  if (length > kMaxMessageLength) length = kMaxMessageLength;
  memcpy(text, message, length);
  text[length] = '\0';
  return ERR_NONE;
}

// No lock: the table is constant. A message kept by a failed constraint is handed out first,
// once it exists.
DSStatus STDMETHODCALLTYPE DSBASE::GetErrorString(DSStatus code, char* text) {
  // Without a buffer nothing is handed out, so a kept message stays for the next call.
  if (text == nullptr) return ERR_NONE;
  // A failed constraint's own message is handed out once; then the generic text again.
  if (code == ERR_CONSTRAINT_FAILED && constraints != nullptr && constraints->Message()[0] != 0) {
    strcpy(text, constraints->Message());
    constraints->ClearMessage();
    return ERR_NONE;
  }
  return CopyStatusMessage(code, text);
}
