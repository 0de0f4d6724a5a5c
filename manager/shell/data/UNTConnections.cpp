/*
 * Loads, edits and saves the named connections of the login. Loading merges the user's entries
 * with the machine's first connection and resolves the selected Index to a string and name; saving
 * filters and sorts the list, renumbers it and rebuilds the user's key. TConnectionEntries keeps a
 * sorted list between those two steps and shifts indexes as entries come and go.
 * StoreUserConnection runs the whole path for one connection. Throughout, index -1 marks the
 * machine's default, which is shown in the list but not written back.
 */
#include "UNTConnections.h"

#include <algorithm>
#include <stdexcept>

#include "UNTRegistry.h"
#include "UNTScrambler.h"

namespace {

const QString kConnectionStrings = QStringLiteral("ConnectionStrings");

// The leading backslash makes the path start at the root key; kConnectionStrings is passed without
// one where it is to open below the current key.
QString Key(const char16_t* path) { return u'\\' + QString::fromUtf16(path); }

// The stored bytes of a value, or nullopt for a value that holds no connection string.
std::optional<QByteArray> StoredBytes(TORVRegistry& registry, const QString& name, bool rewriteText) {
    try {
        const std::optional<uint32_t> type = registry.ValueType(name);
        if (type == orvwin::REG_BINARY) {
            return registry.ReadBinaryData(name);
        }
        // An absent type also differs from REG_SZ, so a value whose type is not known is skipped
        // here too.
        if (type != orvwin::REG_SZ) {
            return std::nullopt;
        }
        const QString text = registry.ReadString(name);
        QByteArray bytes;
        bytes.reserve(text.size());
        for (const QChar unit : text) {
            // One unit stands for one byte: U+0041 becomes 0x41, while a single U+0100 rejects the
            // whole value.
            if (unit.unicode() > 0xFF) {
                return std::nullopt;
            }
            bytes.append(static_cast<char>(unit.unicode()));
        }
        // Reached only after every unit has passed, so a rejected value is left in the registry as
        // it was.
        if (rewriteText) {
            try {
                registry.WriteBinaryData(name, bytes);
            } catch (const ERegistryException&) {
                // Read-only for this user: the value is still read.
            }
        }
        return bytes;
    } catch (const ERegistryException&) {
        return std::nullopt;
    }
}

// The connections of the current key's values.
TConnectionList ReadConnections(TORVRegistry& registry, bool rewriteText) {
    TConnectionList list;
    const QStringList names = registry.GetValueNames();
    for (int position = 0; position < names.size(); ++position) {
        const QString& name = names[position];
        if (name.isEmpty()) {
            continue;
        }
        if (const std::optional<QByteArray> bytes = StoredBytes(registry, name, rewriteText)) {
            // Skipped names still use up a position. The names "A", "Default Connection", "B" get
            // the indexes 0, -1 and 2.
            list.append(TNamedConnection{
                name, TStringObject{IsDefaultConnectionName(name) ? -1 : position, UnscrambleText(*bytes)}});
        }
    }
    return list;
}

// Reads from the key that is currently open. "3" gives 3; a value of another type, text that is no
// number or a failed read gives -1, the machine's default.
int32_t ReadIndex(const TORVRegistry& registry) {
    try {
        if (registry.ValueType(QStringLiteral("Index")) != orvwin::REG_SZ) {
            return -1;
        }
        bool ok = false;
        const int32_t index = registry.ReadString(QStringLiteral("Index")).trimmed().toInt(&ok);
        return ok ? index : -1;
    } catch (const ERegistryException&) {
        return -1;
    }
}

bool Stored(const TNamedConnection& connection) {
    return !connection.Name.isEmpty() && !connection.Entry.ConnectionString.isEmpty() &&
           !IsDefaultConnectionName(connection.Name) && connection.Entry.Index != -1;
}

// Names that differ only in case compare as equal, which is why the sorts that use this are
// stable: such entries keep their order.
bool SortsBefore(const TNamedConnection& a, const TNamedConnection& b) {
    return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) < 0;
}

}  // namespace

bool IsDefaultConnectionName(const QString& name) {
    return name.compare(QString::fromUtf16(kDefaultConnectionName), Qt::CaseInsensitive) == 0;
}

TStoredConnections LoadConnections() {
    TStoredConnections stored;
    {
        TORVRegistry user;
        if (user.OpenKeyReadOnly(Key(kORVLoginInformationKey))) {
            try {
                stored.UserName = user.ReadString(QStringLiteral("UserName"));
            } catch (const ERegistryException&) {
                stored.UserName.clear();  // a name of another type counts as none
            }
        }
    }
    TConnectionList machine;
    {
        // Read access here and rewriteText false below go together: older text values of the
        // machine store are decoded but not converted.
        TORVRegistry registry(orvwin::HKEY_LOCAL_MACHINE, orvwin::KEY_READ);
        if (registry.OpenKeyReadOnly(Key(kORVAdminDatabaseKey) + u'\\' + kConnectionStrings)) {
            machine = ReadConnections(registry, false);
        }
    }
    {
        TORVRegistry user;
        if (user.OpenKey(Key(kORVAdminDatabaseKey), true)) {
            // Must precede the opening of ConnectionStrings, which changes the current key; Index
            // lies in AdminDatabase itself.
            stored.Index = ReadIndex(user);
            if (user.OpenKey(kConnectionStrings, false)) {
                stored.UserList = ReadConnections(user, true);
            }
        }
    }
    if (stored.Index == -1) {
        if (!machine.isEmpty()) {
            stored.ConnectionString = machine.front().Entry.ConnectionString;
            stored.ConnectionName = machine.front().Name;
        }
    } else {
        // Matches on the entry's index, not its place in the list, because skipped values leave
        // gaps. With no match both string and name stay empty.
        for (const TNamedConnection& connection : std::as_const(stored.UserList)) {
            if (connection.Entry.Index == stored.Index) {
                stored.ConnectionString = connection.Entry.ConnectionString;
                stored.ConnectionName = connection.Name;
                break;
            }
        }
    }
    if (!machine.isEmpty()) {
        TNamedConnection fallback = machine.front();
        // Unless it is named "Default Connection", the machine's first entry may carry index 0
        // from its own key and would then collide with the user's entry 0.
        fallback.Entry.Index = -1;
        stored.UserList.append(fallback);
    }
    return stored;
}

int32_t SaveConnections(const QString& userName, TConnectionList& userList, int32_t index) {
    TORVRegistry user;
    if (!user.OpenKey(Key(kORVLoginInformationKey), true)) {
        throw ERegistryException("Failed to open the key LoginInformation");
    }
    user.WriteString(QStringLiteral("UserName"), userName);

    // The stored entries in the dialog's order, so that an entry added between two others takes the
    // index the dialog gave it; their places become their indexes.
    QList<TNamedConnection*> written;
    // The pointers lead into the caller's list, so the renumbering below is visible to the caller.
    // The list must not grow or shrink while they are in use.
    for (TNamedConnection& connection : userList) {
        if (Stored(connection)) {
            written.append(&connection);
        }
    }
    std::stable_sort(written.begin(), written.end(),
                     [](const TNamedConnection* a, const TNamedConnection* b) { return SortsBefore(*a, *b); });
    int32_t selected = index;
    if (index != -1) {
        // One past the last place: with three stored entries, 0 to 2, the Index becomes 3 and the
        // next load finds no entry for it.
        selected = static_cast<int32_t>(written.size());  // an entry that is not stored: none
        for (int32_t place = 0; place < written.size(); ++place) {
            // The search uses the old indexes. If the sorted entries carry 0, 2 and 5 and index is
            // 5, selected becomes 2.
            if (written[place]->Entry.Index == index) {
                selected = place;
                break;
            }
        }
    }
    // Renumbering has to wait until the selected entry is found, since it overwrites the indexes
    // searched above.
    for (int32_t place = 0; place < written.size(); ++place) {
        written[place]->Entry.Index = place;
    }

    if (!user.OpenKey(Key(kORVAdminDatabaseKey), true)) {
        throw ERegistryException("Failed to open the key AdminDatabase");
    }
    user.WriteString(QStringLiteral("Index"), QString::number(selected));
    // Removing the whole subkey drops connections that were deleted or renamed; writing over it
    // would leave their values behind.
    user.DeleteKey(kConnectionStrings);
    if (!user.OpenKey(kConnectionStrings, true)) {
        throw ERegistryException("Failed to open the key ConnectionStrings");
    }
    // Loading takes an index from a value's place among the key's names, so the values are written
    // in the order of their new indexes.
    for (const TNamedConnection* connection : std::as_const(written)) {
        user.WriteBinaryData(connection->Name, ScrambleText(connection->Entry.ConnectionString));
    }
    return selected;
}

int32_t StoreUserConnection(const QString& name, const QString& connectionString) {
    TStoredConnections stored = LoadConnections();
    // The machine's default is offered again at each load; it is never the user's to store.
    stored.UserList.removeIf([](const TNamedConnection& connection) { return connection.Entry.Index == -1; });
    TConnectionEntries entries(std::move(stored.UserList));
    // A known name answers its existing position, so the next step replaces that entry's string
    // instead of adding a second entry.
    const int position = entries.Add(name);
    if (position < 0) {
        throw std::invalid_argument("a connection needs a name other than \"Default Connection\"");
    }
    entries.SetConnectionString(position, connectionString);
    TConnectionList list = entries.List();
    // An existing entry found without regard to case takes the new spelling: "test" becomes
    // "Test".
    list[position].Name = name;  // as now typed
    return SaveConnections(stored.UserName, list, list[position].Entry.Index);
}

// Establishes the name order that the binary search in Add depends on.
TConnectionEntries::TConnectionEntries(TConnectionList list) : list_(std::move(list)) {
    std::stable_sort(list_.begin(), list_.end(), SortsBefore);
}

// The position is not checked; it must lie between 0 and Count() - 1.
void TConnectionEntries::SetConnectionString(int position, const QString& connectionString) {
    list_[position].Entry.ConnectionString = connectionString;
}

int TConnectionEntries::PositionOfIndex(int32_t index) const {
    for (int position = 0; position < Count(); ++position) {
        if (list_[position].Entry.Index == index) {
            return position;
        }
    }
    return -1;
}

int TConnectionEntries::PositionOfName(const QString& name) const {
    for (int position = 0; position < Count(); ++position) {
        if (list_[position].Name.compare(name, Qt::CaseInsensitive) == 0) {
            return position;
        }
    }
    return -1;
}

// Adding "Beta" to Alpha (0), Default Connection (-1), Gamma (1) finds position 1. Alpha raises
// the new index to 1, the default is passed over and Gamma moves to 2. Position and index are thus
// different numbers once the default entry sorts earlier.
int TConnectionEntries::Add(const QString& name) {
    if (name.trimmed().isEmpty() || IsDefaultConnectionName(name)) {
        return -1;
    }
    if (const int existing = PositionOfName(name); existing >= 0) {
        return existing;
    }
    TNamedConnection added{name, TStringObject{0, QString()}};
    const auto at = std::upper_bound(list_.begin(), list_.end(), added, SortsBefore);
    const int position = static_cast<int>(at - list_.begin());
    for (int i = 0; i < Count(); ++i) {
        if (list_[i].Entry.Index < 0) {
            continue;
        }
        if (i < position) {
            ++added.Entry.Index;
        } else {
            ++list_[i].Entry.Index;
        }
    }
    list_.insert(position, added);
    return position;
}

// Undoes the shift made by Add: removing Beta from Alpha (0), Beta (1), Gamma (2) leaves Gamma
// with index 1. The renumbering comes first, while the positions still hold.
void TConnectionEntries::Delete(int position) {
    for (int i = position + 1; i < Count(); ++i) {
        if (list_[i].Entry.Index >= 0) {
            --list_[i].Entry.Index;
        }
    }
    list_.removeAt(position);
}
