/*
 * Implements a persistence interface over vectors in memory, so that callers can watch its calls
 * and make them fail. A connection builds its classes from declarations on first request. Classes
 * hand out iterators and objects that work on copies of rows, and a row changes when an object is
 * saved or deleted. Most operations first ask the shared MemState whether to fail and only then
 * record a log line, so an injected failure leaves no line of its own. Transactions share that
 * state instead of pointing at the connection, and a separate change log feeds its own kind of
 * iterator.
 */
#include "MemAdapter.h"

#include <algorithm>

namespace orvmem {

std::string Narrow(const KXString& text) {
    std::string narrow;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        narrow += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    return narrow;
}

namespace {

class MemAttribute : public ORVAttribute {
public:
    MemAttribute(ORVClass& owner, const AttributeSpec& spec)
        : ORVAttribute(owner, spec.name, spec.type, spec.length, spec.scale),
          values_(spec.values.begin(), spec.values.end()),
          related_(spec.related) {}

    const ORVClass* vGetRelatedClassP() const override {
        // Looked up by name on each request, not in the constructor, because the related class may
        // not be made yet or may be the class still under construction.
        return related_.IsNull() ? nullptr : GetClass().GetConnection().GetClassP(related_, true);
    }
    const ValueList& vGetValueList() const override { return values_.empty() ? EmptyValueList() : values_; }
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return true; }

private:
    ValueList values_;
    KXString related_;
};

// ---- Conditions ----------------------------------------------------------------------------------

struct Clause {
    // Index into a row's values, which follow the attribute order of the class. The literal is
    // meaningful only while isNull is false.
    uint32_t attribute;
    bool isNull;
    ORVData literal;
};

// Reads the default key-condition language; false for anything else.
class ConditionReader {
public:
    ConditionReader(const ORVClass& owner, const KXString& text) : owner_(owner), text_(text) {}

    // Recursive descent: Conjunction reads terms joined by AND, and Term calls Conjunction again
    // for a parenthesis. On false the vector may already hold clauses read before the error, so
    // the caller has to discard it.
    bool Read(std::vector<Clause>& clauses) {
        SkipBlanks();
        if (position_ == text_.Length()) {
            // A blank condition leaves no clauses, and Matches then accepts every row.
            return true;
        }
        // The whole text must be used up. In "Code = 1 OR Code = 2" the conjunction ends after the
        // 1, and the leftover OR makes the read fail instead of being silently dropped.
        return Conjunction(clauses) && (SkipBlanks(), position_ == text_.Length());
    }

private:
    void SkipBlanks() {
        while (position_ < text_.Length() && (text_[position_] == u' ' || text_[position_] == u'\t' ||
                                               text_[position_] == u'\r' || text_[position_] == u'\n')) {
            ++position_;
        }
    }
    bool Take(char16_t unit) {
        SkipBlanks();
        if (position_ < text_.Length() && text_[position_] == unit) {
            ++position_;
            return true;
        }
        return false;
    }
    // A run of characters up to a blank, a parenthesis, "=" or a quote.
    KXString Word() {
        SkipBlanks();
        const uint32_t start = position_;
        while (position_ < text_.Length()) {
            const char16_t unit = text_[position_];
            if (unit == u' ' || unit == u'\t' || unit == u'(' || unit == u')' || unit == u'=' || unit == u'\'') {
                break;
            }
            ++position_;
        }
        return text_.SubStr(start, position_ - start);
    }
    // Case is ignored. When the word differs the position goes back to before the blanks, so a
    // failed try consumes nothing and the caller can test for something else, such as the ")" that
    // ends a nested conjunction.
    bool TakeWord(const char16_t* expected) {
        const uint32_t saved = position_;
        if (ORVNoCaseEqual(Word(), expected)) {
            return true;
        }
        position_ = saved;
        return false;
    }
    bool Conjunction(std::vector<Clause>& clauses) {
        do {
            if (!Term(clauses)) {
                return false;
            }
        } while (TakeWord(u"AND"));
        return true;
    }
    bool Term(std::vector<Clause>& clauses) {
        if (Take(u'(')) {
            // The nested clauses go into the same list. With AND as the sole connective, grouping
            // cannot change the result, so "(a) AND (b)" gives the same list as "a AND b".
            return Conjunction(clauses) && Take(u')');
        }
        const int32_t attribute = owner_.GetAttributeOrder(Word());
        if (attribute < 0) {
            return false;
        }
        if (TakeWord(u"is")) {
            // Pushed before Null is checked. With any other word after "is" the read fails as a
            // whole and this clause is dropped with the rest.
            clauses.push_back({static_cast<uint32_t>(attribute), true, ORVData()});
            return TakeWord(u"Null");
        }
        if (!Take(u'=')) {
            return false;
        }
        SkipBlanks();
        KXString literal;
        if (Take(u'\'')) {
            // Reads unit by unit without skipping blanks, so blanks inside the quotes belong to
            // the literal. A quote followed by another quote stands for one quote: 'O''Neil' gives
            // O'Neil. A text that ends before the closing quote is refused.
            for (;;) {
                if (position_ >= text_.Length()) {
                    return false;
                }
                const char16_t unit = text_[position_++];
                if (unit == u'\'') {
                    if (position_ < text_.Length() && text_[position_] == u'\'') {
                        ++position_;
                    } else {
                        break;
                    }
                }
                literal += unit;
            }
        } else {
            literal = Word();
            // Word is empty at the end of the text or in front of a delimiter, as in "Code = )",
            // and there is then no literal to compare with.
            if (literal.IsNull()) {
                return false;
            }
        }
        // An unquoted number is kept as text as well, so matching 10 against an integer attribute
        // relies on the equality operator of ORVData.
        clauses.push_back({static_cast<uint32_t>(attribute), false, ORVData(literal)});
        return true;
    }

    const ORVClass& owner_;
    const KXString& text_;
    uint32_t position_ = 0;
};

bool Matches(const std::vector<Clause>& clauses, const std::vector<ORVData>& values) {
    for (const Clause& clause : clauses) {
        const ORVData& value = values[clause.attribute];
        const bool isNull = value.GetType() == ORV::Null;
        // A clause for Null rejects a value that is set. A literal clause rejects Null first and
        // compares only after that, so Null never equals a literal, whatever ORVData's equality
        // says.
        if (clause.isNull ? !isNull : isNull || !(value == clause.literal)) {
            return false;
        }
    }
    return true;
}

// Works on copied rows. The class may insert or erase rows while a batch is being read without
// disturbing it, and a row erased after its batch was fetched is still handed out.
class MemIterator : public ORVObjectCursor {
public:
    MemIterator(MemClass& owner, std::vector<Clause> clauses, uint32_t batchSize)
        : ORVObjectCursor(owner), clauses_(std::move(clauses)), batchSize_(batchSize) {}

    ORVStatus vGetNext() override {
        // Asked before current_ or next_ changes, so an injected failure skips no row: the next
        // call that passes delivers the one that was due.
        if (ORVStatus failed = Owner().Owner().Injected(Operation::GetNext); !failed.IsOk()) {
            return failed;
        }
        current_ = ORVObject();
        // A new batch is fetched only when the present one is used up. At the end the batch stays
        // empty, so a further call searches again and finds matching rows inserted in the
        // meantime.
        if (next_ == batch_.size() && !Fetch()) {
            return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        }
        const MemRow& row = batch_[next_++];
        current_ = (new MemObject(Owner(), row.values, row.id))->NewObject();
        return ORVStatus();
    }
    ORVStatus vReset() override {
        batch_.clear();
        next_ = 0;
        // Ids start at 1, so 0 makes the next Fetch begin with the first row. The clauses are
        // kept.
        lastId_ = 0;
        current_ = ORVObject();
        return ORVStatus();
    }

private:
    MemClass& Owner() const { return static_cast<MemClass&>(GetClass()); }

    // The next rows after the last one read, at most a batch of them.
    bool Fetch() {
        batch_.clear();
        next_ = 0;
        const std::vector<MemRow>& rows = Owner().Rows();
        // Resumes by id, not by index, so erased rows do not shift the place. With ids 1, 2, 4, 7
        // and a batch size of 2, the first batch is 1 and 2. Even if row 2 is then erased, the
        // search for an id above 2 finds 4. It depends on rows being sorted by id.
        const auto after = std::upper_bound(rows.begin(), rows.end(), lastId_,
                                            [](uint64_t id, const MemRow& row) { return id < row.id; });
        for (auto row = after; row != rows.end(); ++row) {
            if (Matches(clauses_, row->values)) {
                batch_.push_back(*row);
                if (batchSize_ != 0 && batch_.size() == batchSize_) {
                    break;
                }
            }
        }
        if (batch_.empty()) {
            return false;
        }
        // Set only for a batch with rows. A fetch that finds nothing leaves the place as it was
        // and records no line.
        lastId_ = batch_.back().id;
        Owner().Owner().Record("Fetch " + Narrow(Owner().GetName()) + " " + std::to_string(batch_.size()));
        return true;
    }

    std::vector<Clause> clauses_;
    uint32_t batchSize_;
    std::vector<MemRow> batch_;
    size_t next_ = 0;
    uint64_t lastId_ = 0;
};

// The entries of one class in the change log, as they stood when the iterator was opened.
class ChangeIterator : public ORVObjectCursor {
public:
    ChangeIterator(MemClass& owner, MemChangeLog& log) : ORVObjectCursor(owner), log_(log) {
        // Copies the matching changes, so deleting entries from the log during the iteration
        // neither shortens it nor invalidates next_.
        for (const MemChange& change : log.Entries()) {
            if (ORVNoCaseEqual(change.className, owner.GetName())) {
                changes_.push_back(change);
            }
        }
    }

    ORVStatus vGetNext() override {
        MemClass& owner = static_cast<MemClass&>(GetClass());
        if (ORVStatus failed = owner.Owner().Injected(Operation::GetNext); !failed.IsOk()) {
            return failed;
        }
        current_ = ORVObject();
        if (next_ == changes_.size()) {
            return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        }
        // The entry object is made through the log, not directly, because the log must remember it
        // for a later vDelete.
        current_ = log_.NewEntry(changes_[next_++], owner);
        return ORVStatus();
    }
    ORVStatus vReset() override {
        next_ = 0;
        current_ = ORVObject();
        return ORVStatus();
    }

private:
    // A plain reference that takes no count itself, so the log has to outlive the iterator's use
    // of it.
    MemChangeLog& log_;
    std::vector<MemChange> changes_;
    size_t next_ = 0;
};

}  // namespace

// ---- Classes -------------------------------------------------------------------------------------

MemClass::MemClass(MemConnection& connection, const ClassSpec& spec) : ORVClass(connection, spec.name), spec_(spec) {
    // The class owns its attributes through attributes_ and registers each by reference. They go
    // in before the keys, which name them.
    for (const AttributeSpec& attribute : spec.attributes) {
        attributes_.push_back(std::make_unique<MemAttribute>(*this, attribute));
        AddAttribute(*attributes_.back());
    }
    for (const KeySpec& key : spec.keys) {
        AddKey(key.name, key.attributes.data(), static_cast<uint32_t>(key.attributes.size()), key.internal);
    }
}

void MemClass::AddForeignKeys() {
    for (const ForeignKeySpec& foreignKey : spec_.foreignKeys) {
        // Asking for the referenced class may build it, and so run this method for that class
        // before this one is finished. A foreign key whose class the connection cannot supply is
        // left out.
        if (const ORVClass* referenced = Owner().GetClassP(foreignKey.foreignClass, true)) {
            AddForeignKey(foreignKey.name, *referenced, foreignKey.foreignKey, foreignKey.attributes.data());
        }
    }
    // Locking comes last because the foreign keys have to be added while the class is still open.
    if (!spec_.open) {
        Lock();
    }
}

MemConnection& MemClass::Owner() const {
    return static_cast<MemConnection&>(GetConnection());
}

uint64_t MemClass::Insert(std::vector<ORVData> values) {
    // Fits the values to the attribute count: with three attributes, two values gain a Null at the
    // end, and a fourth value would be cut off. Matches and the iterators index values by
    // attribute and need the full length.
    values.resize(GetNbAttribute(), ORVData(0, ORV::Null));
    // Ids only rise, so appending keeps the rows sorted, as the binary searches in FindRow and
    // MemIterator need.
    rows_.push_back({nextId_, std::move(values)});
    return nextId_++;
}

// Rows are kept in the order of their ids.
MemRow* MemClass::FindRow(uint64_t id) {
    // The pointer returned goes into the vector, so a later Insert or EraseRow may invalidate it.
    // Id 0 belongs to no row and gives null, which is how a new object is told apart when it is
    // saved.
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), id, [](const MemRow& row, uint64_t wanted) { return row.id < wanted; });
    return found == rows_.end() || found->id != id ? nullptr : &*found;
}

void MemClass::EraseRow(uint64_t id) {
    // An unknown id is ignored, so deleting an object that was never saved changes no row.
    if (MemRow* row = FindRow(id)) {
        rows_.erase(rows_.begin() + (row - rows_.data()));
    }
}

uint32_t MemClass::vGetLevel() const {
    return spec_.parent.IsNull() ? 0 : 1;
}
ORV::ClassType MemClass::vGetType() const {
    if (spec_.internal) {
        return ORV::cInternalClass;
    }
    if (spec_.view) {
        return ORV::cView;
    }
    return spec_.parent.IsNull() ? ORV::cMainClass : ORV::cSubClass;
}
bool MemClass::vIsReadable() const {
    return spec_.readable && ORVClass::vIsReadable();
}
bool MemClass::vIsWritable() const {
    return spec_.writable && ORVClass::vIsWritable();
}
bool MemClass::vIsDescendentOf(const ORVClass* other, bool) const {
    // The walk starts at the class itself, so a class counts as its own descendant. A null
    // argument gives false, since the loop stops before comparing null.
    for (const ORVClass* current = this; current; current = current->vGetParentClassP()) {
        if (current == other) {
            return true;
        }
    }
    return false;
}
ORVClass* MemClass::vGetParentClassP() const {
    // The connection is tested first because Owner() needs one. The lookup may make the parent on
    // its first use.
    return spec_.parent.IsNull() || !GetConnectionP() ? nullptr : Owner().GetClassP(spec_.parent, true);
}

ORVObject MemClass::vNewObject() {
    if (ORVStatus failed = Owner().Injected(Operation::NewObject); !failed.IsOk()) {
        ORVAdapter::gAddError(failed);
        return ORVObject();
    }
    Owner().Record("NewObject " + Narrow(GetName()));
    // Row 0 and no values: nothing enters the table until the object is saved.
    return (new MemObject(*this, {}, 0))->NewObject();
}

ORVObject MemClass::vDuplicateObject(const ORVObject& source) {
    if (ORVStatus failed = Owner().Injected(Operation::Duplicate); !failed.IsOk()) {
        ORVAdapter::gAddError(failed);
        return ORVObject();
    }
    Owner().Record("Duplicate " + Narrow(GetName()));
    std::vector<ORVData> values;
    for (uint32_t i = 0; i < GetNbAttribute(); ++i) {
        // Values are taken by index, so the source is expected to have its attributes in the order
        // of this class.
        values.push_back(source.GetData(i));
    }
    // Row 0 makes the copy a new object, and saving it inserts a second row instead of overwriting
    // the row of the source.
    return (new MemObject(*this, values, 0))->NewObject();
}

ORVIterator MemClass::vGetIterator(const KXString& condition, const KXString&, uint32_t batchSize) {
    if (ORVStatus failed = Owner().Injected(Operation::OpenIterator); !failed.IsOk()) {
        ORVAdapter::gAddError(failed);
        return ORVIterator();
    }
    std::vector<Clause> clauses;
    // The condition is read in full before the iterator exists, so a bad one fails here and not at
    // the first step, and records no "Iterate" line.
    if (!ConditionReader(*this, condition).Read(clauses)) {
        ORVAdapter::gAddError(ORVErrorText(__FILE__, __LINE__, u"The memory adapter cannot read the condition %s",
                                           condition));
        return ORVIterator();
    }
    Owner().Record("Iterate " + Narrow(GetName()) + " [" + Narrow(condition) + "] " + std::to_string(batchSize));
    return ORVIterator(new MemIterator(*this, std::move(clauses), batchSize));
}

ORVStatus MemClass::vFlushObjects(const ORVDelta&, const KXString& condition) {
    Owner().Record("Flush " + Narrow(GetName()) + " [" + Narrow(condition) + "]");
    return ORVStatus();
}

ORVIterator MemClass::vGetIterator(const ORVDelta&, const KXString& condition, const KXString&, uint32_t batchSize) {
    MemChangeLog* log = Owner().ChangeLog();
    // Changes are selected by class name alone, so any condition is refused instead of being
    // ignored. The log used is that of the connection, and the batch size appears only in the log
    // line.
    if (!log || !condition.IsNull()) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
        return ORVIterator();
    }
    Owner().Record("Changes " + Narrow(GetName()) + " " + std::to_string(batchSize));
    return ORVIterator(new ChangeIterator(*this, *log));
}

// ---- Change log ----------------------------------------------------------------------------------

MemChangeLog::MemChangeLog(MemConnection& connection, const ORVPropertyCollection& properties)
    : ORVDelta(connection, properties) {}

MemConnection& MemChangeLog::Owner() const {
    return static_cast<MemConnection&>(GetConnection());
}

uint64_t MemChangeLog::Add(MemChange change) {
    // The log hands out the ids and overwrites whatever the caller put there; AddChange passes 0.
    change.id = nextId_++;
    entries_.push_back(std::move(change));
    return entries_.back().id;
}

ORVObject MemChangeLog::NewEntry(const MemChange& change, MemClass& owner) {
    const auto object = [&](const std::vector<ORVData>& values) {
        // Empty values mean that this side has no object, as for the previous side of an inserted
        // row.
        return values.empty() ? ORVObject() : (new MemObject(owner, values, 0))->NewObject();
    };
    ORVObject entry = NewObject(static_cast<ORVDeltaObject::ORVDeltaType>(change.status), object(change.previous),
                                object(change.current));
    // The address of the entry's body leads back to the change. Plain assignment makes an address
    // met before point to the newer entry. Several entry objects may stand for one change, for
    // instance from two iterators.
    objects_[entry.GetInternalObjectP()] = change.id;
    return entry;
}

ORVStatus MemChangeLog::vDelete(const ORVObject& object) {
    if (ORVStatus failed = Owner().Injected(Operation::Delete); !failed.IsOk()) {
        return failed;
    }
    const auto found = objects_.find(object.GetInternalObjectP());
    // The object did not come from NewEntry, or its entry was already deleted through it or
    // cleared by vDeleteAll.
    if (found == objects_.end()) {
        return ORVErrorAt(__FILE__, __LINE__, 3085);
    }
    // Copied out first, because erasing invalidates the map iterator.
    const uint64_t id = found->second;
    objects_.erase(found);
    std::erase_if(entries_, [id](const MemChange& change) { return change.id == id; });
    Owner().Record("Forget change " + std::to_string(id));
    return ORVStatus();
}

ORVStatus MemChangeLog::vDeleteAll() {
    // nextId_ is not set back, so ids stay unique over the life of the log.
    entries_.clear();
    objects_.clear();
    Owner().Record("Forget all changes");
    return ORVStatus();
}

ORVStatus MemChangeLog::vReset(ORVPropertyCollection& properties) {
    Owner().Record("Reset changes");
    // Entries are appended with rising ids, so the last one has the highest id still held. If 1, 2
    // and 3 were added and 3 was deleted, the position is 2; for an empty log it is 0.
    const uint64_t last = entries_.empty() ? 0 : entries_.back().id;
    return properties.SetValue(u"Position", ORVData(static_cast<int>(last)));
}

// ---- Objects -------------------------------------------------------------------------------------

std::atomic<int64_t> MemObject::instances_{0};

MemObject::MemObject(MemClass& owner, const std::vector<ORVData>& values, uint64_t row)
    : ORVInternalObjectImpl(owner, values), row_(row) {
    ++instances_;
}

MemObject::~MemObject() {
    --instances_;
}

// Both kinds of refusal are checked before anything is stored, so a failed save leaves row and
// object as they were and can be tried again. The injected failure is asked first, so a save
// refused by the chooser has still used up one counted call.
ORVStatus MemObject::vSave() {
    MemClass& owner = Owner();
    if (ORVStatus failed = owner.Owner().Injected(Operation::Save); !failed.IsOk()) {
        return failed;
    }
    if (ORVStatus refused = owner.Owner().State()->RefusedSave(*this); !refused.IsOk()) {
        return refused;
    }
    owner.Owner().Record("Save " + Narrow(owner.GetName()));
    std::vector<ORVData> values;
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        // Zero for both positions reads a whole value, so a vector attribute is stored with all
        // its elements.
        values.push_back(vGetData(i, 0, 0));
    }
    // No row is found for a new object, nor for one whose row was erased meanwhile. Both are
    // inserted, and row_ takes the new id so that the next save updates that row.
    if (MemRow* row = owner.FindRow(row_)) {
        row->values = std::move(values);
    } else {
        row_ = owner.Insert(std::move(values));
    }
    SetSaved();
    return ORVStatus();
}

ORVStatus MemObject::vDelete() {
    MemClass& owner = Owner();
    if (ORVStatus failed = owner.Owner().Injected(Operation::Delete); !failed.IsOk()) {
        return failed;
    }
    owner.Owner().Record("Delete " + Narrow(owner.GetName()));
    owner.EraseRow(row_);
    // The object counts as new again, and saving it after the delete inserts a row with a fresh
    // id.
    row_ = 0;
    return ORVStatus();
}

std::unique_ptr<ORVVector> MemObject::Elements(uint32_t index) const {
    const ORVAttribute* attribute = GetClass().GetAttributeP(index);
    if (!attribute || attribute->GetType() != ORV::ORVVector) {
        return nullptr;
    }
    // The base version is named explicitly: the override in this class calls Elements itself and
    // would recurse without end. An attribute not set yet gives an empty vector and not null, so
    // elements can be added to it.
    const ORVData held = ORVInternalObjectImpl::vGetData(index, 0, 0);
    return std::make_unique<ORVVector>(held.GetType() == ORV::ORVVector ? held.AsVector() : ORVVector());
}

ORVStatus MemObject::SetElements(uint32_t index, const ORVVector& elements) {
    // Elements hands out a vector of its own, so changing that does not change the object. Each
    // edit has to end here to take effect.
    return vSetData(index, ORVData(&elements, ORV::Duplicate));
}

int64_t MemObject::Find(const ORVVector& elements, uint32_t keyIndex, const std::vector<ORVData>& keyValues) const {
    for (size_t i = 0; i < elements.size(); ++i) {
        std::vector<ORVData> values;
        // An element whose key cannot be read is passed over. If several elements have the same
        // key, the first one is found.
        if (elements[i].GetKey(keyIndex, values).IsOk() && values == keyValues) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

ORVData MemObject::vGetData(uint32_t index, uint32_t i, uint32_t j) const {
    const std::unique_ptr<ORVVector> elements = Elements(index);
    // Other attributes and reads of the whole vector go to the base; only a real part is cut out
    // below.
    if (!elements || ((i == 0 && (j == 0 || j == 0xFFFFFFFF)))) {
        return ORVInternalObjectImpl::vGetData(index, i, j);
    }
    ORVVector part;
    // With five elements, i = 1 and j = 2 takes positions 1 and 2, while i = 1 and j = 0 takes 1
    // to 4. A start beyond the end gives an empty vector, not an error. The sum is formed in
    // size_t so that, where that is wider than 32 bits, a large j cannot wrap.
    for (size_t at = i; at < elements->size() && (j == 0 || j == 0xFFFFFFFF || at < size_t{i} + j); ++at) {
        part.push_back((*elements)[at]);
    }
    return ORVData(&part, ORV::Duplicate);
}

ORVObject MemObject::vGetVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    const std::unique_ptr<ORVVector> elements = Elements(index);
    const int64_t found = elements ? Find(*elements, keyIndex, keyValues) : -1;
    return found < 0 ? ORVObject() : (*elements)[static_cast<size_t>(found)];
}

ORVStatus MemObject::vAddVectorData(uint32_t index, const ORVObject& object, uint32_t position) {
    std::unique_ptr<ORVVector> elements = Elements(index);
    if (!elements) {
        return ORVErrorAt(__FILE__, __LINE__, 3071);
    }
    // Positions past the end are cut to the size: with three elements, 10 and 0xFFFFFFFF both
    // append at 3.
    const size_t at = std::min<size_t>(position, elements->size());
    elements->insert(elements->begin() + static_cast<std::ptrdiff_t>(at), object);
    return SetElements(index, *elements);
}

ORVStatus MemObject::vDelVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    std::unique_ptr<ORVVector> elements = Elements(index);
    const int64_t found = elements ? Find(*elements, keyIndex, keyValues) : -1;
    // Here an attribute that is no vector answers 3081 like a missing key, whereas the deletion by
    // position below answers 3071 for it.
    return found < 0 ? ORVErrorAt(__FILE__, __LINE__, 3081) : vDelVectorData(index, static_cast<uint32_t>(found));
}

ORVStatus MemObject::vDelVectorData(uint32_t index, uint32_t position) {
    std::unique_ptr<ORVVector> elements = Elements(index);
    if (!elements) {
        return ORVErrorAt(__FILE__, __LINE__, 3071);
    }
    if (position == 0xFFFFFFFF) {
        elements->clear();
    } else if (position < elements->size()) {
        elements->erase(elements->begin() + static_cast<std::ptrdiff_t>(position));
    } else {
        return ORVErrorAt(__FILE__, __LINE__, 3081);
    }
    return SetElements(index, *elements);
}

// ---- Connection ----------------------------------------------------------------------------------

MemConnection::MemConnection(MemAdapter& adapter, const KXString& name, std::vector<ClassSpec> classes,
                             const ORVPropertyCollection& properties)
    : ORVConnection(adapter, name, properties), specs_(std::move(classes)) {}

ORVClass* MemConnection::vNewClass(const KXString& name) {
    // Names are compared without regard to case, and the first declaration that fits is used. A
    // name not declared gives null.
    for (const ClassSpec& spec : specs_) {
        if (ORVNoCaseEqual(spec.name, name)) {
            auto* made = new MemClass(*this, spec);
            // In the table before its foreign keys are added, so that classes may refer to each other.
            AddClass(*made);
            made->AddForeignKeys();
            return made;
        }
    }
    return nullptr;
}

ORVStatus MemConnection::DropClasses() {
    if (changeLog_) {
        // Gives back the reference taken in EnableChangeLog. The pointer must be cleared with it,
        // so that a later EnableChangeLog makes a new log, whose ids start at 1 again.
        changeLog_->Release();
        changeLog_ = nullptr;
    }
    return ClearClasses();
}

void MemConnection::EnableChangeLog() {
    // Calling this again keeps the log and its entries. The log's destructor is private, so the
    // connection holds a counted reference and does not delete it.
    if (!changeLog_) {
        changeLog_ = new MemChangeLog(*this, ORVEmptyPropertyCollection());
        changeLog_->AddRef();
    }
}

uint64_t MemConnection::AddChange(const KXString& className, int32_t status, std::vector<ORVData> previous,
                                  std::vector<ORVData> current) {
    // The first change switches the log on. The class name is not checked here: an entry under a
    // name that no class has is simply never picked up by an iterator.
    EnableChangeLog();
    return changeLog_->Add({0, className, status, std::move(previous), std::move(current)});
}

ORVDelta* MemConnection::vGetDelta(ORVPropertyCollection& properties, DeltaContext) {
    // Null as long as no change log has been enabled.
    if (changeLog_) {
        changeLog_->TakeProperties(properties);
    }
    return changeLog_;
}

ORVStatus MemConnection::vDisconnect() {
    if (ORVStatus failed = Injected(Operation::Disconnect); !failed.IsOk()) {
        return failed;
    }
    Record("Disconnect");
    return ORVStatus();
}

ORVConnection::Transaction* MemConnection::vNewTransaction(ORVTransaction* transaction) {
    if (ORVStatus failed = Injected(Operation::Begin); !failed.IsOk()) {
        ORVAdapter::gAddError(failed);
        return nullptr;
    }
    Record("Begin " + Narrow(transaction->GetName()));
    // The transaction gets a share of the state, so it can still ask for failures and record its
    // end after the connection is gone.
    return new MemTransaction(*transaction, state_);
}

MemTransaction::MemTransaction(ORVTransaction& transaction, std::shared_ptr<MemState> state)
    : Transaction(transaction), state_(std::move(state)) {}

ORVStatus MemTransaction::vCommit(ORVObjectsStatus&) {
    if (ORVStatus failed = state_->Injected(Operation::Commit); !failed.IsOk()) {
        return failed;
    }
    state_->Record("Commit " + Narrow(GetTransaction().GetName()));
    return ORVStatus();
}

ORVStatus MemTransaction::vRollback() {
    // Like vCommit, this touches only the switches and the log. Rows already written by vSave or
    // removed by vDelete stay that way.
    if (ORVStatus failed = state_->Injected(Operation::Rollback); !failed.IsOk()) {
        return failed;
    }
    state_->Record("Rollback " + Narrow(GetTransaction().GetName()));
    return ORVStatus();
}

size_t MemState::Count(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& line : log_) {
        // A search from the back limited to position 0 can match only at the start of the line, so
        // it tests the prefix without scanning the rest.
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

ORVStatus MemState::RefusedSave(const MemObject& object) const {
    // Without a chooser no save is refused; the test also keeps an empty function from being
    // called, which would throw.
    return refuseSave_ && refuseSave_(object) ? refuseStatus_ : ORVStatus();
}

void MemState::Fail(Operation operation, const ORVStatus& status, uint32_t after, uint32_t times) {
    // Replaces an earlier switch for the same operation, with its counters, so two do not add up.
    failures_[operation] = {status, after, times};
}

// Each call uses up a count, so an operation must ask exactly once per attempt. With after = 2 and
// times = 1, calls one and two pass and bring after to 0, the third fails and brings times to 0,
// and all later ones pass.
ORVStatus MemState::Injected(Operation operation) {
    const auto found = failures_.find(operation);
    if (found == failures_.end()) {
        return ORVStatus();
    }
    Failure& failure = found->second;
    if (failure.after > 0) {
        --failure.after;
        return ORVStatus();
    }
    if (failure.times == 0) {
        return ORVStatus();
    }
    // The maximum stands for no limit and is never counted down.
    if (failure.times != UINT32_MAX) {
        --failure.times;
    }
    return failure.status;
}

}  // namespace orvmem
