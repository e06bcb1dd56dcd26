// The message table: the English text of every status code.
#ifndef TABCORE_FRAME_MESSAGES_H
#define TABCORE_FRAME_MESSAGES_H

#include "tabcore/tabcore.h"

// Longest text handed out, without the terminating zero; longer texts are cut.
constexpr size_t kMaxMessageLength = 126;

// The text of a code, or null for a code outside the table or one without text.
const char* StatusMessage(DSStatus code);

// Writes the text of a code into text (at most kMaxMessageLength characters and a zero) and answers
// 0, or answers ERR_OBJECT_NOT_FOUND with text empty. A null text answers 0.
DSStatus CopyStatusMessage(DSStatus code, char* text);

#endif  // TABCORE_FRAME_MESSAGES_H
