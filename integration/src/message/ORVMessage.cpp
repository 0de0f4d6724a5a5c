/*
 * Fetches texts from a message catalogue whose folder is the given one, else the one configured
 * under MsgPath, else the library's own. The language may change while other threads fetch, so it
 * is read and written under languageLock_ and cut to four characters; the source is created once,
 * in the constructor.
 */
#include "message/ORVMessage.h"

#include "MSGLibMessageSource.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVInstallFolder.h"

namespace {

constexpr uint32_t kLanguageLength = 4;

KXString CatalogueFolder(const KXString& folder, const KXString& name) {
    if (!folder.IsNull()) {
        return folder;
    }
    bool developmentTree = false;
    KXString libraryFolder;
    KXString iniPath;
    ORVLocateInstallFolder(ORVAdapter::gGetInstH(), developmentTree, libraryFolder, iniPath);
    KXString configured = ORVReadIniValue(iniPath, u"MsgPath", name);
    return configured.IsNull() ? libraryFolder : configured;
}

}  // namespace

ORVMessage::ORVMessage(const KXString& folder, const KXString& name, const KXString& language)
    : language_(language.SubStr(0, kLanguageLength)), name_(name), folder_(CatalogueFolder(folder, name)) {
    source_ = new MSGLibMessageSource(folder_.c_str(), name_.c_str(), language_.c_str());
}

ORVMessage::~ORVMessage() = default;

KXString ORVMessage::FetchMessage(int32_t number, KXFormatArgs args) const {
    KXString text;
    // Without a usable source the caller gets a notice naming the catalogue instead of the text.
    if (!IsValid()) {
        return text.Format(u"[Unable to locate '%s.XXX.LAN']", name_);
    }
    // A copy, so that c_str() stays valid while another thread calls SetLanguage.
    const KXString language = GetLanguage();
    source_->GetText(text, number, KXFormatContext(language.c_str()), args);
    return text;
}

void ORVMessage::SetLanguage(const KXString& language) {
    std::lock_guard<std::mutex> guard(languageLock_);
    language_ = language.SubStr(0, kLanguageLength);
}

KXString ORVMessage::GetLanguage() const {
    std::lock_guard<std::mutex> guard(languageLock_);
    return language_;
}

bool ORVMessage::IsValid() const {
    return !source_.IsNull() && source_->IsValid();
}
