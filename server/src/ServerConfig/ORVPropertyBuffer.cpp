/*
 * Carries property collections as bytes, either whole or as the difference between two states, and
 * moves those bytes through buffers of fixed size. A collection is written as a count followed by
 * pairs of name and value text. A difference has the same layout, with one letter in front of each
 * name: A for added, M for modified, D for deleted. The receiver applies the entries in order and
 * passes each one that took effect to a service, whose errors come back as warnings.
 */
#include "ServerConfig/ORVPropertyBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "output/ORVOutStream.h"

namespace {

// Null and no value at all travel as empty text.
KXString ValueText(const ORVProperty& property) {
    const ORVData& value = property.Value();
    return value.IsNull() ? KXString() : value.AsString();
}

ORVParameter StringParameter(const char16_t* name, const KXString& value) {
    return ORVParameter(name, ORVData(value), ORV::Undefined, ORVParameter::Input);
}

// The status's text on one line.
KXString CauseText(const ORVStatus& status) {
    KXString text = ORVStatusText(status);
    // Trailing line ends go first, so they do not turn into blanks: "a\nb\n" becomes "a b". The
    // test for empty text keeps the index from going below zero.
    while (!text.IsNull() && (text[text.Length() - 1] == u'\n' || text[text.Length() - 1] == u'\r')) {
        text.Remove(text.Length() - 1, 1);
    }
    text.Replace(u"\n", u" ");
    return text;
}

}  // namespace

void WritePropertyCollection(const ORVPropertyCollection& collection, KXBinaryStream& stream) {
    // ReadPropertyCollection gets the count and the pairs in this same order, so the two must
    // change together.
    KXBinaryStream_Put(stream, static_cast<int32_t>(collection.size()), KXBinaryStream::TypeLong);
    for (const ORVProperty& property : collection) {
        KXBinaryStream_Put(stream, property.Name());
        KXBinaryStream_Put(stream, ValueText(property));
    }
}

void ReadPropertyCollection(KXBinaryStream& stream, ORVPropertyCollection& collection) {
    collection.clear();
    int32_t count = 0;
    KXBinaryStream_Get(stream, count, KXBinaryStream::TypeLong);
    // A count of zero or less gives an empty collection. The values come back as text, whatever
    // type they had when written.
    for (int32_t i = 0; i < count; ++i) {
        KXString name;
        KXString value;
        KXBinaryStream_Get(stream, name);
        KXBinaryStream_Get(stream, value);
        collection.push_back(ORVProperty(name, ORVData(value), ORVProperty::Read | ORVProperty::Write));
    }
}

// From {X=1, Y=2} to {X=5, Z=3} the entries are MX=5, DY with empty text and AZ=3. Changes and
// deletions come first, additions last.
void WritePropertyDelta(KXBinaryStream& stream, ORVPropertyCollection& before, ORVPropertyCollection& after) {
    ORVPropertyCollection delta;
    const auto entry = [&](const char16_t* marker, const KXString& name, const KXString& value) {
        delta.Add(ORVProperty(marker + name, ORVData(value), ORVProperty::Read | ORVProperty::Write));
    };
    for (const ORVProperty& old : before) {
        if (const ORVProperty* now = after.Find(old.Name())) {
            // Compared as text, so a change between null and empty text makes no entry.
            if (ValueText(*now) != ValueText(old)) {
                entry(u"M", old.Name(), ValueText(*now));
            }
        } else {
            entry(u"D", old.Name(), KXString());
        }
    }
    for (const ORVProperty& now : after) {
        if (!before.Find(now.Name())) {
            entry(u"A", now.Name(), ValueText(now));
        }
    }
    // Without a difference the stream gets nothing, not even a count of zero.
    if (!delta.empty()) {
        WritePropertyCollection(delta, stream);
    }
}

ORVStatus ReadPropertyDelta(KXBinaryStream& stream, ORVPropertyCollection& collection, ORVService* service) {
    ORVPropertyCollection entries;
    ReadPropertyCollection(stream, entries);
    if (entries.empty()) {
        return ORVStatus();
    }
    ORVStatus warnings;
    {
        const ORVOrderedGuard repository(RepositoryLock());
        for (const ORVProperty& entry : entries) {
            // An empty name has no marker letter to read.
            if (entry.Name().IsNull()) {
                continue;
            }
            const char16_t marker = entry.Name()[0];
            const KXString name = entry.Name().SubStr(1, entry.Name().Length() - 1);
            KXString value = ValueText(entry);
            const char16_t* code = nullptr;
            // The collection decides between adding and changing, not the marker: an M for an
            // unknown name adds it and is reported as A, an A for a known name is reported as M.
            if (marker == u'A' || marker == u'M') {
                if (ORVProperty* existing = collection.Find(name)) {
                    // Only the value is new. Name, type, caption and choice are carried over from
                    // the existing property.
                    ORVProperty changed(existing->Name(), ORVData(value), existing->GetType(), existing->Caption());
                    changed.SetChoice(existing->GetChoice());
                    *existing = changed;
                    code = u"M";
                } else {
                    collection.push_back(ORVProperty(name, ORVData(value), ORVProperty::Read | ORVProperty::Write));
                    code = u"A";
                }
            } else if (marker == u'D' && collection.Find(name)) {
                collection.Delete(name);
                code = u"D";
                value = KXString();
            }
            // Still null for an unknown marker or the deletion of an absent name: nothing changed,
            // so the service is not called.
            if (!code) {
                continue;
            }
            ORVStatus called;
            if (service) {
                ORVParameterCollection parameters;
                parameters.push_back(StringParameter(u"prmCode", code));
                parameters.push_back(StringParameter(u"prmName", name));
                parameters.push_back(StringParameter(u"prmValue", value));
                service->Parameters() = parameters;
                called = service->vStart(false);
            } else {
                // Without a service each applied change ends in a warning.
                called = ORVServerStatus(ORV::Error, 5220, __FILE__, __LINE__, u"UPDATE_ORV_USER_PARAM");
            }
            // The change stays in the collection even though the service failed. The error is
            // passed on as a warning with the name and the cause.
            if (called.IsError()) {
                warnings.Add(ORVServerStatus(ORV::Warning, 5231, __FILE__, __LINE__, name, CauseText(called)));
            }
        }
    }
    if (!warnings.IsOk()) {
        ORVStreamStatus(warnings);
    }
    return warnings;
}

ORVStatus CopyToPropertyBuffer(const KXBinaryStream& encoding, unsigned char* buffer, int32_t capacity,
                               int32_t& length) {
    // Set first, so a refused copy reports no bytes.
    length = 0;
    const uint32_t size = encoding.Size();
    // The sign is tested before the cast: a capacity of -1 would turn into 4294967295 and let any
    // size through.
    if (capacity < 0 || size > static_cast<uint32_t>(capacity)) {
        return ORVServerStatus(ORV::Error, 5229, __FILE__, __LINE__, static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX)), capacity);
    }
    // An empty encoding does not touch the buffer.
    if (size > 0) {
        std::memcpy(buffer, encoding.GetBuffer(), size);
    }
    length = static_cast<int32_t>(size);
    return ORVStatus();
}

ORVStatus TakePropertyBuffer(const unsigned char* buffer, int32_t capacity, int32_t length, KXMemoryBuffer& bytes) {
    // A negative length must stop here, because the cast below would make it a huge unsigned size.
    if (length < 0 || length > capacity) {
        return ORVServerStatus(ORV::Error, 5229, __FILE__, __LINE__, length, capacity);
    }
    bytes.SetBuffer(length > 0 ? buffer : nullptr, static_cast<uint32_t>(length));
    return ORVStatus();
}
