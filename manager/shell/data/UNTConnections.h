// The named connection strings of the login: the user's own in the user's registry store
// (scrambled, REG_BINARY), and the machine's default connection in the machine store, which an
// administrator writes and which holds no password.
//
//   TStoredConnections stored = LoadConnections();
//   ... stored.UserList, stored.Index, stored.ConnectionString ...
//   stored.Index = SaveConnections(userName, stored.UserList, stored.Index);
//
// Keys (below SOFTWARE\Vorn\Flowline\ORV\2.3 of either root):
// - current user, LoginInformation: "UserName" (REG_SZ), the last user name typed;
// - current user, AdminDatabase: "Index" (REG_SZ, decimal), the selected connection, -1 for the
//   machine's default; its subkey ConnectionStrings one REG_BINARY value per connection name, the
//   scrambled UTF-8 of the string (UNTScrambler.h);
// - local machine, AdminDatabase\ConnectionStrings: the machine's connections, the first of them the
//   default connection offered to every user. The machine store is opened for reading only.
//
// Loading:
// - Every value of a ConnectionStrings key becomes an entry whose index is its position among the
//   key's values, except "Default Connection" (any case), whose index is -1. Values are read whole.
//   A REG_SZ value is the older form: its units (each below 256) are the scrambled bytes; in the
//   user's key it is rewritten as REG_BINARY. Values without a name, of another type, or a REG_SZ
//   with a unit over 255 are skipped; a key or store that cannot be read is skipped.
// - Index -1 chooses the machine's first connection; another Index the user's entry of that index; an
//   Index that no entry has, or -1 without a machine list, chooses none (no string, no name).
// - The machine's first connection is appended to the user list as the default entry (index -1).
// - "UserName" is read as it was typed; an Index that is missing or no number reads as -1.
//
// Saving writes "UserName", then the user's entries that have a name and a string and are neither the
// default entry (index -1) nor named "Default Connection", ordered by name as the dialog orders them,
// into a ConnectionStrings key made anew; the entries' indexes become their places in it (0, 1, ...),
// and the selected Index follows its entry (an Index whose entry is not stored becomes one that no
// entry has). Nothing is ever written to the machine store.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

inline constexpr char16_t kDefaultConnectionName[] = u"Default Connection";

// Whether the name denotes the machine's default connection: "Default Connection" in any case.
bool IsDefaultConnectionName(const QString& name);

// A connection's entry: the index of the stored connection (-1 for the default) and its string.
struct TStringObject {
    int32_t Index = -1;
    QString ConnectionString;
};

struct TNamedConnection {
    QString Name;
    TStringObject Entry;
};

using TConnectionList = QList<TNamedConnection>;

struct TStoredConnections {
    QString UserName;
    TConnectionList UserList;
    int32_t Index = -1;
    // The chosen connection's string and name; empty when none is chosen.
    QString ConnectionString;
    QString ConnectionName;
};

TStoredConnections LoadConnections();

// Answers the Index written (the selected entry's new index; the list's indexes are renumbered in
// place). Throws ERegistryException when the user's store refuses a change.
int32_t SaveConnections(const QString& userName, TConnectionList& userList, int32_t index);

// Stores the user's connection `name` with that string, in place of one of that name (without regard
// to case), keeping the user's others and the user name, and selects it for the next login; answers
// its Index. The name must be neither blank nor "Default Connection" (std::invalid_argument). Throws
// ERegistryException as SaveConnections does.
int32_t StoreUserConnection(const QString& name, const QString& connectionString);

// The connection dialog's entries, ordered by name without regard to case, with the index rules that
// keep each stored connection's index its place in the stored order.
class TConnectionEntries {
public:
    explicit TConnectionEntries(TConnectionList list);

    const TConnectionList& List() const { return list_; }
    int Count() const { return static_cast<int>(list_.size()); }
    const TNamedConnection& At(int position) const { return list_[position]; }
    void SetConnectionString(int position, const QString& connectionString);

    // The position of the entry with that index, or with that name (without regard to case); -1 for
    // none.
    int PositionOfIndex(int32_t index) const;
    int PositionOfName(const QString& name) const;

    // Adds an entry of that name with an empty string at its sorted place and answers its position.
    // Its index is the number of stored entries before it; the stored entries after it move up by
    // one. "Default Connection" and a blank name are refused (-1); a name already there answers
    // that entry's position and adds nothing.
    int Add(const QString& name);
    // Removes the entry; the stored entries after it move down by one.
    void Delete(int position);

private:
    TConnectionList list_;
};
