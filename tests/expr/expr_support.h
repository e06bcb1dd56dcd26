// A fixed record layout for expression tests: a dataset with one field of every type expressions
// take, record buffers filled by field name, and compiled expressions freed when they go.
#ifndef TABCORE_TESTS_EXPR_EXPR_SUPPORT_H
#define TABCORE_TESTS_EXPR_EXPR_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "expr/canexpr.h"
#include "expr/instr.h"
#include "store/bcd.h"
#include "support/dataset.h"
#include "tabcore/expression.h"

namespace exprtest {

using testsupport::Field;

// Routes unique_ptr destruction to QFreeCanFilter, so a compiled expression is released when its
// Expr is reset or goes out of scope.
struct ExprDeleter {
  void operator()(QCanExpr* e) const { QFreeCanFilter(e); }
};
using Expr = std::unique_ptr<QCanFilter, ExprDeleter>;

class Layout {
 public:
  // ds_ is declared before table_, so ds_->fieldCount is valid when table_ is sized;
  // QBuildFieldTable then fills one entry per field.
  Layout()
      : ds_({Field("Qty", FLDTYPE_INT32), Field("Small", FLDTYPE_INT16),
             Field("Name", FLDTYPE_STRING, 20), Field("Price", FLDTYPE_FLOAT),
             Field("Amount", FLDTYPE_BCD, 10, 2), Field("Born", FLDTYPE_DATE),
             Field("At", FLDTYPE_TIME), Field("Stamp", FLDTYPE_TIMESTAMP),
             Field("Flag", FLDTYPE_BOOL16), Field("Raw", FLDTYPE_BYTES, 4),
             Field("Memo", FLDTYPE_BLOB), Field("Code", FLDTYPE_STRING, 3)}),
        table_(ds_->fieldCount) {
    QBuildFieldTable(ds_->fieldDescs, ds_->fieldCount, table_.data());
  }

  DSBASE* ds() const { return ds_.get(); }
  // Field numbers are 1-based; an unknown name records a test failure and falls back to field 1 so
  // the caller can continue.
  uint32_t Number(const char* name) const {
    for (uint32_t i = 0; i < ds_->fieldCount; ++i)
      if (strcmp(ds_->fieldDescs[i].name, name) == 0) return i + 1;
    ADD_FAILURE() << "no field " << name;
    return 1;
  }
  const DSFLDDesc& Desc(const char* name) const { return ds_->fieldDescs[Number(name) - 1]; }

  // A record with every field blank.
  std::vector<unsigned char> Record() const {
    std::vector<unsigned char> r(ds_->recordSize, 0);
    // Passing nullptr to PutField blanks each field.
    for (uint32_t f = 1; f <= ds_->fieldCount; ++f) ds_->PutField(r.data(), f, nullptr);
    return r;
  }
  void Put(std::vector<unsigned char>& r, const char* name, const void* value) const {
    ASSERT_EQ(ds_->PutField(r.data(), Number(name), value), ERR_NONE) << name;
  }
  template <typename T>
  void Set(std::vector<unsigned char>& r, const char* name, T value) const {
    // The address of the local copy is passed, so T must match the field's storage width, e.g.
    // uint16_t for the BOOL16 Flag.
    Put(r, name, &value);
  }
  void SetString(std::vector<unsigned char>& r, const char* name, const char* s) const {
    // The buffer is the field's full length and zero-filled, so shorter strings are padded with
    // NULs; a string as long as the field, such as "abc" in the 3-byte Code, fills it with no
    // terminator.
    std::vector<char> v(Desc(name).length, 0);
    strncpy(v.data(), s, v.size());
    Put(r, name, v.data());
  }
  void SetIndicator(std::vector<unsigned char>& r, const char* name, uint8_t indicator) const {
    // Writes the indicator byte at nullOffset directly, leaving the field's stored value as it
    // was.
    r[Desc(name).nullOffset] = indicator;
  }

  DSStatus CompileBlock(const std::vector<uint8_t>& block, Expr* out, uint32_t locale = 0) const {
    QCanFilter* f = nullptr;
    DSStatus s = QCreateFilterExpr(QEXPR_FILTER, block.data(), static_cast<uint32_t>(block.size()),
                                   ds_->fieldCount, table_.data(), locale, &f, nullptr, nullptr);
    // The filter is handed to out whatever the status, so the Expr owns whatever QCreateFilterExpr
    // produced.
    out->reset(f);
    return s;
  }
  // Parses and compiles text; a parse failure fails the test.
  DSStatus Compile(const std::string& text, Expr* out) const {
    tabcore::ParseResult p = tabcore::ParseExpression(text);
    EXPECT_TRUE(p.ok) << text << ": " << p.error;
    // Even after a parse failure the block is still compiled, so the status reflects whatever the
    // parser returned.
    return CompileBlock(p.block, out);
  }
  Expr MustCompile(const std::string& text) const {
    Expr e;
    // The returned Expr may be null after a failure, which callers check before use.
    EXPECT_EQ(Compile(text, &e), ERR_NONE) << text;
    return e;
  }
  const QFieldEntry* Table() const { return table_.data(); }
  uint32_t FieldCount() const { return ds_->fieldCount; }

 private:
  testsupport::Dataset ds_;
  std::vector<QFieldEntry> table_;
};

// The instruction codes of a compiled stream, in order.
inline std::vector<uint16_t> Codes(const QCanExpr* e) {
  std::vector<uint16_t> codes;
  const QCanExecElemSet& list = e->stream->instructions;
  // Collects each instruction's code in stream order, for comparing against an expected sequence.
  for (uint16_t i = 0; i < list.count; ++i) codes.push_back(list.items[i]->code);
  return codes;
}

}  // namespace exprtest

#endif  // TABCORE_TESTS_EXPR_EXPR_SUPPORT_H
