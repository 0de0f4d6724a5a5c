// ORVMessage: a message catalogue opened by name, a family of "<name>.<language>.LAN" files in one
// folder, read by message number.
//
//   ORVMessage catalogue(u"", u"ORVLibMsgFile", u"ENU");
//   KXString text = catalogue.FetchMessage(3004, attributeIndex, className);
//
// - An empty folder means: the folder that ORV23.ini names in section MsgPath under the catalogue's
//   name, else the library's own folder (ORVInstallFolder.h).
// - Without a readable catalogue every text is "[Unable to locate '<name>.XXX.LAN']". A number the
//   catalogue lacks gives what the core's message source gives for it.
// - The arguments fill the text's printf marks by their types (KXString::Format); marks without an
//   argument stay as written.
// - SetLanguage keeps at most 4 characters; it changes the language for every thread that reads
//   from this catalogue. Reading is safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "KXFormatArg.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"

class MSGLibMessageSource;

class ORV_LIB_API ORVMessage {
public:
    ORVMessage(const KXString& folder, const KXString& name, const KXString& language);
    ~ORVMessage();
    ORVMessage(const ORVMessage&) = delete;
    ORVMessage& operator=(const ORVMessage&) = delete;

    KXString FetchMessage(int32_t number, KXFormatArgs args) const;
    template <class... Args>
    KXString FetchMessage(int32_t number, const Args&... args) const {
        if constexpr (sizeof...(Args) == 0) {
            return FetchMessage(number, KXFormatArgs());
        } else {
            const KXFormatArg list[] = {KXFormatArg(args)...};
            return FetchMessage(number, KXFormatArgs(list));
        }
    }
    void SetLanguage(const KXString& language);
    KXString GetLanguage() const;
    bool IsValid() const;
    const KXString& GetName() const noexcept { return name_; }
    // The folder the catalogue is read from.
    const KXString& GetFolder() const noexcept { return folder_; }

private:
    KXSmartPtr<MSGLibMessageSource> source_;
    mutable std::mutex languageLock_;
    KXString language_;
    KXString name_;
    KXString folder_;
};
