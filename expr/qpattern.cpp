/*
 * Compiles a LIKE pattern into a byte program and runs that program against text. Compile reads
 * the pattern once and copies every non-wildcard character, with escapes removed, into copy_. It
 * turns "_" runs into skips and the character after a "%" into a find. Other characters are
 * batched into literal ops, which carry their bytes inline or point into copy_. Compile then
 * inserts a no-slack check unless the pattern ends in "%". Match sets slack to the text length
 * minus minLength, the number of extra characters the "%"s may absorb, and steps through the
 * program. Compile calls Reserve, so a Reserve made earlier means compiling allocates nothing.
 */
#include "expr/qpattern.h"

#include <string.h>

#include "platform/debug.h"

namespace {

// Opcodes PC_LIT1 through PC_LIT1 + 3 (5 to 8) carry 1 to 4 inline characters. Reading past
// codeLength_ yields 0, which matches no opcode.
enum : uint8_t {
  PC_NO_SLACK = 1,
  PC_FIND = 2,
  PC_SKIP = 4,
  PC_LIT1 = 5,
  PC_LITN = 9,
  PC_END = 252,
};
// This is the largest count or offset a 16-bit word holds.
constexpr size_t kMaxRun = 0xFFFF;

// Code bytes a pattern of n characters needs at most: 3 per character and 2 more.
size_t CodeRoom(size_t n) { return 3 * n + 8; }

struct Emitter {
  uint8_t* code;
  size_t at = 0;
  void Byte(uint8_t b) { code[at++] = b; }
  void Word(size_t w) {
    code[at++] = static_cast<uint8_t>(w & 0xFF);
    code[at++] = static_cast<uint8_t>((w >> 8) & 0xFF);
  }
  // Long runs are split into pieces: a run of 70000 becomes a skip of 65535 and then a skip of
  // 4465.
  void Skip(size_t n) {
    while (n > 0) {
      size_t piece = n < kMaxRun ? n : kMaxRun;
      Byte(PC_SKIP);
      Word(piece);
      n -= piece;
    }
  }
  void Literal(const char* copy, size_t start, size_t n) {
    while (n > 0) {
      size_t piece = n < kMaxRun ? n : kMaxRun;
      // "ab" is emitted as 6 'a' 'b'. Seven characters at copy offset 10 become 9, then the words
      // 7 and 10.
      if (piece <= 4) {
        Byte(static_cast<uint8_t>(PC_LIT1 + piece - 1));
        for (size_t i = 0; i < piece; ++i) Byte(static_cast<uint8_t>(copy[start + i]));
      } else {
        Byte(PC_LITN);
        Word(piece);
        Word(start);
      }
      start += piece;
      n -= piece;
    }
  }
};

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Both buffers belong to this object and are freed together.
QPattern::~QPattern() {
  BlockFree(copy_);
  BlockFree(code_);
}

DSStatus QPattern::Reserve(size_t maxLength) {
  // Existing buffers are kept when they are already big enough.
  if (maxLength <= room_ && copy_ != nullptr) return ERR_NONE;
  // This bound keeps 3 * maxLength + 8 from overflowing.
  if (maxLength > (SIZE_MAX - 8) / 3) return ERR_NO_MEMORY;
  char* copy = static_cast<char*>(BlockAlloc(maxLength + 1));
  uint8_t* code = static_cast<uint8_t*>(BlockAlloc(CodeRoom(maxLength)));
  // Both new buffers are obtained before the old ones are freed, so a failure leaves the previous
  // buffers in place.
  if (copy == nullptr || code == nullptr) {
    BlockFree(copy);
    BlockFree(code);
    return ERR_NO_MEMORY;
  }
  BlockFree(copy_);
  BlockFree(code_);
  copy_ = copy;
  code_ = code;
  room_ = maxLength;
  // Match returns 0 until a Compile fills the new buffers.
  codeLength_ = 0;
  return ERR_NONE;
}

DSStatus QPattern::Create(const char* text, char escape) {
  return Compile(text, text == nullptr ? 0 : strlen(text), escape);
}

DSStatus QPattern::Compile(const char* text, size_t length, char escape) {
  if (text == nullptr) length = 0;
  length = length == 0 ? 0 : strnlen(text, length);
  DSStatus status = Reserve(length);
  if (status != ERR_NONE) {
    // A zero codeLength_ makes every later Match return 0.
    codeLength_ = 0;
    return status;
  }
  // Offsets into the copy are 16-bit: a longer pattern's literal runs are emitted as characters.
  Emitter out{code_};
  // runStart and runLength describe literal characters in the copy that are not yet emitted. skip
  // counts pending "_" characters, and anchor is the code offset just past the last find.
  size_t w = 0;  // write position in the copy (escape characters are left out)
  size_t runStart = 0, runLength = 0;
  size_t skip = 0;
  bool percent = false, anyFind = false;
  size_t anchor = 0;
  minLength = 0;
  auto flushRun = [&] {
    if (runLength == 0) return;
    // A run that reaches past offset 65535 is emitted character by character, with the bytes
    // inline.
    if (runStart + runLength > kMaxRun) {  // beyond what a 16-bit reference reaches
      for (size_t i = 0; i < runLength; ++i) out.Literal(copy_, runStart + i, 1);
    } else {
      out.Literal(copy_, runStart, runLength);
    }
    runLength = 0;
  };
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '%') {
      percent = true;
      flushRun();
      while (i + 1 < length && text[i + 1] == '%') ++i;
      continue;
    }
    // Only the first "_" of a run flushes literals. Each "_" adds one to minLength because it
    // needs one character. percent stays set, so "%_a" compiles to skip 1 and then find 'a'.
    if (c == '_') {
      if (skip == 0) flushRun();
      ++skip;
      ++minLength;
      continue;
    }
    // The i + 1 < length test makes an escape at the very end stand for itself.
    if (c == escape && i + 1 < length) c = text[++i];
    copy_[w] = c;
    // Pending skips are emitted before this character's op, so the code keeps the pattern's order.
    if (skip != 0) {
      out.Skip(skip);
      skip = 0;
    }
    if (percent) {
      out.Byte(PC_FIND);
      out.Byte(static_cast<uint8_t>(c));
      anchor = out.at;
      anyFind = true;
    } else {
      if (runLength == 0) runStart = w;
      ++runLength;
    }
    ++w;
    ++minLength;
    percent = false;
  }
  flushRun();
  out.Byte(PC_END);
  // When the pattern does not end in "%", the no-slack check goes just after the last find, or at
  // the start if there is none. By then every extra character must have been absorbed, so "abc"
  // rejects "abcd".
  if (!percent) {
    size_t at = anyFind ? anchor : 0;
    memmove(code_ + at + 1, code_ + at, out.at - at);
    code_[at] = PC_NO_SLACK;
    ++out.at;
  }
  copy_[w] = '\0';
  codeLength_ = out.at;
  return ERR_NONE;
}

int QPattern::Match(const char* text) { return Match(text, text == nullptr ? 0 : strlen(text)); }

// Texts shorter than minLength fail before any code runs.
int QPattern::Match(const char* text, size_t length) {
  if (code_ == nullptr || codeLength_ == 0) return 0;
  if (text == nullptr) length = 0;
  length = length == 0 ? 0 : strnlen(text, length);
  if (length < minLength) return 0;
  size_t slack = length - minLength;
  size_t pos = 0, pc = 0;
  // The backtrack point: the most recent "%" that left slack to spare.
  bool canBacktrack = false;
  size_t btPc = 0, btPos = 0, btSlack = 0;
  uint8_t btChar = 0;
  // Finds c within the next slack + 1 characters and consumes it; while slack remains, this "%"
  // is the backtrack point.
  auto find = [&](uint8_t c) {
    // c may be preceded by at most slack extra characters. For "ab%c" against "abxc", slack is 1,
    // 'c' is found after one skipped character, and slack drops to 0.
    const void* hit = memchr(text + pos, c, slack + 1);
    if (hit == nullptr) return false;
    size_t skipped = static_cast<size_t>(static_cast<const char*>(hit) - (text + pos));
    slack -= skipped;
    pos += skipped + 1;
    canBacktrack = slack != 0;
    btPc = pc;
    btPos = pos;
    btSlack = slack;
    btChar = c;
    return true;
  };
  for (;;) {
    bool failed = false;
    uint8_t op = pc < codeLength_ ? code_[pc] : 0;
    switch (op) {
      case PC_NO_SLACK:
        failed = slack != 0;
        ++pc;
        break;
      case PC_FIND: {
        uint8_t c = code_[pc + 1];
        pc += 2;
        // Entering a new "%" drops the older backtrack point.
        canBacktrack = false;
        // With no slack left, c has to be the very next character.
        if (slack == 0) {
          failed = pos >= length || static_cast<uint8_t>(text[pos]) != c;
          ++pos;
          break;
        }
        if (!find(c)) return 0;
        break;
      }
      case PC_SKIP: {
        size_t n = Word(code_ + pc + 1);
        pc += 3;
        // A skip past the end fails outright, without backtracking.
        if (pos + n > length) return 0;
        pos += n;
        break;
      }
      case PC_LIT1:
      case PC_LIT1 + 1:
      case PC_LIT1 + 2:
      case PC_LIT1 + 3: {
        size_t n = static_cast<size_t>(op - PC_LIT1 + 1);
        failed = pos + n > length || memcmp(text + pos, code_ + pc + 1, n) != 0;
        pc += 1 + n;
        pos += n;
        break;
      }
      case PC_LITN: {
        size_t n = Word(code_ + pc + 1);
        size_t at = Word(code_ + pc + 3);
        failed = pos + n > length || memcmp(text + pos, copy_ + at, n) != 0;
        pc += 5;
        pos += n;
        break;
      }
      // No trailing text is left to check here: either the no-slack check already ran or the
      // pattern ends in "%".
      case PC_END:
        return 1;
      default:
        OutputDebugStringA("ERROR in pattern match pcode\r\n");
        return 0;
    }
    if (!failed) continue;
    // Only the most recent "%" can take more characters.
    if (!canBacktrack) return 0;
    // The "%" takes one more character: c joins the run, and c is searched for again.
    pc = btPc;
    pos = btPos;
    slack = btSlack - 1;
    // For "%ab" against "aab", the first find takes 'a' at 0 and the no-slack check fails with
    // slack 1. The backtrack sets slack to 0 and finds 'a' at 1, then 'b' matches and the result
    // is 1.
    if (!find(btChar)) return 0;
  }
}
