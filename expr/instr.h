// Instruction codes of a compiled stream: one per operation and operand types, chosen by the
// compiler so that the evaluator dispatches once per instruction.
#ifndef TABCORE_EXPR_INSTR_H
#define TABCORE_EXPR_INSTR_H

#include <stdint.h>

// Comparisons come in runs of six, in the order of the relation offsets below.
enum QRel : uint16_t { REL_EQ = 0, REL_NE, REL_GT, REL_LT, REL_GE, REL_LE };

enum QInstr : uint16_t {
  I_NONE = 0,
  // conversions
  CVT_I16_F,
  CVT_I32_F,
  CVT_BCD_F,
  CVT_F_I32,
  CVT_F_I16,
  CVT_F_BCD,
  CVT_DATE_TS,
  CVT_TS_TIME,
  CVT_TS_DATE,
  CVT_I16_I32,
  CVT_I32_I16,
  CVT_INT_BCD,   // INT16 or INT32 to BCD
  CVT_BCD_I16,
  CVT_BCD_I32,
  CVT_BCD_BCD,
  CVT_TIME_TS,
  // arithmetic
  ADD_STR,
  ADD_I16, SUB_I16, MUL_I16, DIV_I16,
  ADD_I32, SUB_I32, MUL_I32, DIV_I32,
  ADD_F, SUB_F, MUL_F, DIV_F,
  ADD_DATE_F, ADD_F_DATE,
  ADD_TS_F, ADD_F_TS,
  ADD_TIME_F, ADD_F_TIME,
  SUB_DATE_DATE, SUB_TS_TS,
  SUB_DATE_I16, SUB_DATE_I32,
  SUB_TS_I16, SUB_TS_I32, SUB_TS_F,
  // comparisons: base + QRel
  CMP_STR,
  CMP_I32 = CMP_STR + 6,
  CMP_I16 = CMP_I32 + 6,
  CMP_F = CMP_I16 + 6,
  CMP_BOOL = CMP_F + 6,
  CMP_BOOL_STR = CMP_BOOL + 6,  // EQ and NE only (the first two of the run)
  CMP_STR_BOOL = CMP_BOOL_STR + 2,
  CMP_BYTES = CMP_STR_BOOL + 2,
  // logic, patterns, membership, blanks, copy
  L_AND = CMP_BYTES + 2,
  L_OR,
  L_NOT,
  P_LIKE,
  IN_STR,
  IN_BCD,
  IN_BYTES,
  B_IS_BLANK,
  B_NOT_BLANK,
  A_COPY,
  // functions
  F_TRIM, F_TRIML, F_TRIMT,
  F_UPPER, F_LOWER,
  F_SUBSTR2, F_SUBSTR3,
  F_YEAR_DATE, F_MONTH_DATE, F_DAY_DATE,
  F_YEAR_TS, F_MONTH_TS, F_DAY_TS,
  F_HOUR_TIME, F_MIN_TIME, F_SEC_TIME,
  F_HOUR_TS, F_MIN_TS, F_SEC_TS,
  F_GETDATE,
  I_COUNT
};

#endif  // TABCORE_EXPR_INSTR_H
