// The adapter's iterator: runs the class's SELECT on its first step and walks the rows, each turned
// into the typed values of the class's attributes and, when asked for, an object.
//
//   ORVIterator it = orders->GetIterator(u"CUSTID = 7", u"ORDERNO", 100);
//   for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) { ... }
//
// - After the end (3051) and after vReset the next step runs the SELECT again.
// - A field that cannot become its attribute's value (a text in a number column, a number beyond 64
//   bits, a date the data model cannot hold) fails its row with 3049 and the cause; the next step
//   reads on. Nothing of an earlier row is carried into a later one.
// - Texts whose bytes are not UTF-8 are read with U+FFFD in their place; when the walk ends (its end,
//   vReset or the iterator's end), WrnStream gets one line per column that held any, with how many.
// - A vector attribute reads as a new empty vector of its own, for the plug-in that made the
//   attribute to fill.
// - DateTime fields are read as the local time they hold; a NULL is the Null value, except for a
//   String on Oracle, which reads as the empty text where the plug-in's rules say so (OleDBRules.h).
// - A walk of the class's rows (not a look-up by key or by lists of keys, nor a locking read) streams
//   its rows on a reader session of the connection (OleDBReaders.h), where the connection's own
//   session sees the same rows: it holds a few hundred rows at a time whatever the table's size, and
//   goes on while the connection writes and commits. Elsewhere the connection's own session reads the
//   rows as the layer does.
// - A row's object is made when the caller asks for it (GetObject), with the row's fields at hand for
//   a plug-in that makes objects of its own (vObjectOfRow); a caller that reads the row's values
//   through the iterator (GetData) gets what the object would answer, without one being made where
//   the row's own object is what the walk hands out.
// - A long walk over rows that a session of the layer's own gives (SQLite, PostgreSQL), whose caller
//   takes objects (and, for a SELECT of its own, whose OleDBSelectWalk asks for it), is read ahead:
//   after the first rows a worker of the iterator moves the recordset and makes the objects of the
//   next rows, at most a few hundred ahead, while the caller works on the current one (with their
//   object CRCs while the class's reader wants them,
//   ORVClass::ObjectCrcsWanted). Each step answers what it answers without: the same objects,
//   failures and messages, in the same order and at the same step, and a connection closed meanwhile
//   fails the next step. The worker takes the session's lock for one row at a time, so the caller's
//   statements on the same connection run in between; vReset, the end of the rows and the
//   iterator's destruction end the worker at once. A caller that reads values alone is not read
//   ahead: the workers are there to make objects, and under load their hand-overs cost a short walk
//   (a configuration table) several times what its rows take.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Ado.h"
#include "KXString.h"
#include "OleDBLookUpSession.h"
#include "OleDBReaders.h"
#include "model/ORVIterator.h"

namespace orvoledb {

class OleDBClass;
class OleDBReadAhead;
struct OleDBStep;

// How a walk of a SELECT of its own runs.
struct OleDBSelectWalk {
    // On a reader session, as a walk of the class's rows; else on the connection's own session.
    bool streamed = false;
    // Read ahead once long; else every row is taken on the caller's thread, which costs less for the
    // few thousand rows of a statement among many.
    bool readAhead = true;
};

class OleDBIterator : public ORVInternalIterator {
public:
    OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy, uint32_t maximum,
                  bool lock);
    // Walks a SELECT of its own whose first columns are the class's, in the class's order: on the
    // connection's own session a key look-up's SELECT with its parameters (OleDBConnection::ExecuteLookUps).
    OleDBIterator(OleDBClass& owner, OleDBLookUpSelect select, uint32_t maximum, OleDBSelectWalk walk = {});
    // The same for a SELECT without parameters.
    OleDBIterator(OleDBClass& owner, std::u16string select, uint32_t maximum, OleDBSelectWalk walk = {});
    // Walks rows read before, of the same columns; once.
    OleDBIterator(OleDBClass& owner, const std::vector<std::vector<orvado::Value>>& rows);
    ~OleDBIterator() override;

    ORVStatus vGetNext() override;
    using ORVInternalIterator::vGetData;
    ORVData vGetData(uint32_t index) override;
    ORVObject vGetObject() override;
    ORVStatus vReset() override;

protected:
    // The object handed out for a row's object, with the row's fields at hand (those past the class's
    // columns among them): the row's object itself here. Called on whichever thread makes the row.
    virtual ORVObject vObjectOfRow(ORVObject row, std::span<const orvado::Value> fields) const;

private:
    friend class OleDBReadAhead;

    OleDBClass& Owner() const;
    // A row's values, or why it fails; `values` serves every row in turn. A field past the row's end
    // is asked of `fields`.
    OleDBStep ReadRow(std::span<const orvado::Value> row, std::vector<ORVData>& values,
                      const orvado::Recordset* fields) const;
    // The object of a row's values, which it takes; with `keepCrc` it keeps its object CRC (made off
    // the caller's thread, the CRC is asked for there at no cost).
    ORVObject MakeObject(std::vector<ORVData>& values, std::span<const orvado::Value> fields, bool keepCrc) const;
    // Makes the step's object current and answers its status.
    ORVStatus Take(OleDBStep& step);
    // A row read here keeps its values in values_ and its fields in rowFields_; its object is made
    // when it is asked for.
    ORVStatus TakeRowValues(OleDBStep& step, std::span<const orvado::Value> fields);
    // Whether the row's own object is what the walk hands out, so that its values answer for it: a
    // plug-in's walk may hand out objects of its own (vObjectOfRow).
    bool ValuesAnswerForObjects() const noexcept;
    // The lines of the walk's repaired texts, once the rows are read no more.
    void ReportRepairedTexts() noexcept;

    KXString condition_;
    // A whole SELECT given instead of a condition, and how it is walked.
    OleDBLookUpSelect select_;
    OleDBSelectWalk selectWalk_;
    KXString orderBy_;
    int32_t cacheSize_;
    bool lock_;
    // A NULL of a String column reads as the empty text.
    bool nullTextsEmpty_ = false;
    // The plug-in's name for the failures it words itself: read ahead, rows are made after the
    // connection may have closed.
    const char16_t* source_;
    orvado::Recordset rows_;
    // The session rows_ streams on, when it is not the connection's own; declared after rows_, so that
    // a walk left before its end closes the session before the recordset goes.
    std::unique_ptr<OleDBReader> reader_;
    const std::vector<std::vector<orvado::Value>>* given_ = nullptr;
    size_t nextGiven_ = 0;
    bool open_ = false;
    // Rows of this walk taken on the caller's thread.
    uint32_t rowsTaken_ = 0;
    std::vector<ORVData> values_;
    // values_ hold the current row, whose object is not made yet; rowFields_ are its fields, where
    // they stand until the next move.
    bool rowValuesHeld_ = false;
    std::span<const orvado::Value> rowFields_;
    // The caller has asked for an object: the walk is read ahead, its objects made there.
    bool objectsTaken_ = false;
    ORVObject current_;
    // The worker reading ahead, while it runs; it moves rows_ meanwhile.
    std::unique_ptr<OleDBReadAhead> ahead_;
};

}  // namespace orvoledb
