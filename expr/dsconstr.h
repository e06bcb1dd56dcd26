// DSCONSTR: a list of conditions applied to records. It serves as the dataset's constraints and
// defaults, as a filtered index's filters and as a cursor's locate list.
//
// Each entry is a compiled canonical expression (kind 0 a filter, 1 a constraint, 2 a default
// value, the latter two with their constraint envelope) or a host callback. Entries keep the order
// they were added in; identifiers start at 1 and are never reused within a list. A constraint's
// message longer than 127 characters is cut to 127.
//
// An expression runs only on the layout it was compiled against: the list keeps that layout (each
// field's type, size, place and precision), and every check and fill first compiles the
// expressions again when the dataset's fields are laid out otherwise, or when an earlier
// compilation ran short of memory. The operations that change the layout (AddField, a packet
// load) rebind the list themselves; this is what keeps any path they miss from reading a record
// with offsets of another.
//
// REQUIRES (every operation): the dataset's lock held.
#ifndef TABCORE_EXPR_DSCONSTR_H
#define TABCORE_EXPR_DSCONSTR_H

#include "store/block_alloc.h"
#include "tabcore/tabcore.h"

class DSBASE;

class DSCONSTR : public BlockAllocated {
 public:
  static constexpr uint32_t kFilter = 0;
  static constexpr uint32_t kConstraint = 1;
  static constexpr uint32_t kDefault = 2;
  static constexpr uint32_t kMessageSize = 128;

  explicit DSCONSTR(DSBASE* dataset) : dataset_(dataset) {}
  ~DSCONSTR();
  DSCONSTR(const DSCONSTR&) = delete;
  DSCONSTR& operator=(const DSCONSTR&) = delete;

  struct Entry {
    uint32_t id;
    unsigned char* block;  // the list's own copy of the expression block; none for callbacks
    uint32_t length;
    void* compiled;  // the compiled expression, or none (callback, or out of force)
    uintptr_t clientData;
    DSFilterCallBack callback;
    uint32_t kind;
    uint32_t field;  // from the constraint envelope; 0 at record level and for filters
  };

  // Compiles and adds an expression of this kind; its new id through id (when given). A null
  // block or length 0 adds nothing and answers 0. The compiler's status when it does not
  // compile; ERR_NO_MEMORY.
  //
  // With refusal given, a block that does not compile is added all the same, out of force: it
  // takes part in no check and fills nothing until a Rebind compiles it. *refusal then gets the
  // compiler's status (0 when the entry is in force), and the answer is 0 or ERR_NO_MEMORY
  // (nothing added: room, the copy or the compilation ran short).
  //
  // A default (kind 2) whose expression is a bare constant compiles only when the constant can
  // fill its field in the field's own type (see ApplyDefaults); else ERR_INVALID_PARAMETER,
  // which the compiler never answers for a block.
  //
  // While the dataset's fields are described but not laid out yet (a packet's descriptors being
  // read), nothing is compiled: with refusal given the entry is added out of force, *refusal 0,
  // and the Rebind that follows the layout compiles it; without, ERR_NOT_APPLICABLE.
  DSStatus AddExpressionItem(uint32_t* id, uint32_t kind, uint32_t length, const void* block,
                             DSStatus* refusal = nullptr);
  // Adds a host callback; its new id through id (when given). ERR_NO_MEMORY.
  DSStatus AddCallbackItem(uint32_t* id, DSFilterCallBack callback, uintptr_t clientData);
  // ERR_OBJECT_NOT_FOUND for an id the list does not hold.
  DSStatus RemoveItem(uint32_t id);
  // Removes the entries added after the first count (all of them when count is 0).
  void TruncateTo(uint32_t count);
  // Makes the expressions read the dataset's layout as it is now, compiling them again when it
  // changed since they were compiled or an earlier compilation ran short. ERR_NO_MEMORY when
  // this one does (the entries it could not compile are out of force until the next try).
  DSStatus FollowLayout();
  // 1 when every filter and constraint, and every callback, accepts the record (in the order
  // they were added; the first refusal decides and keeps its message), else 0. A record the list
  // cannot check for want of memory (FollowLayout) is not accepted.
  int CheckRecord(const unsigned char* record);
  // 1 when every constraint of field (kind 1 with that field number) accepts value (null: a
  // blank) in a scratch record, else 0 with the failing constraint's message kept.
  int CheckField(uint32_t field, const void* value);
  // Makes ready what CheckField of field needs (the expressions on the current layout, and its
  // scratch record when field has constraints), so that a shortage is told apart from a refusal.
  // ERR_NO_MEMORY.
  DSStatus PrepareFieldCheck(uint32_t field);
  // Fills each default's field of record (dataset layout) with its value, in the order the
  // defaults were added, each seeing the ones before. A blank or empty result makes the field
  // blank; a result shorter than the field is taken as far as it goes. A bare constant of
  // another type than its field fills the field with its value in the field's type: an integer
  // into a FLOAT, or into a BCD field with room for its digits; a FLOAT into a BCD field that
  // holds it exactly (no other constant compiles as a default). ERR_NO_MEMORY (FollowLayout).
  DSStatus ApplyDefaults(unsigned char* record);
  // Compiles every expression again against the dataset's fields as they are now; an entry that
  // no longer compiles takes part in nothing until a later Rebind compiles it, and one kept out
  // of force comes into force once it compiles. ERR_NO_MEMORY when a compilation ran short (the
  // entry is out of force, and the next check or fill tries again); else the status of the last
  // compilation of an entry that was in force.
  // With sameLayout (the fields are laid out as when the entries were compiled; only the values
  // may have moved, as when the field calculation changes) an entry whose compilation runs out
  // of memory keeps its expression, which is still good. A list compiled against another layout
  // than the dataset's is compiled afresh whatever sameLayout says.
  DSStatus Rebind(bool sameLayout = false);

  uint32_t Count() const { return count_; }
  const Entry& At(uint32_t i) const { return entries_[i]; }
  // The message of the last failed constraint (empty when none).
  const char* Message() const { return message_; }
  void ClearMessage() { message_[0] = '\0'; }

 private:
  DSStatus MakeRoom();
  void FreeEntry(Entry& entry);
  // Compiles block as an expression of kind against the dataset's fields and locale; the
  // envelope's field number and required flag for constraints and defaults. A default whose
  // bare constant cannot fill its field: ERR_INVALID_PARAMETER.
  DSStatus Compile(uint32_t kind, const void* block, uint32_t length, void** compiled,
                   uint32_t* field, int* required);
  // Marks the envelope's field required in the dataset's descriptors.
  void MarkRequired(uint32_t field, int required);
  int Evaluate(const Entry& entry, const unsigned char* record);
  // Whether the dataset's fields are described but not laid out yet.
  bool AwaitingLayout() const;
  // Whether the dataset's fields are laid out as layout_ says.
  bool LaidOutAsCompiled() const;
  // Takes the dataset's layout into layout_. False when memory is short (layout_ unchanged).
  bool TakeLayout();

  // How an expression reads one field.
  struct FieldLayout {
    uint32_t fieldType, subType, width, decimals, offset, length, nullOffset;
  };

  DSBASE* dataset_;
  uint32_t nextId_ = 1;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  Entry* entries_ = nullptr;
  char message_[kMessageSize] = {};
  unsigned char* scratch_ = nullptr;  // CheckField's record, of scratchSize_ bytes
  uint32_t scratchSize_ = 0;
  // The layout every entry in force was compiled against (layoutCount_ fields), once taken.
  FieldLayout* layout_ = nullptr;
  uint32_t layoutCount_ = 0;
  bool layoutTaken_ = false;
  // False while an entry may be out of force only for want of memory, or waits for the layout.
  bool complete_ = true;
};

#endif  // TABCORE_EXPR_DSCONSTR_H
