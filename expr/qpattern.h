// QPattern: LIKE patterns. "%" stands for any run of characters, "_" for exactly one; the escape
// character makes the next character literal (an escape character at the very end stands for
// itself). Matching is byte for byte: case-sensitive and independent of locale.
//
// The pattern text compiles into a small byte program, the pattern code:
//   1             the remaining slack must be 0
//   2 c           "%" followed by c: find c
//   4 n16         skip n characters (a "_" run)
//   5 c / 6 cc / 7 ccc / 8 cccc    the next 1 to 4 characters must equal these
//   9 n16 off16   the next n characters must equal n characters of the pattern copy at off
//   252           end: the text matches
// Counts are 16-bit little-endian; a run longer than 65535 characters is emitted in pieces.
// The matcher keeps one backtrack point, the most recent "%": a failure after a later "%" was
// reached is final. It runs in a loop, without recursion.
#ifndef TABCORE_EXPR_QPATTERN_H
#define TABCORE_EXPR_QPATTERN_H

#include <stddef.h>
#include <stdint.h>

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class QPattern : public BlockAllocated {
 public:
  QPattern() = default;
  ~QPattern();
  QPattern(const QPattern&) = delete;
  QPattern& operator=(const QPattern&) = delete;

  // Makes room for patterns of up to maxLength characters, so that Compile of such a pattern
  // allocates nothing. ERR_NO_MEMORY when short.
  DSStatus Reserve(size_t maxLength);
  // Compiles the first length characters of text (or up to a zero byte before that).
  // ERR_NO_MEMORY when the pattern is longer than the room reserved and more cannot be had.
  DSStatus Compile(const char* text, size_t length, char escape);
  // Zero-terminated text.
  DSStatus Create(const char* text, char escape);
  // 1 when the first length characters of text (or up to a zero byte) match, else 0.
  int Match(const char* text, size_t length);
  int Match(const char* text);

  // The compiled program and its length (for inspection).
  uint8_t* Code() { return code_; }
  size_t CodeLength() const { return codeLength_; }

  uint32_t minLength = 0;

 private:
  char* copy_ = nullptr;
  uint8_t* code_ = nullptr;
  size_t room_ = 0;  // pattern characters the buffers hold
  size_t codeLength_ = 0;
};

#endif  // TABCORE_EXPR_QPATTERN_H
